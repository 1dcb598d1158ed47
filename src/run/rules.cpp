#include "run/rules.h"

#include <string>
#include <utility>

#include "platform/file_helpers.h"
#include "platform/names.h"
#include "route/route_bin.h"

namespace halvek {
namespace {

// LoadOrCompileRules; with `console` null a route file compiled is not
// written into ROUTE.BIN, and nothing is shown.
RouteError LoadRules(const RouteSetup& setup, Console* console) {
  const auto compile = [&] {
    return console != nullptr ? CompileRules(setup, *console) : CompileRouteFile(setup);
  };
  std::string binPath = ResolveFileName(setup.env, setup.stateDir + kRouteBinName);
  FileInfo bin;
  if (Stat(setup.env, binPath, &bin) != 0 || !bin.regular) return compile();
  // ROUTE.BIN is never used without its route file.
  std::string hvPath = ResolveFileName(setup.env, setup.configDir + kRouteFileName);
  FileInfo hv;
  const IoError hvErr = Stat(setup.env, hvPath, &hv);
  if (hvErr && !CannotOpen(hvErr))
    return RouteError{
        RouteError::kIoError, 0, {}, Status::IoFailure(hvErr, "looking at", hvPath), {}};
  if (hvErr || hv.isDir) return RouteError{RouteError::kMissing, 0, {}, {}, {}};
  // Equal times count as up to date.
  if (hv.mtime > bin.mtime) return compile();
  bool loaded = false;
  Status read = ReadRouteBin(setup.env, binPath, bin.size, setup.nodeCharset, setup.tables,
                             setup.todo, &loaded);
  if (!read.ok()) return RouteError{RouteError::kIoError, 0, {}, std::move(read), {}};
  if (!loaded) return compile();
  // ROUTE.BIN holds the rules but not the lines ROUTE.HV passes over: they
  // are found in the route file itself.
  if (setup.passedOver != nullptr) return ScanRouteFile(setup);
  return {};
}

}  // namespace

RouteError LoadOrCompileRules(const RouteSetup& setup, Console& console) {
  return LoadRules(setup, &console);
}

RouteError ReadRules(const RouteSetup& setup) { return LoadRules(setup, nullptr); }

RouteError CompileRules(const RouteSetup& setup, Console& console) {
  RouteError error = CompileRouteFile(setup);
  // A rejected route file returns before WriteRouteBin, so rules that failed to compile are not
  // stored for a later run.
  if (error.kind != RouteError::kNone) return error;
  const std::string path = ResolveFileName(setup.env, setup.stateDir + kRouteBinName);
  if (WriteRouteBin(setup.env, path, setup.tables, setup.todo) != 0) {
    console.SetColor(kLightRed);
    console.WriteErrorLine("   Warning: Could not write ROUTE.BIN");
    // Back to the colour StartRun set before loading the rules.
    console.SetColor(kLightGreen);
  }
  return {};
}

}  // namespace halvek
