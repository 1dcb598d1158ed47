// The lines of HALVEK.CFG.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/env.h"
#include "run/config.h"
#include "run/driver.h"
#include "support/fakes.h"

namespace halvek {
namespace {

struct Parsed {
  std::string netDir, mainAka;
  bool renumber;
};

Parsed Parse(std::string_view text) {
  testing::FixedClock clock;
  ScreenConsole console(stdout, {});
  Run run(*DefaultEnv(), console, clock, kProfile32);
  ParseConfiguration(run, text);
  return {run.setup.netDir, run.setup.mainAka, run.setup.renumberOnExit};
}

TEST(ConfigTest, Lines) {
  struct Case {
    const char* name;
    std::string text;
    std::string netDir, mainAka;
    bool renumber;
  };
  const std::string seventy(70, 'x');
  const Case cases[] = {
      {"plain CR LF", "NETDIR /fido/net\r\nMAINAKA 2:240/5\r\nMSGRENUM YES\r\n", "/fido/net",
       "2:240/5", true},
      {"LF alone and lower-case keywords keep the value's case", "netdir /Fido/Net\nmainaka 2:240/5\n",
       "/Fido/Net", "2:240/5", false},
      {"DOS separators", "NETDIR c:\\fido\\netmail\r\n", "c:/fido/netmail", "", false},
      {"blanks around the line; two blanks keep one in the value", "   NETDIR  /x   \r\n", " /x", "",
       false},
      {"comments, also indented", "; NETDIR /a\r\n   ;NETDIR /b\r\n", "", "", false},
      {"blank and empty lines", "   \r\n\r\nMAINAKA 1:2/3\r\n", "", "1:2/3", false},
      {"keyword without its blank, or with a tab", "NETDIR\r\nNETDIR\t/x\r\nMAINAKA\r\n", "", "",
       false},
      {"later entries replace earlier ones", "NETDIR /a\r\nNETDIR /b\r\n", "/b", "", false},
      {"MSGRENUM needs exactly YES", "MSGRENUM yes\r\nMSGRENUM YES please\r\n", "", "", false},
      {"MSGRENUM is never switched off again", "MSGRENUM YES\r\nMSGRENUM NO\r\n", "", "", true},
      {"NETDIR of 70 characters is taken whole", "NETDIR " + seventy + "\r\n", seventy, "", false},
      {"NETDIR is taken whole however long the line",
       std::string(240, ' ') + "NETDIR /" + std::string(3000, 'y') + "  \r\n",
       "/" + std::string(3000, 'y'), "", false},
      {"MAINAKA cut to 22", "MAINAKA 2:240/5.12345678901234567890\r\n", "", "2:240/5.12345678901234",
       false},
      {"0x1A ends the file", "MAINAKA 1:1/1\r\n\x1AMAINAKA 2:2/2\r\n", "", "1:1/1", false},
      {"a line of over 255 characters is cut before it is read",
       std::string(240, ' ') + "MAINAKA 1:2/3456\r\n", "", "1:2/345", false},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.text);
    EXPECT_EQ(p.netDir, c.netDir) << c.name;
    EXPECT_EQ(p.mainAka, c.mainAka) << c.name;
    EXPECT_EQ(p.renumber, c.renumber) << c.name;
  }
}

TEST(ConfigTest, Charset) {
  struct Case {
    std::string text;
    const char* charset;  // null: none set (code page 437 when needed)
  } cases[] = {
      {"NETDIR /x\r\n", nullptr},
      {"CHARSET CP866\r\n", "CP866"},
      {"charset  latin-1  \r\n", "ISO-8859-1"},
      {"CHARSET KOI8-R\r\nCHARSET UTF-8\r\n", "UTF-8"},
  };
  for (const Case& c : cases) {
    testing::FixedClock clock;
    ScreenConsole console(stdout, {});
    halvek::Run run(*DefaultEnv(), console, clock, kProfile32);
    ParseConfiguration(run, c.text);
    if (c.charset == nullptr) {
      EXPECT_EQ(run.setup.nodeCharset, nullptr) << c.text;
      EXPECT_EQ(NodeCharset(run).name(), "CP437");
    } else {
      ASSERT_NE(run.setup.nodeCharset, nullptr) << c.text;
      EXPECT_EQ(run.setup.nodeCharset->name(), c.charset) << c.text;
    }
  }
}

}  // namespace
}  // namespace halvek
