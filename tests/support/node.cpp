#include "support/node.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace halvek::testing {
namespace fs = std::filesystem;

namespace {

// Inside single quotes the shell takes everything literally except the quote itself, which has to
// close the string, add an escaped quote and open it again: it's becomes 'it'\''s'.
std::string Quote(std::string_view s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

std::string BinaryPath(std::string_view program) {
  return program == "halvek" ? HALVEK_BIN : HALVEK2_BIN;
}

}  // namespace

TempNode::TempNode(std::string_view program, std::string_view programDir) {
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char tmpl[] = "/tmp/halvek-test-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = std::string(tmpl) + "/";
  prog_ = root_ + std::string(programDir) + "/";
  net_ = root_ + "netmail/";
  fs::create_directories(prog_);
  fs::create_directories(net_);
  binary_ = prog_ + std::string(program);
  fs::copy_file(BinaryPath(program), binary_);
  fs::permissions(binary_, fs::perms::owner_all, fs::perm_options::add);
}

TempNode::~TempNode() {
  // The calls below report through ec instead of throwing, as a destructor must not throw. Rights
  // are added to a directory before the iterator advances into it, so one that was closed to its
  // owner can still be entered.
  std::error_code ec;
  // Read-only files and directories made by a test must not stop the clean-up.
  for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::end(it);
       it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root_, ec);
}

void TempNode::WriteConfig(std::string_view extra) {
  std::string cfg = "NETDIR " + net_ + "\r\nMAINAKA 2:240/5\r\n" + std::string(extra);
  WriteFile(prog_ + "HALVEK.CFG", cfg);
}

void TempNode::WriteRoute(std::string_view text) { WriteFile(prog_ + "ROUTE.HV", text); }

RunResult TempNode::Run(const std::vector<std::string>& args, std::string_view fakeTime) const {
  std::string cmd = "cd " + Quote(root_) + " && env ";
  cmd.append(bareEnvironment ? "-i " : "-u NO_COLOR -u HALVEK_DIR ");
  if (!bareEnvironment || !locale.empty()) cmd.append("LC_ALL=").append(Quote(locale)).append(" ");
  if (!bareEnvironment) cmd.append("TZ=UTC ");
  if (!home_.empty()) cmd.append("HALVEK_DIR=").append(Quote(home_)).append(" ");
  // faketime preloads its library, which the sanitizer build must be told
  // to accept.
  if (!fakeTime.empty())
    cmd +=
        "ASAN_OPTIONS=verify_asan_link_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS} "
        "NO_FAKE_STAT=1 FAKETIME_DONT_RESET=1 faketime -f " +
        Quote(fakeTime) + " ";
  // Appended piece by piece: GCC 12 at -O3 takes the insert at the front
  // that `" " + std::string` makes for an overlapping memcpy (a false
  // -Wrestrict).
  for (const std::string& word : startThrough) cmd.append(Quote(word)).append(" ");
  cmd += Quote(binary_);
  for (const std::string& a : args) cmd.append(" ").append(Quote(a));
  cmd.append(" >").append(Quote(root_ + "out.txt"));
  cmd.append(" 2>").append(Quote(root_ + "err.txt")).append(" </dev/null");
  int raw = std::system(cmd.c_str());
  RunResult r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = ReadFile(root_ + "out.txt");
  r.err = ReadFile(root_ + "err.txt");
  std::remove((root_ + "out.txt").c_str());
  std::remove((root_ + "err.txt").c_str());
  return r;
}

std::vector<std::string> TempNode::List(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // The directory iterator promises no order, so sorting makes the result comparable.
  std::sort(names.begin(), names.end());
  return names;
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot write " + path);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty string, not an error; Exists tells the two apart.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

int64_t MTime(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return st.st_mtim.tv_sec;
}

void SetMTime(const std::string& path, int64_t seconds) {
  struct timespec ts[2];
  ts[0].tv_sec = static_cast<time_t>(seconds);
  ts[0].tv_nsec = 0;
  ts[1] = ts[0];
  ::utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

std::string MakeMessage(const MsgSpec& spec) {
  // Starting from zero bytes pads short fields and leaves the words not set below at 0.
  std::string h(190, '\0');
  auto put = [&h](size_t off, size_t size, const std::string& s) {
    std::memcpy(&h[off], s.data(), std::min(s.size(), size));
  };
  auto word = [&h](size_t off, uint16_t v) {
    h[off] = static_cast<char>(v & 0xFF);
    h[off + 1] = static_cast<char>(v >> 8);
  };
  // Each text is cut one byte short of the next field, which keeps a NUL behind it: a 40-byte
  // sender is cut to 35 bytes, and byte 35 stays 0.
  put(0, 35, spec.from);
  put(36, 35, spec.to);
  put(72, 71, spec.subject);
  put(144, 19, spec.dateTime);
  // The node words have the destination first, the net words the origin first.
  word(166, spec.destNode);
  word(168, spec.origNode);
  word(172, spec.origNet);
  word(174, spec.destNet);
  word(186, spec.attribute);
  std::string msg = h + spec.text;
  if (spec.terminatingNul) msg += '\0';
  return msg;
}

// Low byte first, as MakeMessage stores it: F0 00 gives 240. The casts keep bytes above 7F from
// being sign-extended. Both bytes must lie within the string.
uint16_t Word(const std::string& bytes, size_t offset) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                               (static_cast<unsigned char>(bytes[offset + 1]) << 8));
}

}  // namespace halvek::testing
