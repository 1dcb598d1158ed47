/*
 * Ends the program by throwing ProgramExit; a fatal I/O error is first reported on standard error,
 * then to the logger held in the file's shared state.
 */
#include "platform/fatal.h"

#include <cstring>
#include <string>

#include "platform/env.h"
#include "platform/standard_error.h"

namespace halvek {

void EndProgram(int status) { throw ProgramExit{status}; }

namespace {

ErrorLogger errorLogger = nullptr;
void* errorLoggerContext = nullptr;
bool inErrorLogger = false;

}  // namespace

void SetErrorLogger(ErrorLogger logger, void* context) {
  errorLogger = logger;
  errorLoggerContext = context;
}

void FatalIoError(IoError err, std::string_view what, std::string_view path) {
  const int number = err.number();
  // An err of 0 still ends with 1, since 0 would mean success; 300 becomes 255, as an exit status
  // keeps eight bits.
  const int status = number > 255 ? 255 : (number < 1 ? 1 : number);
  // The log itself failed while the error logger wrote: the error being
  // reported is the one that counts.
  if (inErrorLogger) throw ProgramExit{status};
  const char* text = err.kind() == IoError::kShortRead    ? "short read"
                     : err.kind() == IoError::kShortWrite ? "short write"
                                                          : std::strerror(number);
  std::string report = "fatal I/O error " + std::to_string(number) + " (" + text + ") while " +
                       std::string(what) + " " + std::string(path);
  WriteStandardError(report);
  if (errorLogger != nullptr) {
    // A nested FatalIoError sees this flag and throws before reaching the logger again, which
    // prevents endless recursion; the catch drops that exit, so the first error's status is thrown
    // below.
    inErrorLogger = true;
    try {
      report[0] = 'F';
      errorLogger(errorLoggerContext, report);
    } catch (const ProgramExit&) {
    }
    inErrorLogger = false;
  }
  throw ProgramExit{status};
}

}  // namespace halvek
