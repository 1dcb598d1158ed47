// HVBUSY.1: taking, reporting and releasing the busy marker.
#include "platform/busy_marker.h"

#include <cerrno>

#include "platform/fatal.h"
#include "platform/names.h"
#include "platform/process.h"

namespace halvek {

// The process id a busy marker holds (decimal digits, then a line end), or
// 0 when it holds none: an empty marker, or one of another program.
long BusyMarker::Process(const std::string& path, const FileInfo& info) {
  std::string text;
  if (!info.regular || info.size > 32 || env_.ReadWholeFile(path, &text) != 0) return 0;
  long pid = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && pid < 100000000; ++i)
    pid = pid * 10 + (text[i] - '0');
  if (i == 0 || (i < text.size() && text[i] != '\n' && text[i] != '\r')) return 0;
  return pid;
}

void BusyMarker::Take(const std::string& stateDir) {
  std::string path = stateDir + kBusyMarkerName;
  std::string found = ResolveFileName(env_, path);
  FileInfo info;
  IoError err = env_.Stat(found, &info) == 0 ? EEXIST : env_.CreateEmptyExclusive(path);
  if (err == EEXIST) {
    console_.SetColor(kLightRed);
    console_.WriteLine("   Error: Another copy of Halvek is currently active. Aborting...");
    // A marker whose process is gone was left by a run that stopped (a
    // fatal error, a kill). It stays: the sysop looks at what that run left
    // half done before the next one starts.
    long pid = Process(found, info);
    if (pid > 0 && !ProcessRuns(pid))
      console_.WriteLine("   Process " + std::to_string(pid) + " that made " + found +
                            " no longer runs: a run stopped. Look at the log, then remove " +
                            "the marker.");
    EndProgram(kExitTempFail);
  }
  if (err != 0) FatalIoError(err, "creating the busy marker", path);
  taken_ = true;
  err = env_.AppendFile(path, std::to_string(CurrentProcess()) + "\n");
  if (err != 0) FatalIoError(err, "writing the busy marker", path);
}

void BusyMarker::Release(const std::string& stateDir) {
  DeleteFiles(env_, stateDir + kBusyMarkerName, build_.cutMaskTo79);
}

}  // namespace halvek
