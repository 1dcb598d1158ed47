#include "run/home.h"

#include "platform/file_helpers.h"
#include "platform/names.h"
#include "run/node_config.h"
#include "text/text.h"

// HALVEK_INSTALL_* come from GNUInstallDirs, defined for halvek_core by
// the top-level CMakeLists.txt, which builds every target of the sources.
#ifndef HALVEK_INSTALL_PREFIX
#error "HALVEK_INSTALL_PREFIX and the other install directories are defined by CMakeLists.txt"
#endif

namespace halvek {
namespace {

std::string WithSeparator(std::string dir) {
  AddSeparator(dir);
  return dir;
}

bool IsAbsolute(const std::string& path) { return !path.empty() && path[0] == kSeparator; }

// The directory `rel` (a GNUInstallDirs value) for the prefix `prefix`
// (without a trailing '/'). `system` is the directory GNUInstallDirs takes
// for the prefix /usr ("/etc" or "/var").
std::string ForPrefix(const std::string& prefix, const std::string& rel, const char* system) {
  if (IsAbsolute(rel)) return rel;
  if (prefix == "/usr") return system;
  if (prefix.starts_with("/opt/") && prefix.size() > 5)
    return system + std::string("/opt") + prefix.substr(4);
  return prefix + "/" + rel;
}

}  // namespace

InstallDirs BuiltInstallDirs() {
  return InstallDirs{HALVEK_INSTALL_PREFIX,          HALVEK_INSTALL_BINDIR,
                     HALVEK_INSTALL_SYSCONFDIR,      HALVEK_INSTALL_LOCALSTATEDIR,
                     HALVEK_INSTALL_FULL_SYSCONFDIR, HALVEK_INSTALL_FULL_LOCALSTATEDIR};
}

void InstalledHome(const InstallDirs& dirs, const std::string& programDir, std::string* configDir,
                   std::string* stateDir) {
  std::string sysconf = dirs.fullSysconfdir;
  std::string localstate = dirs.fullLocalstatedir;
  std::string prefix = dirs.prefix;
  while (prefix.size() > 1 && prefix.back() == kSeparator) prefix.pop_back();
  const std::string binSuffix = "/" + dirs.bindir + "/";
  if (!IsAbsolute(dirs.bindir) && programDir.size() > binSuffix.size() &&
      programDir.ends_with(binSuffix)) {
    std::string at = programDir.substr(0, programDir.size() - binSuffix.size());
    if (at != prefix) {
      sysconf = ForPrefix(at, dirs.sysconfdir, "/etc");
      localstate = ForPrefix(at, dirs.localstatedir, "/var");
    }
  }
  *configDir = WithSeparator(sysconf) + "halvek/";
  *stateDir = WithSeparator(localstate) + "lib/halvek/";
}

void FindHome(Env& env, HomeDirs& home) {
  if (!home.halvekDir.empty()) {
    home.configDir = home.stateDir = WithSeparator(home.halvekDir);
    return;
  }
  if (!home.programDir.empty()) {
    FileInfo info;
    std::string cfg = ResolveFileName(env, home.programDir + kConfigFileName);
    if (Stat(env, cfg, &info) == 0 && !info.isDir) {
      home.configDir = home.stateDir = home.programDir;
      return;
    }
  }
  InstalledHome(BuiltInstallDirs(), home.programDir, &home.configDir, &home.stateDir);
}

std::string HomeSearchNote(const HomeDirs& home) {
  if (!home.halvekDir.empty() || home.configDir == home.programDir) return {};
  return "          Not in " +
         (home.programDir.empty() ? std::string("the program directory") : home.programDir) +
         " either, and HALVEK_DIR is not set.";
}

}  // namespace halvek
