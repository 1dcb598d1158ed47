// A temporary FidoNet node for end-to-end tests: a program directory holding
// a copy of halvek or halvek2 (the program finds HALVEK.CFG and ROUTE.HV
// beside its own file) and a netmail directory, both removed afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halvek::testing {

struct RunResult {
  int status = -1;
  std::string out;  // standard output (plain: not a terminal)
  std::string err;  // standard error
};

class TempNode {
 public:
  // `program` is "halvek" or "halvek2"; the program directory is
  // `programDir` under the root. A node whose program lies in "bin" finds
  // the installed layout under the root (etc/halvek, var/lib/halvek), so a
  // run without HALVEK.CFG beside the program looks nowhere else.
  explicit TempNode(std::string_view program = "halvek2", std::string_view programDir = "prog");
  ~TempNode();
  TempNode(const TempNode&) = delete;
  TempNode& operator=(const TempNode&) = delete;

  const std::string& root() const { return root_; }  // ends in '/'
  const std::string& prog() const { return prog_; }  // program directory, ends in '/'
  const std::string& net() const { return net_; }    // netmail directory, ends in '/'

  // HALVEK.CFG with NETDIR at the netmail directory and MAINAKA 2:240/5,
  // followed by `extra` lines.
  void WriteConfig(std::string_view extra = "");
  void WriteRoute(std::string_view text);  // ROUTE.HV

  // Runs the program with `args` in the root directory. `fakeTime`, when not
  // empty, fixes the clock ("2026-12-16 10:00:00") with faketime. HALVEK_DIR
  // is not set unless SetHome names a directory.
  RunResult Run(const std::vector<std::string>& args = {}, std::string_view fakeTime = "") const;

  // The locale of the runs (LC_ALL).
  std::string locale = "C";
  // The runs get an empty environment, as cron gives one (env -i), with
  // LC_ALL only when `locale` is not empty.
  bool bareEnvironment = false;

  // A command the runs are started through, with its arguments (setpriv
  // to run as another user id); empty for none.
  std::vector<std::string> startThrough;

  // HALVEK_DIR for the runs that follow; empty to leave it unset.
  void SetHome(std::string_view dir) { home_ = dir; }

  // Names in a directory, sorted.
  static std::vector<std::string> List(const std::string& dir);

 private:
  std::string root_, prog_, net_, binary_, home_;
};

void WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
// Modification time in whole seconds; setting it keeps nanoseconds at 0.
int64_t MTime(const std::string& path);
void SetMTime(const std::string& path, int64_t seconds);

// The fields of a stored message that tests set.
struct MsgSpec {
  std::string from = "John Doe";
  std::string to = "Sysop";
  std::string subject = "Test";
  std::string dateTime = "16 Dec 26  10:00:00";
  uint16_t origNet = 240, origNode = 7, destNet = 240, destNode = 5;
  uint16_t attribute = 0x0001;  // private
  std::string text;             // the message text as stored (control lines and body)
  bool terminatingNul = true;   // a NUL behind the text, as most writers add
};

// The bytes of a message file: 190-byte header and text.
std::string MakeMessage(const MsgSpec& spec);

// A 16-bit header word at `offset` of a message file's bytes.
uint16_t Word(const std::string& bytes, size_t offset);

}  // namespace halvek::testing
