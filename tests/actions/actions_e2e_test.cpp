// The readdress, sender rename and flag change actions through the real
// binary: the message bytes they leave, their console and log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "actions/action_node.h"

namespace halvek::testing {
namespace {

using Lines = std::vector<std::string>;

const std::string kIntl = "\x01INTL 2:240/5 2:240/7\r";

TEST(ReaddressTest, RebuildsIntlAndToptAndKeepsTheOtherLines) {
  struct Case {
    std::string target;  // name@address of the IN rule
    std::string text;
    std::string body;  // before the Via line
    std::string shown;
  } cases[] = {
      // No INTL, MSGID or REPLYTO line: the message tells no origin zone, and
      // the INTL line gets the zone of MAINAKA (2:240/5), not zone 0.
      {"Bob@3:240/9", "Hi\r", "\x01INTL 3:240/9 2:240/7\rHi\r", "Bob@3:240/9.0"},
      // The same zone as the origin still gets its INTL line.
      {"Bob@2:240/9.1", kIntl + "Hi\r", "\x01INTL 2:240/9 2:240/7\r\x01TOPT 1\rHi\r",
       "Bob@2:240/9.1"},
      // Every INTL and TOPT line goes, wherever it stood; point 0 writes no
      // TOPT line. FMPT, MSGID and the rest stay where they were.
      {"Bob@1:10/20",
       "\x01MSGID: 2:240/7 1234abcd\r\x01INTL 2:1/1 2:240/7\r\x01TOPT 4\r\001FMPT 2\rHi\r"
       "\x01INTL 2:1/2 2:240/7\r\x01TOPT 5\r",
       "\x01INTL 1:10/20 2:240/7\r\x01MSGID: 2:240/7 1234abcd\r\001FMPT 2\rHi\r", "Bob@1:10/20.0"},
      // "&" stands for a blank in the new name.
      {"Point&Seven@2:240/5.7", kIntl + "\x01TOPT 3\rHi\r",
       "\x01INTL 2:240/5 2:240/7\r\x01TOPT 7\rHi\r", "Point Seven@2:240/5.7"},
  };
  for (const Case& c : cases) {
    ActionNode node;
    node.Route("IN *@* " + c.target + "\r\n");
    std::string original = Message(c.text);
    // Words that a readdress must not touch.
    PutWord(original, kDestPoint, 0x0042);
    node.Put("1.MSG", original);
    RunResult r = node.RunFixed();
    ASSERT_EQ(r.status, 0) << r.err;

    const std::string msg = node.Get("1.MSG");
    EXPECT_EQ(msg.substr(190), c.body + kVia) << c.target;
    std::string header = original.substr(0, 190);
    PutName(header, kToName, c.shown.substr(0, c.shown.find('@')));
    const std::string& t = c.target;
    size_t colon = t.find(':'), slash = t.find('/'), dot = t.find('.', slash);
    PutWord(header, kDestNet, static_cast<uint16_t>(std::stoi(t.substr(colon + 1, slash))));
    PutWord(header, kDestNode, static_cast<uint16_t>(std::stoi(t.substr(slash + 1, dot))));
    // The header keeps its zone and point words (zone 2 as read).
    EXPECT_EQ(msg.substr(0, 190), header) << c.target;
    EXPECT_EQ(MTime(node.net() + "1.MSG"), kOldTime);

    EXPECT_EQ(node.ActionLog(), (Lines{"*    Processing 1.MSG....", "+ Readressed to " + c.shown}));
    EXPECT_NE(r.out.find("   Processing: 1.MSG...Readressed to " + c.shown + "\n"),
              std::string::npos)
        << r.out;
  }
}

TEST(SenderRenameTest, SameNameStillWritesBackAndRenamesChain) {
  struct Case {
    std::string rules;
    std::string from;
    Lines log;
  } cases[] = {
      {"OUT *@* *@* John Doe\r\n",
       "John Doe",
       {"*    Processing 1.MSG....", "+ Changed name of sender to John Doe"}},
      // The second rule matches the name the first one set.
      {"OUT John&Doe@* *@* Jane Roe\r\nOUT Jane&Roe@* *@* Jim&Poe\r\n",
       "Jim Poe",
       {"*    Processing 1.MSG....", "+ Changed name of sender to Jane Roe",
        "+ Changed name of sender to Jim Poe"}},
  };
  for (const Case& c : cases) {
    ActionNode node;
    node.Route(c.rules);
    std::string original = Message(kIntl + "Hi\r");
    node.Put("1.MSG", original);
    RunResult r = node.RunFixed();
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected = original.substr(0, 190);
    PutName(expected, 0, c.from);
    EXPECT_EQ(node.Get("1.MSG"), expected + kIntl + "Hi\r" + kVia);
    EXPECT_EQ(MTime(node.net() + "1.MSG"), kOldTime);
    EXPECT_EQ(node.ActionLog(), c.log);
  }
}

TEST(FlagChangeTest, BitsAndImmediateMark) {
  const std::string dir = "\001FLAGS DIR\r";
  // A FLAGS line of 306 bytes: 60 different words.
  std::string long300 = "\001FLAGS";
  for (int i = 0; i < 60; ++i) long300 += " W" + std::to_string(100 + i);
  // Lines as no edit leaves them: IMM twice, blanks, a word twice, a long
  // line behind the body.
  const std::string untouched =
      "\001FLAGS IMM IMM\r" + kIntl + "\001FLAGS  KFS  KFS\rHi\r" + long300 + "\r";
  struct Case {
    std::string flags;  // one FLAGS rule per line
    uint16_t attribute;
    std::string text;
    uint16_t newAttribute;
    std::string newText;
  } cases[] = {
      // Clearing comes after setting; a letter needs its own sign.
      {"+P-P", 0x0001, "Hi\r", 0x0000, "Hi\r"},
      {"+PK", 0x0000, "Hi\r", 0x0001, "Hi\r"},
      {"+p -k +C", 0x0080, "Hi\r", 0x0003, "Hi\r"},
      {"+P+K+R+C+S+L+H", 0x0000, "Hi\r", 0x038F, "Hi\r"},
      // File attached, in transit, orphan and the upper bits stay.
      {"-P-K-R-C-S-L-H", 0xFF77, "Hi\r", 0xFC70, "Hi\r"},
      // Local and Sent: the tosser exported it, and it stays sent (cleared,
      // its next scan would send it again); every other bit goes.
      {"-P-K-R-C-S-L-H", 0xFFFF, "Hi\r", 0xFC78, "Hi\r"},
      {"+L -S", 0x0108, "Hi\r", 0x0108, "Hi\r"},
      {"+L -S", 0x0008, "Hi\r", 0x0100, "Hi\r"},
      {"+L -S", 0x0100, "Hi\r", 0x0100, "Hi\r"},
      {"+P+K+R+C+S+L+H", 0xFC70, "Hi\r", 0xFFFF, "Hi\r"},
      // IMM: added as the first line, wherever FLAGS stood.
      {"+I", 0, "Hi\r", 0, "\001FLAGS IMM\rHi\r"},
      {"+I", 0, kIntl + dir + "Hi\r", 0, "\001FLAGS DIR IMM\r" + kIntl + "Hi\r"},
      {"+I", 0, kIntl + "\001FLAGS DIR IMM\rHi\r", 0, kIntl + "\001FLAGS DIR IMM\rHi\r"},
      {"-I", 0, kIntl + "\001FLAGS IMM\rHi\r", 0, kIntl + "Hi\r"},
      {"-I", 0, kIntl + "\001FLAGS IMM \rHi\r", 0, kIntl + "Hi\r"},
      {"-I", 0, kIntl + "\001FLAGS DIR IMM\rHi\r", 0, "\001FLAGS DIR\r" + kIntl + "Hi\r"},
      {"-I", 0, kIntl + dir + "Hi\r", 0, kIntl + dir + "Hi\r"},
      {"+I-I", 0, kIntl + dir + "Hi\r", 0, dir + kIntl + "Hi\r"},
      {"+I-I", 0, kIntl + "Hi\r", 0, kIntl + "Hi\r"},
      // A later rule sees the mark an earlier one added.
      {"+I\r\nFLAGS *@* *@* -I", 0, kIntl + dir + "Hi\r", 0, dir + kIntl + "Hi\r"},
      // Several FLAGS lines: the edit keeps every word but IMM, each once in
      // the order of the lines, in one line at the start.
      {"+I", 0, "\001FLAGS CFM\r" + kIntl + dir + "Hi\r", 0,
       "\001FLAGS CFM DIR IMM\r" + kIntl + "Hi\r"},
      {"-I", 0, dir + "\001FLAGS IMM\rHi\r", 0, dir + "Hi\r"},
      {"+I", 0, kIntl + "\001FLAGS KFS\r" + dir + "Hi\r", 0,
       "\001FLAGS KFS DIR IMM\r" + kIntl + "Hi\r"},
      {"-I", 0, "\001FLAGS IMM KFS\r" + kIntl + "\001FLAGS KFS\rHi\r", 0,
       "\001FLAGS KFS\r" + kIntl + "Hi\r"},
      {"+I\r\nFLAGS *@* *@* -I", 0, "\001FLAGS KFS DIR\r\001FLAGS  CFM KFS \rHi\r", 0,
       "\001FLAGS KFS DIR CFM\rHi\r"},
      // Every IMM goes, however often it stands.
      {"-I", 0, kIntl + "\001FLAGS IMM IMM\rHi\r", 0, kIntl + "Hi\r"},
      {"-I", 0, "\001FLAGS IMM DIR IMM\r\001FLAGS IMM\rHi\r", 0, dir + "Hi\r"},
      // A FLAGS line longer than 255 bytes is edited whole; its IMM counts
      // also behind byte 255.
      {"+I", 0, kIntl + long300 + "\rHi\r", 0, long300 + " IMM\r" + kIntl + "Hi\r"},
      {"-I", 0, kIntl + long300 + " IMM\rHi\r", 0, long300 + "\r" + kIntl + "Hi\r"},
      // No I edit, no FLAGS line touched: a message that carries IMM under
      // +I, one without it under -I (XIMMY is no IMM), and other letters.
      {"+I", 0, untouched, 0, untouched},
      {"-I", 0, "\001FLAGS XIMMY\r" + kIntl + dir + "Hi\r", 0,
       "\001FLAGS XIMMY\r" + kIntl + dir + "Hi\r"},
      {"+K-C", 0x0002, untouched, 0x0080, untouched},
  };
  for (const Case& c : cases) {
    ActionNode node;
    node.Route("FLAGS *@* *@* " + c.flags + "\r\n");
    MsgSpec spec;
    spec.attribute = c.attribute;
    spec.text = c.text;
    std::string original = MakeMessage(spec);
    node.Put("1.MSG", original);
    RunResult r = node.RunFixed();
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string msg = node.Get("1.MSG");
    EXPECT_EQ(Word(msg, kAttribute), c.newAttribute) << c.flags;
    EXPECT_EQ(msg.substr(190), c.newText + kVia) << c.flags;
    // The console and the log show the flag text as stored: upper case,
    // without blanks; also when nothing changed.
    std::string shown = c.flags.substr(0, c.flags.find('\r'));
    std::erase(shown, ' ');
    for (char& ch : shown) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    Lines log = node.ActionLog();
    ASSERT_GE(log.size(), 2u) << c.flags;
    EXPECT_EQ(log[1], "+ Changed flags of message: " + shown);
  }
}

// A control line that ends the text without its CR ends at the end of the
// text, whether a NUL follows it or the file ends there: no rule takes the
// NUL into a line it writes, and no byte of the body is lost.
TEST(LastControlLineTest, EndsAtTheEndOfTheTextWithOrWithoutNul) {
  struct Case {
    std::string rule;
    std::string text;
    std::string newText;  // before the Via line
  } cases[] = {
      {"FLAGS *@* *@* +I", "Hello\r\001FLAGS DIR", "\001FLAGS DIR IMM\rHello\r"},
      {"FLAGS *@* *@* -I", "Hello\r\001FLAGS DIR IMM", "\001FLAGS DIR\rHello\r"},
      {"FLAGS *@* *@* -I", "Hello\r\001FLAGS IMM", "Hello\r"},
      {"IN *@* Bob@3:240/9", "Hello\r\x01INTL 2:1/1 2:240/7", "\x01INTL 3:240/9 2:240/7\rHello\r"},
      // The message keeps its own text; the copy carries it whole.
      {"CC *@* Sysop@* Copy@2:240/6", "Hello\r\001FLAGS DIR", "Hello\r\001FLAGS DIR"},
  };
  for (const Case& c : cases) {
    for (bool nul : {true, false}) {
      SCOPED_TRACE(c.rule + (nul ? " with NUL" : " without NUL"));
      ActionNode node;
      node.Route(c.rule + "\r\n");
      MsgSpec spec;
      spec.text = c.text;
      spec.terminatingNul = nul;
      node.Put("1.MSG", MakeMessage(spec));
      RunResult r = node.RunFixed();
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(node.Body("1.MSG"), c.newText + kVia);
      if (c.rule.starts_with("CC")) {
        const std::string copy = node.Body("2.msg");
        EXPECT_EQ(copy.find('\0'), std::string::npos);
        EXPECT_TRUE(copy.starts_with("\x01PID: Halvek V0.93\xE1\r")) << copy;
        EXPECT_TRUE(copy.ends_with("Hello\r\001FLAGS DIR" + kVia)) << copy;
      }
    }
  }
}

// A control line that only begins like a FLAGS line (a tab behind the
// keyword, a longer keyword) is no FLAGS line: the mark goes into a FLAGS
// line of its own, and every word of the look-alike stays where it was.
TEST(FlagsLookAlikeTest, KeepsEveryWord) {
  struct Case {
    std::string rule;
    std::string text;
    std::string newText;  // before the Via line
  } cases[] = {
      {"FLAGS *@* *@* +I", "\001FLAGS\tDIR\rHello\r", "\001FLAGS IMM\r\001FLAGS\tDIR\rHello\r"},
      {"FLAGS *@* *@* +I", "\001FLAGSX KFS\rHello\r", "\001FLAGS IMM\r\001FLAGSX KFS\rHello\r"},
      {"FLAGS *@* *@* -I", "\001FLAGSX IMM\rHello\r", "\001FLAGSX IMM\rHello\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule + " on " + c.text);
    ActionNode node;
    node.Route(c.rule + "\r\n");
    MsgSpec spec;
    spec.text = c.text;
    node.Put("2.msg", MakeMessage(spec));
    RunResult r = node.RunFixed();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(node.Body("2.msg"), c.newText + kVia);
  }
}

// Texts of any size up to 16 MiB are routed whole: readdressed, flagged and
// copied with every byte; a longer text is reported and left as it is. What
// the rules wrote is read back by the next run, also past 16 MiB, and left
// alone there (it carries this system's Via line).
TEST(LongTextTest, RoutedWholeAtAnySizeAndReadBack) {
  const std::string rules =
      "IN Sysop@* Bob@3:240/9\r\nFLAGS *@* *@* +I\r\nCC *@* *@* Copy@2:240/6\r\n";
  for (size_t size : {size_t{64001}, size_t{70000}, size_t{1} << 20, size_t{16} << 20}) {
    SCOPED_TRACE(size);
    ActionNode node;
    node.Route(rules);
    std::string body(size - kIntl.size(), 'b');
    for (size_t i = 79; i < body.size(); i += 80) body[i] = '\r';
    node.Put("2.MSG", Message(kIntl + body));
    RunResult r = node.RunFixed();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("too long"), std::string::npos);
    const std::string msg = node.Body("2.MSG");
    EXPECT_TRUE(msg == "\001FLAGS IMM\r\x01INTL 3:240/9 2:240/7\r" + body + kVia);
    EXPECT_EQ(NameAt(node.Get("2.MSG"), kToName), "Bob");
    const std::string copy = node.Body("3.msg");
    EXPECT_TRUE(copy.starts_with("\x01PID: Halvek"));
    EXPECT_TRUE(copy.ends_with(body + kVia));
    EXPECT_EQ(copy.find('\0'), std::string::npos);

    // The next run reads both back and leaves them alone.
    const std::string message = node.Get("2.MSG"), copyFile = node.Get("3.msg");
    r = node.RunFixed();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("too long"), std::string::npos) << r.out;
    EXPECT_TRUE(node.Get("2.MSG") == message);
    EXPECT_TRUE(node.Get("3.msg") == copyFile);
  }
  // 17 MiB: reported, untouched, no copy.
  ActionNode node;
  node.Route(rules);
  const std::string huge = Message(kIntl + std::string((size_t{17} << 20) - kIntl.size(), 'h'));
  node.Put("2.MSG", huge);
  RunResult r = node.RunFixed();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("   Error: 2.MSG is too long to be a message, skipped!\n"),
            std::string::npos)
      << r.out.substr(0, 2000);
  EXPECT_TRUE(node.Get("2.MSG") == huge);
  EXPECT_EQ(MTime(node.net() + "2.MSG"), kOldTime);
  EXPECT_EQ(TempNode::List(node.net()), (Lines{"2.MSG"}));
}

}  // namespace
}  // namespace halvek::testing
