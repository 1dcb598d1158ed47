// A run in this process on a temporary program directory, for the route file,
// ROUTE.BIN and log tests: the real file system, a console writing plain text
// to a temporary file and a clock that shows a fixed time.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/env.h"
#include "route/route_file.h"
#include "run/exit.h"
#include "run/start_finish.h"
#include "support/fakes.h"
#include "support/node.h"

// Kept in a namespace of their own: other tests have classes of these names.
namespace halvek::testing::inproc {

// The real file system, with a few faults and counts the tests ask for.
class TestEnv final : public EnvWrapper {
 public:
  TestEnv() : EnvWrapper(*DefaultEnv()) {}
  bool failReplace = false;
  // Searches of a directory.
  int dirSearches = 0;
  // A file (its name, in any directory) whose reading, or whose status,
  // fails with `error`.
  std::string failRead, failStat;
  int error = 5;  // EIO

  IoError StatIn(const Dir& dir, std::string_view name, FileInfo* info) override {
    if (!failStat.empty() && (dir.path() + std::string(name)).ends_with("/" + failStat))
      return error;
    return EnvWrapper::StatIn(dir, name, info);
  }
  IoError ReadFileIn(const Dir& dir, std::string_view name, char* head, size_t headSize, char* buf,
                     size_t max, size_t* got, ReadHandle* file) override {
    if (name == failRead) return error;
    return EnvWrapper::ReadFileIn(dir, name, head, headSize, buf, max, got, file);
  }

  IoError ScanDir(const Dir& dir, const DirVisitor& visit) override {
    ++dirSearches;
    return EnvWrapper::ScanDir(dir, visit);
  }
  IoError ReplaceFileIn(const Dir& dir, std::string_view name, std::string_view data,
                        const FileTime* mtime, uint32_t mode, const FileInfo* ifSame,
                        const FileOwner* owner) override {
    if (failReplace) return 28;  // ENOSPC
    return EnvWrapper::ReplaceFileIn(dir, name, data, mtime, mode, ifSame, owner);
  }
};

class InProcessRun {
 public:
  explicit InProcessRun(BuildProfile build = kProfile32)
      : out_{std::tmpfile()}, console_(out_.f, ConsoleOptions{}), run(env, console_, clock, build) {
    char tmpl[] = "/tmp/halvek-route-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = std::string(tmpl) + "/";
    run.home.programDir = run.home.configDir = run.home.stateDir = dir;
  }
  ~InProcessRun() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  InProcessRun(const InProcessRun&) = delete;
  InProcessRun& operator=(const InProcessRun&) = delete;

  void WriteRoute(std::string_view text) { WriteFile(dir + "ROUTE.HV", text); }
  std::string Bin() const { return ReadFile(dir + "ROUTE.BIN"); }

  // LoadRulesForRun as a full run calls it: the header cleared, TODO at its
  // default, colour 10, and the busy marker in place. The exit status when
  // the program ended, nothing when it went on.
  std::optional<int> Load() {
    run.tables.header = RouteHeader{};
    run.todo = kDefaultTodo;
    WriteFile(dir + kBusyMarkerName, "");
    console_.SetColor(kLightGreen);
    if (Exit end = LoadRulesForRun(run)) return end.status();
    return std::nullopt;
  }

  // Everything written to the console so far.
  std::string Console() {
    console_.Flush();
    std::string text;
    std::rewind(out_.f);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out_.f)) > 0) text.append(buf, n);
    std::fseek(out_.f, 0, SEEK_END);
    return text;
  }

  // Sets a file's modification time to `sec` seconds and `nsec` nanoseconds.
  void SetTime(const std::string& name, int64_t sec, int64_t nsec = 0) {
    struct timespec ts[2];
    ts[0].tv_sec = 0;
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_sec = static_cast<time_t>(sec);
    ts[1].tv_nsec = static_cast<long>(nsec);
    if (::utimensat(AT_FDCWD, (dir + name).c_str(), ts, 0) != 0)
      throw std::runtime_error("cannot set the time of " + name);
  }

  std::string dir;  // the program directory, ends in '/'
  TestEnv env;
  FixedClock clock{DateTime{2026, 1, 5, 9, 3, 7}};

 private:
  // Closed after the console, which writes its last row when it goes.
  struct OutFile {
    std::FILE* f;
    ~OutFile() { std::fclose(f); }
  } out_;
  ScreenConsole console_;

 public:
  Run run;
};

}  // namespace halvek::testing::inproc
