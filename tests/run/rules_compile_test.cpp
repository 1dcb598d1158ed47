// The route file as a run compiles it: entries, fields, addresses and error
// reports, checked through the bytes of the ROUTE.BIN the run writes.
#include <gtest/gtest.h>

#include <string>

#include "route/route_file.h"
#include "run/driver.h"
#include "run/route_fixture.h"
#include "run/start_finish.h"

namespace halvek::testing {
namespace {

using inproc::InProcessRun;

// What a * in an address compiles to. The digits 65535 give the same value, so the two cannot be
// told apart in ROUTE.BIN; entries that need a real address refuse both.
constexpr uint16_t X = 65535;

// The bytes of ROUTE.BIN, built by hand from the layout.
std::string Word(uint16_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
// A length byte, the characters and zeros up to the capacity, so the field takes capacity + 1
// bytes: "Sysop" gives 5, five letters and 35 zeros, 41 in all. s must not be longer than the
// capacity, or the count of zeros wraps around; a length above 255 would not fit its byte.
std::string Text(std::string_view s, size_t capacity = 40) {
  std::string b(1, static_cast<char>(s.size()));
  b += s;
  b.append(capacity - s.size(), '\0');
  return b;
}
std::string Addr(uint16_t zone, uint16_t net, uint16_t node, uint16_t point) {
  return Word(zone) + Word(net) + Word(node) + Word(point);
}
const std::string kAny = Addr(X, X, X, X);

struct Counts {
  uint16_t in = 0, out = 0, flags = 0, cc = 0, kill = 0;
};
std::string Header(Counts c, std::string_view logPath = "", bool logEnabled = false) {
  return Word(c.in) + Word(c.out) + Word(c.flags) + Word(c.cc) + Word(c.kill) + Text(logPath, 255) +
         std::string(1, logEnabled ? '\1' : '\0');
}
std::string Todo(std::string_view todo) { return "TODO" + Text(todo, 255); }
std::string Utf8Mark(std::string_view source) { return "WIDE" + Text(source); }

// The name fields of the records: 40 bytes in the plain layout, 160 under
// the mark of names beyond ASCII.
constexpr size_t kWide = 160;

// Records: name, address, name, address (IN, KILL); two patterns and a text
// (OUT, FLAGS); two patterns, a copy target and the note flag (CC).
std::string Rec4(std::string_view n1, const std::string& a1, std::string_view n2,
                 const std::string& a2, size_t names = 40) {
  // With 40-byte names this is 41 + 8 + 41 + 8 = 98 bytes; the third text of Rec5 makes it 139.
  return Text(n1, names) + a1 + Text(n2, names) + a2;
}
// An OUT record (or a FLAGS record of the plain layout).
std::string Rec5(std::string_view n1, const std::string& a1, std::string_view n2,
                 const std::string& a2, std::string_view text, size_t names = 40) {
  return Rec4(n1, a1, n2, a2, names) + Text(text, names);
}
std::string Cc(std::string_view n1, const std::string& a1, std::string_view n2,
               const std::string& a2, std::string_view n3, const std::string& a3, bool note) {
  // The 98 bytes of the patterns, the copy target in 41 + 8 and the note flag make 148. note is
  // true for CC and false for CC2, which is how their records differ in the shared table.
  return Rec4(n1, a1, n2, a2) + Text(n3) + a3 + std::string(1, note ? '\1' : '\0');
}

// Repeats whole strings, as a character beyond ASCII takes several bytes and std::string(n, c)
// repeats just one. Forty characters of four bytes fill a wide field's 160 exactly.
std::string Repeat(std::string_view s, size_t n) {
  std::string r;
  for (size_t i = 0; i < n; ++i) r += s;
  return r;
}

struct CompileCase {
  const char* what;
  std::string route;
  std::string bin;  // expected ROUTE.BIN; the program directory stands as "@DIR@"
};

// Each run has a new temporary directory, so the full log path is known only once the run exists.
// Putting it in changes the length byte and the padding, while the field must stay 256 bytes or
// the records behind it would move.
std::string WithDir(std::string bin, const std::string& dir) {
  size_t at = bin.find("@DIR@");
  if (at == std::string::npos) return bin;
  // The log path's length byte precedes it; rebuild the field.
  size_t field = 10;
  std::string path = bin.substr(field + 1, static_cast<unsigned char>(bin[field]));
  path.replace(path.find("@DIR@"), 5, dir);
  return bin.substr(0, field) + Text(path, 255) + bin.substr(field + 256);
}

TEST(RouteFileTest, CompilesEntriesIntoRouteBin) {
  const std::string long45(45, 'n');
  const std::string flags45 = [] {
    std::string s;
    for (int i = 0; i < 15; ++i) s += "+p ";
    return s;
  }();
  const std::string sevenX = "xxxxxxx";
  const CompileCase cases[] = {
      {"empty file", "", Header({})},
      {"comments, blank lines and lines that are no entries",
       "; IN a@1:1/1 b@2:2/2\r\n   ;KILL *@* *@*\r\n\r\n     \r\nIN\tSysop@1:1/1 X@2:2/2\r\n"
       "INTL 1:1/1 2:2/2\r\nLOGFILE\r\nTODO\r\nIN\r\nTODO   \r\nCCX a@* b@* c@1:1/1\r\n"
       "whatever IN a@*\r\n",
       Header({})},
      {"keywords in any case, values keep theirs",
       "in sysop@1:2/3 NewName@4:5/6\nKill Robot@* *@*\nfLaGs *@* *@* +c\noUt A@* B@* Mixed Case\n"
       "cc2 *@* *@* Copy@7:8/9\n",
       Header({1, 1, 1, 1, 1}) + Rec4("sysop", Addr(1, 2, 3, 0), "NewName", Addr(4, 5, 6, 0)) +
           Rec5("A", kAny, "B", kAny, "Mixed Case") + Rec5("*", kAny, "*", kAny, "+C") +
           Cc("*", kAny, "*", kAny, "Copy", Addr(7, 8, 9, 0), false) +
           Rec4("Robot", kAny, "*", kAny)},
      {"CC and CC2 share the table in file order; CC2 is never CC",
       "IN a@1:1/1 b@2:2/2\r\nIN c@1:1/1 d@2:2/2\r\nIN e@1:1/1 f@2:2/2\r\n"
       "CC *@* *@* One@1:1/1\r\nCC2 *@* *@* Two@2:2/2\r\n",
       Header({3, 0, 0, 2, 0}) + Rec4("a", Addr(1, 1, 1, 0), "b", Addr(2, 2, 2, 0)) +
           Rec4("c", Addr(1, 1, 1, 0), "d", Addr(2, 2, 2, 0)) +
           Rec4("e", Addr(1, 1, 1, 0), "f", Addr(2, 2, 2, 0)) +
           Cc("*", kAny, "*", kAny, "One", Addr(1, 1, 1, 0), true) +
           Cc("*", kAny, "*", kAny, "Two", Addr(2, 2, 2, 0), false)},
      {"the address grammar",
       "KILL a@2:240/5 b@2:240/5.*\nKILL c@* d@2:240/5.\nKILL e@2:*/* f@2:*/*.*\n"
       "KILL g@65535:0/00.65535 h@002:0240/05.07\n",
       Header({0, 0, 0, 0, 4}) + Rec4("a", Addr(2, 240, 5, 0), "b", Addr(2, 240, 5, X)) +
           Rec4("c", kAny, "d", Addr(2, 240, 5, 0)) +
           Rec4("e", Addr(2, X, X, 0), "f", Addr(2, X, X, X)) +
           Rec4("g", Addr(X, 0, 0, X), "h", Addr(2, 240, 5, 7))},
      {"a lone * is any name at any address", "KILL * *\nIN * Sysop@2:240/5\nOUT * * Somebody\n",
       Header({1, 1, 0, 0, 1}) + Rec4("*", kAny, "Sysop", Addr(2, 240, 5, 0)) +
           Rec5("*", kAny, "*", kAny, "Somebody") + Rec4("*", kAny, "*", kAny)},
      {"names: & is a blank, the last field may hold blanks, 40 characters at most",
       "IN Point&Seven@2:240/5 Boss  Copy@2:240/5.3\n"
       "KILL " +
           long45 +
           "@* Mr &X@*\n"
           "CC2 *@* " +
           std::string(39, 'c') + "&&@* Carbon Copy@1:2/3\n",
       Header({1, 0, 0, 1, 1}) +
           Rec4("Point Seven", Addr(2, 240, 5, 0), "Boss  Copy", Addr(2, 240, 5, 3)) +
           Cc("*", kAny, std::string(39, 'c') + " ", kAny, "Carbon Copy", Addr(1, 2, 3, 0), false) +
           Rec4(std::string(40, 'n'), kAny, "Mr  X", kAny)},
      {"fields are separated by any number of blanks; tabs are ordinary characters",
       "   KILL    a@1:1/1      b@2:2/2   \nOUT a@* \tb@* x\nOUT a@*   b@*    Kill Bill  \n",
       Header({0, 2, 0, 0, 1}) + Rec5("a", kAny, "\tb", kAny, "x") +
           Rec5("a", kAny, "b", kAny, "Kill Bill") +
           Rec4("a", Addr(1, 1, 1, 0), "b", Addr(2, 2, 2, 0))},
      {"OUT: the rest is the new name, a comment included, & a blank, cut to 40",
       "OUT a@* b@* Point&Seven ; not a comment\nOUT a@* b@* " + std::string(50, 's') + "\n",
       Header({0, 2, 0, 0, 0}) + Rec5("a", kAny, "b", kAny, "Point Seven ; not a comment") +
           Rec5("a", kAny, "b", kAny, std::string(40, 's'))},
      {"FLAGS: upper-cased, cut to 40, then the blanks removed",
       "FLAGS *@* *@1:*/*.* +C -h\nFLAGS *@* *@* +\nFLAGS *@* *@* cc k\nFLAGS a@* b@* " + flags45 +
           "\n",
       Header({0, 0, 4, 0, 0}) + Rec5("*", kAny, "*", Addr(1, X, X, X), "+C-H") +
           Rec5("*", kAny, "*", kAny, "+") + Rec5("*", kAny, "*", kAny, "CCK") +
           Rec5("a", kAny, "b", kAny,
                [] {
                  std::string s;
                  for (int i = 0; i < 13; ++i) s += "+P";
                  return s + "+";
                }())},
      {"LOGFILE: a bare name lies in the program directory; the last entry counts",
       "LOGFILE first.log\nlogfile ROUTE.LOG\n", Header({}, "@DIR@ROUTE.LOG", true)},
      {"LOGFILE: a path with a separator is used as written, \\ read as /",
       "LOGFILE logs\\route.log\n", Header({}, "logs/route.log", true)},
      {"LOGFILE: an absolute path", "LOGFILE /var/log/fido/hv.log\n",
       Header({}, "/var/log/fido/hv.log", true)},
      {"TODO: a value other than the default is kept behind the records",
       "TODO KKI\nKILL *@* *@*\n",
       Header({0, 0, 0, 0, 1}) + Rec4("*", kAny, "*", kAny) + Todo("KKI")},
      {"TODO: the default value keeps the plain layout", "TODO IOFCK\n", Header({})},
      {"LF, CR LF, and 0x1A ends the file",
       "KILL a@* b@*\r\nKILL c@* d@*\nKILL e@* f@*\x1AKILL g@* h@*\n",
       Header({0, 0, 0, 0, 3}) + Rec4("a", kAny, "b", kAny) + Rec4("c", kAny, "d", kAny) +
           Rec4("e", kAny, "f", kAny)},
      {"a line is cut at 255 characters and its rest skipped",
       ";" + std::string(254, 'x') + "KILL a@* b@*\nOUT a@* b@* " + std::string(241, ' ') + sevenX +
           "\n",
       Header({0, 1, 0, 0, 0}) + Rec5("a", kAny, "b", kAny, "xx")},
      // Names beyond ASCII are held as UTF-8 in wide records, marked behind
      // the records (and the TODO block) with the charset the file was read
      // in.
      {"a UTF-8 file keeps its names; & is a blank; a BOM is no entry",
       "\xEF\xBB\xBFKILL Jürgen@* Иван&Петров@*\n",
       Header({0, 0, 0, 0, 1}) + Rec4("Jürgen", kAny, "Иван Петров", kAny, kWide) +
           Utf8Mark("UTF-8")},
      {"a file that is not UTF-8 is read in the node's charset, code page 437",
       "TODO KI\nOUT J\x81rgen@* *@* \x8Erger&Gro\xE1\n",
       Header({0, 1, 0, 0, 0}) + Rec5("Jürgen", kAny, "*", kAny, "Ärger Groß", kWide) + Todo("KI") +
           Utf8Mark("CP437")},
      {"a name is cut to 40 characters, whatever their bytes",
       "KILL " + Repeat("Я", 41) + "@* a" + std::string(38, 'b') + "ЯЯ@*\nOUT *@* *@* " +
           Repeat("\xF0\x9F\x98\x80", 45) + "\n",
       Header({0, 1, 0, 0, 1}) + Rec5("*", kAny, "*", kAny, Repeat("\xF0\x9F\x98\x80", 40), kWide) +
           Rec4(Repeat("Я", 40), kAny, "a" + std::string(38, 'b') + "Я", kAny, kWide) +
           Utf8Mark("UTF-8")},
      {"a file in the node's charset is cut to 40 characters too",
       "KILL " + std::string(41, '\x8E') + "@* *@*\n",
       Header({0, 0, 0, 0, 1}) + Rec4(Repeat("Ä", 40), kAny, "*", kAny, kWide) + Utf8Mark("CP437")},
  };
  for (const CompileCase& c : cases) {
    SCOPED_TRACE(c.what);
    InProcessRun r;
    r.WriteRoute(c.route);
    EXPECT_EQ(r.Load(), std::nullopt);
    EXPECT_EQ(r.Console(), "");
    EXPECT_EQ(r.Bin(), WithDir(c.bin, r.dir));
  }
}

TEST(RouteFileTest, SampleFile) {
  InProcessRun r;
  r.WriteRoute(
      "; routing rules of the node 2:240/5\r\n"
      "TODO KIOFC\r\n"
      "LOGFILE ROUTE.LOG\r\n"
      "IN Sysop@2:240/5 Point&Seven@2:240/5.7\r\n"
      "IN *@2:240/99.* Sysop@2:240/5\r\n"
      "OUT Point&Seven@2:240/5.7 *@* Point Seven\r\n"
      "FLAGS *@* *@1:*/*.* +C -h\r\n"
      "CC *@* Sysop@2:240/5 Archive@2:240/5.1\r\n"
      "CC2 *@2:240/5.2 *@* Boss Copy@2:240/5.3\r\n"
      "KILL *@* Robot@*\r\n");
  ASSERT_EQ(r.Load(), std::nullopt);
  const halvek::Run& run = r.run;
  EXPECT_EQ(run.todo, "KIOFC");
  EXPECT_TRUE(run.tables.logEnabled());
  EXPECT_EQ(run.tables.logPath(), r.dir + "ROUTE.LOG");

  const std::string bin =
      Header({2, 1, 1, 2, 1}, r.dir + "ROUTE.LOG", true) +
      Rec4("Sysop", Addr(2, 240, 5, 0), "Point Seven", Addr(2, 240, 5, 7)) +
      Rec4("*", Addr(2, 240, 99, X), "Sysop", Addr(2, 240, 5, 0)) +
      Rec5("Point Seven", Addr(2, 240, 5, 7), "*", kAny, "Point Seven") +
      Rec5("*", kAny, "*", Addr(1, X, X, X), "+C-H") +
      Cc("*", kAny, "Sysop", Addr(2, 240, 5, 0), "Archive", Addr(2, 240, 5, 1), true) +
      Cc("*", Addr(2, 240, 5, 2), "*", kAny, "Boss Copy", Addr(2, 240, 5, 3), false) +
      Rec4("*", kAny, "Robot", kAny) + Todo("KIOFC");
  EXPECT_EQ(r.Bin().size(), 267u + 2 * 98 + 139 + 139 + 2 * 148 + 98 + 260);
  EXPECT_EQ(r.Bin(), bin);

  // The records in memory are those of the file.
  const auto& in = run.tables.rules<InRule>();
  const auto& cc = run.tables.rules<CcRule>();
  ASSERT_EQ(in.size(), 2u);
  EXPECT_EQ(in[1].toName, "*");
  EXPECT_EQ(+in[1].destAddr.point, X);  // + : a packed field is read by value
  ASSERT_EQ(cc.size(), 2u);
  EXPECT_EQ(cc[1].copyToName, "Boss Copy");
  EXPECT_FALSE(cc[1].addNote);
  EXPECT_EQ(run.tables.rules<FlagsRule>()[0].flagChanges, "+C-H");
}

struct ErrorCase {
  const char* what;
  std::string route;
  std::string error;   // the console line after "  Error reading routefile: Line "
  std::string detail;  // the line below it, what is wrong in the entry
};

// A valid entry in front of every case, so the error comes when a rule has already been read, and
// the expected line numbers move up by one.
const std::string kRules = "KILL a@1:1/1 b@2:2/2\r\n";

// What is wrong with a field: its address, or a remark behind it.
const std::string kAddress =
    ": an address zone:net/node or zone:net/node.point was expected behind the \"@\" "
    "(\"*\" for any value)";
const std::string kRemark =
    ": an address without blanks was expected behind the \"@\" (a remark stands on a line of "
    "its own)";
const std::string kFlags =
    ": only + and - and the flag letters P, K, R, C, S, L, H and I were expected";
const std::string kTodo = ": only the capital letters I, O, F, C and K were expected";
const std::string kNoName = " is missing: a name@address was expected";
const std::string kNotName = ": a name@address was expected";
const std::string kNewAddress = ": the new address must name one system, without \"*\"";
const std::string kCopyAddress = ": the copy's address must name one system, without \"*\"";

// The line stays as it was; the one below it names the field that is wrong
// and what was expected there.
TEST(RouteFileTest, InvalidEntriesStopTheRun) {
  const ErrorCase cases[] = {
      {"TODO in lower case", "TODO iofck\n", "1, invalid TODO-string", "Value \"iofck\"" + kTodo},
      {"TODO with another letter", "TODO IOFCX\n", "1, invalid TODO-string",
       "Value \"IOFCX\"" + kTodo},
      {"IN with one field, physical line counted", "; comment\r\n\r\n   \r\nIN Sysop@2:240/5\r\n",
       "4, invalid IN-entry", "Field 2" + kNoName},
      {"a comment after IN", "IN a@1:1/1 b@2:2/2 ; note\n", "1, invalid IN-entry",
       "Field 2 \"b@2:2/2 ; note\"" + kRemark},
      {"a comment after KILL", "KILL a@1:1/1 b@2:2/2 ;note\n", "1, invalid KILL-entry",
       "Field 2 \"b@2:2/2 ;note\"" + kRemark},
      {"a comment after FLAGS", "FLAGS a@* b@* +C ;note\n", "1, invalid FLAGS-entry",
       "Field 3 \"+C ;note\"" + kFlags},
      {"a comment after CC", "CC a@* b@* c@1:1/1 ;note\n", "1, invalid CC-entry",
       "Field 3 \"c@1:1/1 ;note\"" + kRemark},
      {"a comment after CC2", "CC2 a@* b@* c@1:1/1 ;note\n", "1, invalid CC2-entry",
       "Field 3 \"c@1:1/1 ;note\"" + kRemark},
      {"FLAGS with a letter that is no flag", "FLAGS a@* b@* +C-X\n", "1, invalid FLAGS-entry",
       "Field 3 \"+C-X\"" + kFlags},
      {"FLAGS with two fields only", "FLAGS a@* b@*\n", "1, invalid FLAGS-entry",
       "Field 3 is missing: a list of flag changes was expected"},
      {"OUT without a new name", "OUT a@* b@*\n", "1, invalid OUT-entry",
       "Field 3 is missing: the new sender name was expected"},
      {"OUT with one field", "OUT a@*\n", "1, invalid OUT-entry", "Field 2" + kNoName},
      {"CC without the copy field", "CC a@* b@*\n", "1, invalid CC-entry",
       "Field 3 is missing: the receiver of the copy (name@address) was expected"},
      {"CC2 with a copy field without @", "CC2 a@* b@* Copy\n", "1, invalid CC2-entry",
       "Field 3 \"Copy\"" + kNotName},
      {"node missing", "KILL a@2:240/ b@*\n", "1, invalid KILL-entry",
       "Field 1 \"a@2:240/\"" + kAddress},
      {"zone missing", "KILL a@:240/5 b@*\n", "1, invalid KILL-entry",
       "Field 1 \"a@:240/5\"" + kAddress},
      {"net missing", "KILL a@2:/5 b@*\n", "1, invalid KILL-entry",
       "Field 1 \"a@2:/5\"" + kAddress},
      {"point not a number", "KILL a@2:240/5.x b@*\n", "1, invalid KILL-entry",
       "Field 1 \"a@2:240/5.x\"" + kAddress},
      {"no net separator", "KILL a@2:240 b@*\n", "1, invalid KILL-entry",
       "Field 1 \"a@2:240\"" + kAddress},
      {"parts in the wrong order", "KILL a@2/240:5 b@*\n", "1, invalid KILL-entry",
       "Field 1 \"a@2/240:5\"" + kAddress},
      {"a second @", "KILL a@* b@2:240/5@1\n", "1, invalid KILL-entry",
       "Field 2 \"b@2:240/5@1\"" + kAddress},
      {"an empty name", "KILL @2:240/5 b@*\n", "1, invalid KILL-entry",
       "Field 1 \"@2:240/5\": a name was expected in front of the \"@\""},
      {"an empty address", "KILL a@ b@*\n", "1, invalid KILL-entry",
       "Field 1 \"a@\": an address was expected behind the \"@\""},
      {"digits mixed with *", "KILL a@2*:240/5 b@*\n", "1, invalid KILL-entry",
       "Field 1 \"a@2*:240/5\"" + kAddress},
      {"two * in one part", "KILL a@2:240/5.** b@*\n", "1, invalid KILL-entry",
       "Field 1 \"a@2:240/5.**\"" + kAddress},
      {"a number above 65535", "KILL a@2:65536/5 b@*\n", "1, invalid KILL-entry",
       "Field 1 \"a@2:65536/5\"" + kAddress},
      {"a blank inside the address of the last field", "KILL a@* b@2:240/5 .1\n",
       "1, invalid KILL-entry", "Field 2 \"b@2:240/5 .1\"" + kRemark},
      {"IN to any address", "IN a@1:1/1 b@*\n", "1, invalid IN-entry",
       "Field 2 \"b@*\"" + kNewAddress},
      {"IN to a lone *", "IN a@1:1/1 *\n", "1, invalid IN-entry", "Field 2 \"*\"" + kNewAddress},
      {"IN to any point", "IN a@1:1/1 b@2:240/5.*\n", "1, invalid IN-entry",
       "Field 2 \"b@2:240/5.*\"" + kNewAddress},
      {"IN to 65535 written as digits", "IN a@1:1/1 b@2:65535/5\n", "1, invalid IN-entry",
       "Field 2 \"b@2:65535/5\"" + kNewAddress},
      {"CC to any node", "CC a@* b@* c@2:240/*\n", "1, invalid CC-entry",
       "Field 3 \"c@2:240/*\"" + kCopyAddress},
      {"CC2 to any address", "CC2 a@* b@* c@*\n", "1, invalid CC2-entry",
       "Field 3 \"c@*\"" + kCopyAddress},
      {"an entry cut at 255 characters", std::string(240, ' ') + "KILL a@1:1/1 b@2:2/2\n",
       "1, invalid KILL-entry", "Field 2 \"b@\": an address was expected behind the \"@\""},
      {"line after a cut line", ";" + std::string(300, 'x') + "\nIN x\n", "2, invalid IN-entry",
       "Field 1 \"x\"" + kNotName},
      {"line ends LF and CR LF count alike", "\n\r\n\nOUT x\n", "4, invalid OUT-entry",
       "Field 1 \"x\"" + kNotName},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.what);
    InProcessRun r;
    r.WriteRoute(kRules + c.route);
    // An older ROUTE.BIN stays as it was.
    WriteFile(r.dir + "ROUTE.BIN", "old");
    r.SetTime("ROUTE.BIN", 1000000000);
    r.SetTime("ROUTE.HV", 1000000001);
    EXPECT_EQ(r.Load(), kExitConfig);
    // The line number counts the rule line written in front of the case.
    std::string error = c.error;
    error.replace(0, error.find(','), std::to_string(std::stoi(error) + 1));
    EXPECT_EQ(r.Console(), "  Error reading routefile: Line " + error + "\n   " + c.detail +
                               "\n  Aborting...\n\n");
    EXPECT_EQ(r.Bin(), "old");
    EXPECT_FALSE(Exists(r.dir + kBusyMarkerName));  // the run was finished
  }
}

TEST(RouteFileTest, TooManyEntriesOfOneKind) {
  struct Case {
    const char* what;
    std::string fill;  // repeated 2000 times
    std::string last;
    std::string error;
  };
  const Case cases[] = {
      {"IN", "IN a@* b@1:1/1\n", "IN a@* b@1:1/1\n", ", too many IN-entries"},
      {"KILL", "KILL a@* b@*\n", "KILL a@* b@*\n", ", too many KILL-entries"},
      {"CC and CC2 share one table", "CC a@* b@* c@1:1/1\n", "CC2 a@* b@* c@1:1/1\n",
       ", too many CC2-entries"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InProcessRun r;
    std::string route;
    for (int i = 0; i < 2000; ++i) route += c.fill;
    r.WriteRoute(route);
    ASSERT_EQ(r.Load(), std::nullopt);  // 2000 are fine
    r.WriteRoute(route + c.last);
    r.SetTime("ROUTE.HV", 2000000000);
    EXPECT_EQ(r.Load(), kExitConfig);
    EXPECT_EQ(r.Console(),
              "  Error reading routefile: Line 2001" + c.error +
                  "\n   At most 2000 entries of one kind fit the rule tables\n  Aborting...\n\n");
  }
}

TEST(RouteFileTest, ErrorIsLoggedOnlyAfterLogfile) {
  InProcessRun before;
  before.WriteRoute("IN x\nLOGFILE route.log\n");
  EXPECT_EQ(before.Load(), kExitConfig);
  EXPECT_FALSE(Exists(before.dir + "route.log"));

  InProcessRun after;
  after.clock.now = {2026, 3, 14, 15, 9, 26};
  after.WriteRoute("LOGFILE route.log\nIN x\n");
  EXPECT_EQ(after.Load(), kExitConfig);
  EXPECT_EQ(ReadFile(after.dir + "route.log"),
            "Halvek V0.93\xE1 Log-File.\n"
            "\n"
            "+ 14 Mar 15:09:26 begin, Halvek V0.93\xE1\n"
            "! 14 Mar 15:09:26 Error reading routefile: Line 2, invalid IN-entry\n"
            "! 14 Mar 15:09:26 Field 1 \"x\": a name@address was expected\n"
            "+ 14 Mar 15:09:26 end, Halvek 0.93\xE1\n");
}

TEST(RouteFileTest, ErrorColours) {
  // Colours only show on an ANSI console: the error line in the colour in
  // force (10), "Aborting..." in 12.
  char tmpl[] = "/tmp/halvek-route-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string dir = std::string(tmpl) + "/";
  WriteFile(dir + "ROUTE.HV", "IN x\n");
  std::FILE* out = std::tmpfile();
  {
    ScreenConsole console(out, ConsoleOptions{true, false});
    FixedClock clock;
    halvek::Run run(*DefaultEnv(), console, clock, kProfile32);
    run.home.programDir = run.home.configDir = run.home.stateDir = dir;
    run.todo = kDefaultTodo;
    console.SetColor(kLightGreen);
    EXPECT_TRUE(LoadRulesForRun(run));
  }
  std::rewind(out);
  char buf[512];
  std::string text(buf, std::fread(buf, 1, sizeof buf, out));
  std::fclose(out);
  std::filesystem::remove_all(dir);
  size_t error = text.find("Error reading");
  size_t abort = text.find("Aborting");
  ASSERT_NE(error, std::string::npos);
  ASSERT_NE(abort, std::string::npos);
  EXPECT_EQ(text.substr(text.rfind("\x1b[", error), 7), "\x1b[0;92m");
  EXPECT_EQ(text.substr(text.rfind("\x1b[", abort), 7), "\x1b[0;91m");
}

}  // namespace
}  // namespace halvek::testing
