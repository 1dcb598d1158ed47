// A netmail directory that exercises every kind of rule, and the checks the
// robustness tests make on what a run left on disk: every message old or new
// and whole, every copy whole, nothing lost.
//
// Message number i of the corpus carries "Message #i" in its text, so it can
// be told apart wherever renumbering moved it. Its kind is i % 10:
//   0  to Sysop: readdressed (IN), sender renamed (OUT), flags changed,
//      then one carbon copy with a note (CC)
//   1  from Spammer to Hub: one copy without note (CC2), then deleted (KILL)
//   2  to Hub: one copy without note
//   3  no rule matches
//   4  carries this system's Via line: left alone
//   5  sender renamed only
//   6  flags changed only
//   7  from Spammer: deleted
//   8  to Fred Point from 2:240/9: two copies (CC and CC2)
//   9  no rule matches
// The last message of a corpus should be of kind 3 or 9, so that every run
// applies rules to its last message and renumbers (MSGRENUM YES).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace halvek::testing {

namespace corpus {

// ROUTE.HV with rules of every kind and a log file "halvek.log".
std::string RouteFile();

// The file name of message i: numbers with gaps (2i + 2), the extension in
// upper, lower or mixed case.
std::string FileName(int i);

// The bytes of message i.
std::string Message(int i);

// The modification time every corpus message is given (seconds).
int64_t MessageTime();

}  // namespace corpus

// One file of a directory as a run left it.
struct FileState {
  std::string bytes;
  int64_t sec = 0;
  int64_t nsec = 0;
  bool isDir = false;
  friend bool operator==(const FileState&, const FileState&) = default;
};
using Snapshot = std::map<std::string, FileState>;

// Every entry of `dir` (a directory path ending in '/').
Snapshot TakeSnapshot(const std::string& dir);

// A carbon copy is told by the PID line this program puts at its start.
bool IsCopy(std::string_view bytes);

// The corpus number in a message's text, or -1.
int MessageNumber(std::string_view bytes);

// A copy with the stamp of its MSGID line blanked: copies made again by a
// later run differ only there.
std::string NormalCopy(std::string_view bytes);

// What an undisturbed run makes of a corpus directory.
struct Expectation {
  std::map<int, std::string> before;      // number -> contents before the run
  std::map<int, FileState> before_state;  // with its time stamp
  std::map<int, std::string> after;       // number -> contents after (absent: deleted)
  std::map<int, std::string> rewritten;   // number -> contents once its rules were applied
  std::map<std::string, int> copies;      // normal copy -> how many
  Snapshot result;                        // the whole directory after the run
};

// Builds the expectation from the directory before and after an undisturbed
// run. When renumbering deletes old messages, `rewritten` is the directory
// after an undisturbed run without renumbering: a message that renumbering
// deletes may still be found with the contents its rules gave it.
Expectation Expect(const Snapshot& before, const Snapshot& after,
                   const Snapshot* rewritten = nullptr);

// Checks a directory that an interrupted run left: every message present
// once (unless deleted) with its old or its complete new contents (or those
// its rules gave it before renumbering deleted it) and its
// time stamp, every copy complete, no other file. Temporary files of the
// program (".hvtmp-...") are allowed when `tempAllowed`. Returns what is
// wrong, or an empty text.
std::string CheckInterrupted(const Snapshot& now, const Expectation& exp, bool tempAllowed);

// Checks the directory after the job was finished by later runs against the
// undisturbed result: the messages equal by name, contents and time stamp,
// every copy there, and nothing else. `extraCopies` receives how many copies
// were made a second time (each equal to an expected one but for its MSGID
// stamp). Returns what is wrong, or an empty text.
std::string CheckFinished(const Snapshot& now, const Expectation& exp, int* extraCopies);

}  // namespace halvek::testing
