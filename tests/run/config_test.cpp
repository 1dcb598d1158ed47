// The lines of HALVEK.CFG.
#include "run/config.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/env.h"
#include "run/driver.h"
#include "run/exit.h"
#include "support/fakes.h"
#include "support/memory_env.h"

namespace halvek {
namespace {

// Takes the values out of the Run, which ends with Parse.
struct Parsed {
  std::string netDir, mainAka;
  bool renumber;
};

Parsed Parse(std::string_view text) {
  const ParsedConfiguration parsed = ParseConfiguration(text);
  EXPECT_EQ(parsed.error, "") << text;
  return {parsed.config.netDir, parsed.config.own.mainAka, parsed.config.renumberOnExit};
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
      {"LF alone and lower-case keywords keep the value's case",
       "netdir /Fido/Net\nmainaka 2:240/5\n", "/Fido/Net", "2:240/5", false},
      {"DOS separators", "NETDIR c:\\fido\\netmail\r\n", "c:/fido/netmail", "", false},
      {"blanks around the line; two blanks keep one in the value", "   NETDIR  /x   \r\n", " /x",
       "", false},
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
      {"MAINAKA cut to 22", "MAINAKA 2:240/5.12345678901234567890\r\n", "",
       "2:240/5.12345678901234", false},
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
    const char* charset;  // null: none set (code page 437)
  } cases[] = {
      {"NETDIR /x\r\n", nullptr},
      {"CHARSET CP866\r\n", "CP866"},
      {"charset  latin-1  \r\n", "ISO-8859-1"},
      {"CHARSET KOI8-R\r\nCHARSET UTF-8\r\n", "UTF-8"},
  };
  for (const Case& c : cases) {
    const NodeConfig config = ParseConfiguration(c.text).config;
    // Resolved once, when the configuration is read.
    EXPECT_EQ(config.charsetNamed, c.charset != nullptr) << c.text;
    ASSERT_NE(config.charset, nullptr) << c.text;
    EXPECT_EQ(config.charset->name(), c.charset != nullptr ? c.charset : "CP437") << c.text;
  }
}

TEST(ConfigTest, TosserLock) {
  struct Case {
    std::string text;
    TosserLockForm form;
    std::string path;
    int wait;
  } cases[] = {
      {"NETDIR /x\r\n", TosserLockForm::kNone, "", 60},
      {"TOSSERLOCK BUSY /etc/ftn/crashmail.prefs.busy\r\n", TosserLockForm::kBusyFile,
       "/etc/ftn/crashmail.prefs.busy", 60},
      {"tosserlock fcntl C:\\husky\\lock file\r\ntosserwait 0\r\n", TosserLockForm::kFcntl,
       "C:/husky/lock file", 0},
      {"TOSSERLOCK BUSY /" + std::string(400, 'p') + "\r\nTOSSERWAIT  86400 \r\n",
       TosserLockForm::kBusyFile, "/" + std::string(400, 'p'), 86400},
      {"TOSSERLOCK FCNTL /a\r\nTOSSERLOCK BUSY /b\r\n", TosserLockForm::kBusyFile, "/b", 60},
      {"TOSSERLOCK\r\nTOSSERWAIT\r\n", TosserLockForm::kNone, "", 60},
  };
  for (const Case& c : cases) {
    const NodeConfig config = ParseConfiguration(c.text).config;
    EXPECT_EQ(config.tosserLockForm, c.form) << c.text;
    EXPECT_EQ(config.tosserLockPath, c.path) << c.text;
    EXPECT_EQ(config.tosserWait, c.wait) << c.text;
  }
}

// The first entry in error is the error, and the text its report shows;
// the lines before it are read, none behind it.
TEST(ConfigTest, TheFirstEntryInErrorIsTheError) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"TOSSERLOCK FLOCK /x\r\n",
       "Unknown lock form (BUSY or FCNTL) in HALVEK.CFG: TOSSERLOCK FLOCK /x"},
      {"TOSSERLOCK /etc/ftn/crashmail.prefs.busy\r\n",
       "Unknown lock form (BUSY or FCNTL) in HALVEK.CFG: "
       "TOSSERLOCK /etc/ftn/crashmail.prefs.busy"},
      {"TOSSERLOCK BUSY\r\n", "No lock path in HALVEK.CFG: TOSSERLOCK BUSY"},
      {"TOSSERLOCK FCNTL \r\n", "No lock path in HALVEK.CFG: TOSSERLOCK FCNTL"},
      {"TOSSERWAIT 1.5\r\n",
       "Not a whole number of seconds (0 to 86400) in HALVEK.CFG: TOSSERWAIT 1.5"},
      {"TOSSERWAIT -1\r\n",
       "Not a whole number of seconds (0 to 86400) in HALVEK.CFG: TOSSERWAIT -1"},
      {"TOSSERWAIT 86401\r\n",
       "Not a whole number of seconds (0 to 86400) in HALVEK.CFG: TOSSERWAIT 86401"},
      {"TOSSERWAIT soon\r\n",
       "Not a whole number of seconds (0 to 86400) in HALVEK.CFG: TOSSERWAIT soon"},
      {"charset klingon\r\n", "Unknown charset in HALVEK.CFG: charset klingon"},
      {"NETDIR /a\r\nTOSSERWAIT x\r\nCHARSET none\r\nNETDIR /b\r\n",
       "Not a whole number of seconds (0 to 86400) in HALVEK.CFG: TOSSERWAIT x"},
  };
  for (const Case& c : cases) {
    std::vector<size_t> passedOver;
    const PassedOverFn collect = [&](size_t number, std::string_view) {
      passedOver.push_back(number);
    };
    const ParsedConfiguration parsed =
        ParseConfiguration(std::string(c.text) + "MAINAKA 2:240/5\r\nODD\r\n", &collect);
    EXPECT_EQ(parsed.error, c.error) << c.text;
    EXPECT_EQ(parsed.config.own.mainAka, "") << c.text;
    EXPECT_EQ(passedOver, std::vector<size_t>{}) << c.text;
  }
  EXPECT_EQ(ParseConfiguration("NETDIR /a\r\nTOSSERWAIT x\r\nNETDIR /b\r\n").config.netDir, "/a");
}

// Reading HALVEK.CFG reports an entry in error as a configuration error.
TEST(ConfigTest, AnEntryInErrorIsAConfigurationError) {
  testing::MemoryEnv env;
  env.PutFile("/home/HALVEK.CFG", "NETDIR /net\r\nTOSSERLOCK FLOCK /x\r\n");
  testing::FixedClock clock;
  testing::RecordingConsole console;
  halvek::Run run(env, console, clock, kProfile32);
  run.home.configDir = run.home.stateDir = "/home/";
  EXPECT_EQ(ReadConfiguration(run).status(), kExitConfig);
  EXPECT_NE(console.screen.find("   Error: Unknown lock form (BUSY or FCNTL) in HALVEK.CFG: "
                                "TOSSERLOCK FLOCK /x\n"),
            std::string::npos)
      << console.screen;
}

}  // namespace
}  // namespace halvek
