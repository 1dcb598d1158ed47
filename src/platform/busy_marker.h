// HVBUSY.1: the marker that keeps a second copy of the program from working
// on the same netmail directory.
#pragma once

#include <string>

#include "platform/build.h"
#include "platform/console.h"
#include "platform/env.h"

namespace halvek {

inline constexpr char kBusyMarkerName[] = "HVBUSY.1";

class BusyMarker {
 public:
  BusyMarker(Env& env, Console& console, const BuildProfile& build)
      : env_(env), console_(console), build_(build) {}

  // Takes the marker in `stateDir` (ending in '/', or empty) and writes the
  // process id into it. When another copy holds it, that is reported on the
  // console, with a word on a marker whose process no longer runs, and the
  // program ends with kExitTempFail. A failure to create or write it is a
  // fatal I/O error. Through a read-only Env (a dry run) it only looks
  // whether another copy holds it.
  void Take(const std::string& stateDir);

  // The run is past its marker step: it took the marker (a dry run only
  // found none), and its orderly ends release it.
  bool taken() const { return taken_; }

  // Deletes the marker in `stateDir` (every file of its name in any case,
  // read-only ones too); a failure passes silently.
  void Release(const std::string& stateDir);

 private:
  long Process(const std::string& path, const FileInfo& info);

  Env& env_;
  Console& console_;
  BuildProfile build_;
  bool taken_ = false;
};

}  // namespace halvek
