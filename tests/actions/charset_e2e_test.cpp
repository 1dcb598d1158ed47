// Names in the charsets of FidoNet: rules in UTF-8 or in the node's
// charset, messages read in their CHRS charset or the node's, names written
// into a message in its own charset; through the real binary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/action_node.h"

namespace halvek::testing {
namespace {

using Lines = std::vector<std::string>;

const std::string kIntl = "\x01INTL 2:240/5 2:240/7\r";
const std::string kChrsUtf8 = "\001CHRS: UTF-8 4\r";
const std::string kChrsCp866 = "\001CHRS: CP866 2\r";

// "Иван", "ИВАН" and "Александр Пушкин Серг" in code page 866.
const std::string kIvan866 = "\x88\xa2\xa0\xad";
const std::string kIVAN866 = "\x88\x82\x80\x8d";
const std::string kPushkin866 =
    "\x80\xab\xa5\xaa\xe1\xa0\xad\xa4\xe0 \x8f\xe3\xe8\xaa\xa8\xad \x91\xa5\xe0\xa3";
const std::string kPushkinWhole866 = kPushkin866 + "\xa5\xa5\xa2\xa8\xe7";  // ...Сергеевич

const std::string kRules =
    "IN Jürgen@* Point&Seven@2:240/5.7\r\n"
    "IN Иван@* Point&Eight@2:240/5.8\r\n";

// Cyrillic letters (and ASCII) of UTF-8 in code page 866.
std::string To866(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      out += utf8[i];
      continue;
    }
    const auto next = static_cast<unsigned char>(utf8[++i]);
    // U+0410-U+043F (А-п) are 0x80-0xAF, U+0440-U+044F (р-я) 0xE0-0xEF.
    out += static_cast<char>(lead == 0xD0 ? next - 0x90 + 0x80 : next - 0x80 + 0xE0);
  }
  return out;
}

// The first `n` letters of a name of 40 capital Cyrillic letters.
std::string Letters(size_t n) {
  const std::string_view alphabet = "АБВГДЕЖЗИКЛМНОПРСТУФХЦЧШЩЭЮЯ";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += alphabet.substr(i % 28 * 2, 2);
  return s;
}

struct Incoming {
  std::string to;
  std::string chrs;  // control line, or empty
};

// The receiver each message has after a run with kRules.
std::vector<std::string> Routed(std::string_view config, const std::vector<Incoming>& in,
                                std::string_view rules = kRules) {
  ActionNode node;
  node.WriteConfig(config);
  node.Route(rules);
  for (size_t i = 0; i < in.size(); ++i)
    node.Put(std::to_string(i + 2) + ".MSG", Message(in[i].chrs + kIntl + "Hi\r", in[i].to));
  RunResult r = node.RunFixed();
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> to;
  for (size_t i = 0; i < in.size(); ++i)
    to.push_back(NameAt(node.Get(std::to_string(i + 2) + ".MSG"), kToName));
  return to;
}

TEST(CharsetRunTest, UnicodeRulesMatchEverySpellingOfAName) {
  const std::vector<Incoming> four = {
      {"J\x81rgen", ""},                     // code page 437, the default without CHRS
      {"Jürgen", kChrsUtf8},                 // UTF-8
      {kIvan866, kChrsCp866},                // code page 866
      {"ИВАН", kChrsUtf8},                   // UTF-8, upper case
      {"J\x9aRGEN", "\001CHRS: CP850 2\r"},  // upper case in code page 850
      {kIVAN866, "\001CHRS: +7_FIDO 2\r"},   // an alias of FTS-5003
      {kIvan866, "\001CHARSET: CP866\r"},    // the older control line
  };
  EXPECT_EQ(Routed("", four),
            (std::vector<std::string>{"Point Seven", "Point Seven", "Point Eight", "Point Eight",
                                      "Point Seven", "Point Eight", "Point Eight"}));

  // A node in code page 866 reads messages without CHRS in it; the marked
  // ones as before.
  std::vector<Incoming> on866 = four;
  on866[0] = {kIvan866, ""};
  EXPECT_EQ(Routed("CHARSET CP866\r\n", on866),
            (std::vector<std::string>{"Point Eight", "Point Seven", "Point Eight", "Point Eight",
                                      "Point Seven", "Point Eight", "Point Eight"}));
}

// A rule name beyond ASCII may fold to an ASCII name: the Kelvin sign is a
// capital "k".
TEST(CharsetRunTest, UnicodeRuleMatchesAnAsciiName) {
  EXPECT_EQ(Routed("", {{"kelvin", ""}, {"Kelvin", kChrsUtf8}, {"Kelvins", ""}},
                   "IN \u212Aelvin@* Point&Nine@2:240/5.9\r\n"),
            (std::vector<std::string>{"Point Nine", "Point Nine", "Kelvins"}));
}

// Rule names of up to 40 characters are compared whole, in every charset:
// a name matches a rule of exactly its letters, never one that shares only
// its start (the first 17, 20 or 35 letters) or that is cut short by the
// message's header field. A message name holds at most 35 bytes: 35 letters
// of code page 866, 17 of UTF-8.
TEST(CharsetRunTest, LongNamesAreComparedWhole) {
  const std::string rules = "IN " + Letters(40) + "@* Forty@2:240/5.40\r\n" + "IN " + Letters(35) +
                            "@* Thirty&Five@2:240/5.35\r\n" + "IN " + Letters(20) +
                            "@* Twenty@2:240/5.20\r\n" + "IN " + Letters(17) +
                            "@* Seventeen@2:240/5.17\r\n" +
                            "IN Владимир&Константинов@* Vladimir@2:240/5.21\r\n";
  struct Case {
    std::string to;
    std::string chrs;
    std::string routed;  // the receiver after the run
  };
  const Case cases[] = {
      {To866(Letters(35)), kChrsCp866, "Thirty Five"},
      {To866(Letters(34)), kChrsCp866, To866(Letters(34))},
      {To866(Letters(21)), kChrsCp866, To866(Letters(21))},
      {To866(Letters(20)), kChrsCp866, "Twenty"},
      {To866("Владимир Константинов"), kChrsCp866, "Vladimir"},
      {To866("ВЛАДИМИР константинов"), kChrsCp866, "Vladimir"},
      {To866("Владимир Константинович"), kChrsCp866, To866("Владимир Константинович")},
      {Letters(17), kChrsUtf8, "Seventeen"},
      {Letters(17) + "A", kChrsUtf8, Letters(17) + "A"},
      {Letters(16), kChrsUtf8, Letters(16)},
  };
  std::vector<Incoming> in;
  std::vector<std::string> routed;
  for (const Case& c : cases) {
    in.push_back({c.to, c.chrs});
    routed.push_back(c.routed);
  }
  EXPECT_EQ(Routed("", in, rules), routed);
}

TEST(CharsetRunTest, BytesThatMapToNothingMatchOnlyTheStar) {
  const std::string rules = kRules + "IN *@2:240/5 Anybody@2:240/9\r\n";
  EXPECT_EQ(Routed("",
                   {{"J\xfcrgen", kChrsUtf8},             // not UTF-8
                    {"J\xfcrgen", "\001CHRS: KOI9 2\r"},  // unknown: ASCII only
                    {"Jurgen", kChrsUtf8}},
                   rules),
            (std::vector<std::string>{"Anybody", "Anybody", "Anybody"}));
}

TEST(CharsetRunTest, RouteFileInTheNodesCharset) {
  // Code page 866 bytes are not UTF-8: the file is read as CHARSET says.
  const std::string rules = "IN " + kIvan866 + "@* Point&Eight@2:240/5.8\r\n";
  EXPECT_EQ(Routed("CHARSET CP866\r\n",
                   {{kIVAN866, ""}, {"иван", kChrsUtf8}, {"Jürgen", kChrsUtf8}}, rules),
            (std::vector<std::string>{"Point Eight", "Point Eight", "Jürgen"}));
}

// An OUT rule writing a name of 26 characters, 51 bytes of UTF-8: the rule
// keeps it whole, the message gets it in its charset, cut to the 35 bytes of
// the header field without a broken character.
TEST(CharsetRunTest, OutWritesTheNameInTheMessagesCharset) {
  struct Case {
    std::string config;
    std::string chrs;
    std::string from;  // header bytes written
    std::string log;   // the action's log line, in the node's charset
  } cases[] = {
      {"", kChrsCp866, kPushkinWhole866, "+ Changed name of sender to ????????? ?????? ?????????"},
      {"", kChrsUtf8, "Александр Пушкин С",
       "+ Changed name of sender to ????????? ?????? ?????????"},
      // Code page 437 holds no Cyrillic letter.
      {"", "", "????????? ?????? ?????????",
       "+ Changed name of sender to ????????? ?????? ?????????"},
      {"CHARSET CP866\r\n", "", kPushkinWhole866,
       "+ Changed name of sender to " + kPushkinWhole866},
      {"CHARSET UTF-8\r\n", "", "Александр Пушкин С",
       "+ Changed name of sender to Александр Пушкин Сергеевич"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config + c.chrs);
    ActionNode node;
    node.WriteConfig(c.config);
    node.Route("OUT *@* *@* Александр&Пушкин&Сергеевич\r\n");
    node.Put("2.MSG", Message(c.chrs + kIntl + "Hi\r"));
    RunResult r = node.RunFixed();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string msg = node.Get("2.MSG");
    EXPECT_EQ(NameAt(msg, 0), c.from);
    EXPECT_EQ(node.ActionLog(), (Lines{"*    Processing 2.MSG....", c.log}));
  }
}

// The screen shows the rule's name as the terminal can: UTF-8 in a UTF-8
// locale, ASCII in the C locale.
TEST(CharsetRunTest, ScreenShowsNamesForTheTerminal) {
  for (const char* locale : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(locale);
    ActionNode node;
    node.locale = locale;
    node.WriteConfig("CHARSET CP866\r\n");
    node.Route("OUT *@* *@* Jürgen&Иванов\r\n");
    node.Put("2.MSG", Message(kIntl + "Hi\r"));
    RunResult r = node.RunFixed();
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string shown = std::string(locale) == "C" ? "Jurgen ??????" : "Jürgen Иванов";
    EXPECT_NE(r.out.find("   Processing: 2.MSG...Changed name of sender to " + shown + "\n"),
              std::string::npos)
        << r.out;
    // The log and the message keep code page 866, which has no "ü".
    EXPECT_EQ(node.ActionLog()[1], "+ Changed name of sender to J?rgen \x88\xa2\xa0\xad\xae\xa2");
    EXPECT_EQ(NameAt(node.Get("2.MSG"), 0), "J?rgen \x88\xa2\xa0\xad\xae\xa2");
  }
}

// IN and CC write their names the same way; the copy's notice block keeps
// the original receiver's bytes.
TEST(CharsetRunTest, InAndCcWriteInTheMessagesCharset) {
  ActionNode node;
  node.Route("IN Sysop@* Иван@2:240/5.8\r\nCC *@* *@* ИВАН@2:240/9\r\n");
  node.Put("2.MSG", Message(kChrsCp866 + kIntl + "Hi\r"));
  RunResult r = node.RunFixed();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(NameAt(node.Get("2.MSG"), kToName), kIvan866);
  // The copy is the one other message file.
  Lines names = TempNode::List(node.net());
  std::erase(names, "2.MSG");
  ASSERT_EQ(names.size(), 1u);
  std::string copy = node.Get(names[0]);
  EXPECT_EQ(NameAt(copy, kToName), kIVAN866);
  EXPECT_NE(copy.find("* Original receiver: " + kIvan866 + "@2:240/5.8\r"), std::string::npos);
}

TEST(CharsetRunTest, UnknownCharsetIsAConfigurationError) {
  ActionNode node;
  node.WriteConfig("CHARSET KOI9\r\n");
  node.Route("");
  node.Put("2.MSG", Message(kIntl + "Hi\r"));
  const std::string before = node.Get("2.MSG");
  RunResult r = node.RunFixed();
  EXPECT_EQ(r.status, 78);
  EXPECT_NE(r.out.find("Error: Unknown charset in HALVEK.CFG: CHARSET KOI9"), std::string::npos)
      << r.out;
  EXPECT_EQ(node.Get("2.MSG"), before);
  EXPECT_FALSE(Exists(node.prog() + "HVBUSY.1"));
}

// The layouts of ROUTE.BIN: header, records and, for names beyond ASCII, a
// mark. The plain layout has no mark and 40-byte name fields; an earlier
// version marked UTF-8 names "UTF8" and cut them to 40 bytes; this one marks
// them "WIDE", in 160-byte fields.
enum class Layout { kPlain, kEarlierUtf8, kWide };

std::string BinWithOneKill(std::string_view from, Layout layout) {
  std::string bin(10, '\0');
  bin[8] = 1;                     // one KILL rule
  bin += std::string(256, '\0');  // no log path
  bin += '\0';                    // logging off
  auto text = [](std::string_view s, size_t field) {
    std::string t(1, static_cast<char>(s.size()));
    t += s;
    t.append(field - s.size(), '\0');
    return t;
  };
  const size_t names = layout == Layout::kWide ? 160 : 40;
  const std::string any(8, '\xff');
  bin += text(from, names) + any + text("*", names) + any;
  if (layout == Layout::kEarlierUtf8) bin += "UTF8" + text("UTF-8", 40);
  if (layout == Layout::kWide) bin += "WIDE" + text("UTF-8", 40);
  return bin;
}

TEST(CharsetRunTest, RouteBinOfTheEarlierLayoutIsCompiledAgain) {
  // The route file kills mail from "Jürgen"; an earlier version wrote the
  // name into ROUTE.BIN as code page 437 bytes, without the mark.
  ActionNode node;
  node.WriteRoute("KILL Jürgen@* *@*\r\n");
  SetMTime(node.prog() + "ROUTE.HV", kOldTime);
  WriteFile(node.prog() + "ROUTE.BIN", BinWithOneKill("J\x81rgen", Layout::kPlain));
  SetMTime(node.prog() + "ROUTE.BIN", kOldTime + 10);
  MsgSpec spec;
  spec.from = "Jürgen";
  spec.text = kChrsUtf8 + "Hi\r";
  node.Put("2.MSG", MakeMessage(spec));
  RunResult r = node.RunFixed();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(Exists(node.net() + "2.MSG"));
  EXPECT_EQ(ReadFile(node.prog() + "ROUTE.BIN"), BinWithOneKill("Jürgen", Layout::kWide));

  // The marked file is loaded as it stands the next time.
  const int64_t binTime = MTime(node.prog() + "ROUTE.BIN");
  node.Put("2.MSG", MakeMessage(spec));
  r = node.RunFixed();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(Exists(node.net() + "2.MSG"));
  EXPECT_EQ(MTime(node.prog() + "ROUTE.BIN"), binTime);

  // A mark over names that are not UTF-8 is no whole compiled table.
  WriteFile(node.prog() + "ROUTE.BIN", BinWithOneKill("J\x81rgen", Layout::kWide));
  SetMTime(node.prog() + "ROUTE.BIN", kOldTime + 10);
  node.Put("2.MSG", MakeMessage(spec));
  r = node.RunFixed();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(Exists(node.net() + "2.MSG"));
  EXPECT_EQ(ReadFile(node.prog() + "ROUTE.BIN"), BinWithOneKill("Jürgen", Layout::kWide));
}

// An earlier version held "Владимир Константинов" (21 letters, 41 bytes) cut
// to 40 bytes, its first 20 letters, under the mark "UTF8": that file is
// compiled again, so the rule kills mail from exactly that name and not from
// "Владимир Константинович".
TEST(CharsetRunTest, RouteBinWithNamesCutTo40BytesIsCompiledAgain) {
  ActionNode node;
  node.WriteRoute("KILL Владимир&Константинов@* *@*\r\n");
  SetMTime(node.prog() + "ROUTE.HV", kOldTime);
  WriteFile(node.prog() + "ROUTE.BIN",
            BinWithOneKill("Владимир Константино", Layout::kEarlierUtf8));
  SetMTime(node.prog() + "ROUTE.BIN", kOldTime + 10);
  MsgSpec exact, longer;
  exact.from = To866("Владимир Константинов");
  longer.from = To866("Владимир Константинович");
  exact.text = longer.text = kChrsCp866 + "Hi\r";
  node.Put("2.MSG", MakeMessage(exact));
  node.Put("3.MSG", MakeMessage(longer));
  RunResult r = node.RunFixed();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(Exists(node.net() + "2.MSG"));
  EXPECT_TRUE(Exists(node.net() + "3.MSG"));
  EXPECT_EQ(ReadFile(node.prog() + "ROUTE.BIN"),
            BinWithOneKill("Владимир Константинов", Layout::kWide));
}

TEST(CharsetRunTest, RouteBinReadInAnotherCharsetIsCompiledAgain) {
  // Compiled on a code page 437 node from a file that is not UTF-8; the node
  // then says CHARSET CP866, so the file's bytes name someone else.
  ActionNode node;
  node.WriteRoute("KILL " + kIvan866 + "@* *@*\r\n");
  node.Put("2.MSG", Message(kIntl + "Hi\r"));
  ASSERT_EQ(node.RunFixed().status, 0);
  node.WriteConfig("CHARSET CP866\r\n");
  MsgSpec spec;
  spec.from = kIVAN866;
  node.Put("3.MSG", MakeMessage(spec));
  RunResult r = node.RunFixed();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(Exists(node.net() + "3.MSG"));
}

}  // namespace
}  // namespace halvek::testing

namespace halvek::testing {
namespace {

// The rule check lists the names as the rules hold them, in UTF-8.
TEST(CharsetRunTest, CheckShowsTheNamesAsUtf8) {
  TempNode node;
  node.locale = "C.UTF-8";
  node.WriteConfig();
  // Not UTF-8: read in the node's charset, code page 437.
  node.WriteRoute("IN J\x81rgen@* Point&Seven@2:240/5.7\r\nKILL *@* \x8Erger@*\r\n");
  RunResult r = node.Run({"--check"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\n   IN    Jürgen@*  ->  Point Seven@2:240/5.7\n"
                       "   KILL  *  Ärger@*\n"),
            std::string::npos)
      << r.out;
  node.WriteRoute("OUT *@* *@* Иван&Петров\r\n");
  r = node.Run({"--check"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\n   OUT   *  *  ->  Иван Петров\n"), std::string::npos) << r.out;
  // A name of 40 letters is listed whole.
  std::string forty;
  for (int i = 0; i < 20; ++i) forty += "Жж";
  node.WriteRoute("KILL " + forty + "@* *@*\r\n");
  r = node.Run({"--check"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\n   KILL  " + forty + "@*  *\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace halvek::testing
