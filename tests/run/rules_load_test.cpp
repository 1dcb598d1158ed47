// ROUTE.BIN: when it is loaded and when the route file is compiled again,
// what a loading run gets, and the time arithmetic of the compiled table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/file_helpers.h"
#include "route/route_file.h"
#include "run/driver.h"
#include "run/route_fixture.h"

namespace halvek::testing {
namespace {

using inproc::InProcessRun;

const char kRoute[] =
    "TODO KIOFC\r\n"
    "LOGFILE ROUTE.LOG\r\n"
    "IN Sysop@2:240/5 Point&Seven@2:240/5.7\r\n"
    "OUT Point&Seven@2:240/5.7 *@* Point Seven\r\n"
    "FLAGS *@* *@1:*/*.* +C -h\r\n"
    "CC *@* Sysop@2:240/5 Archive@2:240/5.1\r\n"
    "KILL *@* Robot@*\r\n";

// The rules a run holds, to compare two runs: the counts and log settings,
// every rule of every table, the TODO order.
struct HeldRules {
  RouteHeader header;
  RuleTableList records;
  std::string todo;
  bool operator==(const HeldRules&) const = default;
};
HeldRules Rules(const Run& run) { return {run.tables.header, run.tables.records, run.todo}; }

// The modification time of a file of the program directory.
FileTime Time(InProcessRun& r, const std::string& name) {
  FileInfo info;
  EXPECT_EQ(Stat(r.env, r.dir + name, &info), 0);
  return info.mtime;
}

TEST(RouteTablesTest, CompileThenLoadGivesTheSameRules) {
  InProcessRun first;
  first.WriteRoute(kRoute);
  ASSERT_EQ(first.Load(), std::nullopt);
  HeldRules compiled = Rules(first.run);
  std::string bin = first.Bin();

  // A route file that changed without a newer time stamp is not read again:
  // the next run loads ROUTE.BIN, TODO included.
  first.WriteRoute("KILL *@* *@*\r\n");
  first.SetTime("ROUTE.HV", 1000000000);
  first.run.tables = RouteTables{};
  ASSERT_EQ(first.Load(), std::nullopt);
  EXPECT_EQ(Rules(first.run), compiled);
  EXPECT_EQ(first.run.todo, "KIOFC");
  EXPECT_EQ(first.Bin(), bin);
  EXPECT_EQ(first.Console(), "");
}

TEST(RouteTablesTest, EqualTimesLoadANewerRouteFileCompiles) {
  InProcessRun r;
  r.WriteRoute(kRoute);
  ASSERT_EQ(r.Load(), std::nullopt);
  r.WriteRoute("KILL *@* *@*\r\n");

  // Equal times, to the nanosecond: loaded.
  r.SetTime("ROUTE.BIN", 1700000000, 500);
  r.SetTime("ROUTE.HV", 1700000000, 500);
  ASSERT_EQ(r.Load(), std::nullopt);
  EXPECT_EQ(r.run.tables.rules<InRule>().size(), 1u);

  // One nanosecond newer: compiled, and ROUTE.BIN rewritten with a newer time.
  r.SetTime("ROUTE.HV", 1700000000, 501);
  ASSERT_EQ(r.Load(), std::nullopt);
  EXPECT_EQ(r.run.tables.rules<InRule>().size(), 0u);
  EXPECT_EQ(r.run.tables.rules<KillRule>().size(), 1u);
  EXPECT_EQ(r.run.todo, "IOFCK");
  EXPECT_FALSE(r.run.tables.logEnabled());
  EXPECT_EQ(r.Bin().size(), 267u + 98);
  EXPECT_GT(Time(r, "ROUTE.BIN"), Time(r, "ROUTE.HV"));
  // A compiled table is written under a temporary name: nothing else is left.
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(r.dir)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 3u);  // ROUTE.HV, ROUTE.BIN, HVBUSY.1
}

TEST(RouteTablesTest, RouteFileInTheFutureCompilesEveryRun) {
  InProcessRun r;
  r.WriteRoute("KILL *@* *@*\r\n");
  r.SetTime("ROUTE.HV", 4000000000);
  ASSERT_EQ(r.Load(), std::nullopt);
  WriteFile(r.dir + "ROUTE.BIN", std::string(267, '\0'));  // would load as no rules
  ASSERT_EQ(r.Load(), std::nullopt);
  EXPECT_EQ(r.run.tables.rules<KillRule>().size(), 1u);
}

TEST(RouteTablesTest, FilesFoundWhateverTheCaseOfTheirNames) {
  InProcessRun r;
  WriteFile(r.dir + "route.hv", "KILL *@* *@*\r\n");
  ASSERT_EQ(r.Load(), std::nullopt);
  EXPECT_EQ(r.run.tables.rules<KillRule>().size(), 1u);
  std::filesystem::rename(r.dir + "ROUTE.BIN", r.dir + "Route.Bin");
  WriteFile(r.dir + "route.hv", "garbage that would give no rules\r\n");
  r.SetTime("route.hv", 1000000000);
  r.run.tables = RouteTables{};
  ASSERT_EQ(r.Load(), std::nullopt);
  EXPECT_EQ(r.run.tables.rules<KillRule>().size(), 1u);  // loaded from Route.Bin

  // A compile replaces the file of that name rather than adding a second one.
  r.SetTime("route.hv", 4000000000);
  ASSERT_EQ(r.Load(), std::nullopt);
  EXPECT_EQ(r.run.tables.rules<KillRule>().size(), 0u);
  EXPECT_FALSE(Exists(r.dir + "ROUTE.BIN"));
  EXPECT_EQ(ReadFile(r.dir + "Route.Bin").size(), 267u);
}

TEST(RouteTablesTest, MissingRouteFile) {
  for (bool withBin : {false, true}) {
    SCOPED_TRACE(withBin ? "ROUTE.BIN present" : "no ROUTE.BIN");
    InProcessRun r(kProfile16);
    if (withBin) WriteFile(r.dir + "ROUTE.BIN", std::string(267, '\0'));
    EXPECT_EQ(r.Load(), kExitConfig);
    EXPECT_EQ(r.Console(), "   Error: Could not open " + r.dir + "ROUTE.HV.\n");
    EXPECT_FALSE(Exists(r.dir + kBusyMarkerName));
    if (withBin) {
      EXPECT_EQ(r.Bin(), std::string(267, '\0'));
    }
  }
}

// A ROUTE.HV or ROUTE.BIN that is there but cannot be read (EIO) is a fatal
// I/O error of the run, with its error number as exit status: neither is
// taken for a missing route file, nor ROUTE.BIN for a damaged one compiled
// again. One that cannot be opened (no permission) is as HALVEK.CFG's: a
// route file that cannot be opened, a ROUTE.BIN compiled again.
TEST(RouteTablesTest, ReadErrorOfTheRulesIsFatalAndNoMissingFile) {
  struct Case {
    const char* what;
    bool withBin;          // an up-to-date ROUTE.BIN is there
    const char* failRead;  // the file whose reading fails
    const char* failStat;  // the file whose status cannot be taken
    int error;
    std::optional<int> status;
    const char* fatal;  // what failed on the file, as the fatal error says; null: none
  } cases[] = {
      {"ROUTE.BIN unreadable", true, "ROUTE.BIN", "", EIO, EIO, "reading"},
      {"ROUTE.HV unreadable", false, "ROUTE.HV", "", EIO, EIO, "reading"},
      {"ROUTE.HV not to be looked at", true, "", "ROUTE.HV", EIO, EIO, "looking at"},
      {"ROUTE.HV without permission", false, "ROUTE.HV", "", EACCES, kExitConfig, nullptr},
      {"ROUTE.BIN without permission", true, "ROUTE.BIN", "", EACCES, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InProcessRun r;
    r.WriteRoute(kRoute);
    if (c.withBin) {
      ASSERT_EQ(r.Load(), std::nullopt);
      r.SetTime("ROUTE.HV", 1000000000);  // older: ROUTE.BIN is read
    }
    const std::string bin = c.withBin ? r.Bin() : "";
    r.env.failRead = c.failRead;
    r.env.failStat = c.failStat;
    r.env.error = c.error;
    r.run.tables = RouteTables{};
    StderrCapture capture;
    EXPECT_EQ(r.Load(), c.status);
    const std::string standardError = capture.Finish();
    if (c.fatal != nullptr) {
      // The log is not known yet: the rules name it. The program's name in
      // front is that of the last RunProgram in this process.
      EXPECT_TRUE(standardError.ends_with(": fatal I/O error 5 (Input/output error) while " +
                                          std::string(c.fatal) + " " + r.dir + c.failRead +
                                          c.failStat + "\n"))
          << standardError;
      EXPECT_EQ(std::count(standardError.begin(), standardError.end(), '\n'), 1);
      EXPECT_EQ(r.Console(), "");
      EXPECT_TRUE(Exists(r.dir + kBusyMarkerName));  // left, as after every fatal error
    } else if (c.status == kExitConfig) {
      EXPECT_EQ(r.Console(), "   Error: Could not open " + r.dir + "ROUTE.HV.\n");
    } else {
      EXPECT_EQ(r.run.tables.rules<InRule>().size(), 1u);  // compiled again
    }
    if (c.withBin && c.status != std::nullopt) {
      EXPECT_EQ(r.Bin(), bin);
    }
  }
}

TEST(RouteTablesTest, DamagedRouteBinIsCompiledAgainSilently) {
  InProcessRun r;
  r.WriteRoute(kRoute);
  ASSERT_EQ(r.Load(), std::nullopt);
  const std::string bin = r.Bin();
  const size_t records = bin.size() - 260;  // the TODO block follows the records
  const HeldRules rules = Rules(r.run);

  auto withByte = [&bin](size_t at, char c) {
    std::string b = bin;
    b[at] = c;
    return b;
  };
  const std::pair<const char*, std::string> damaged[] = {
      {"empty", ""},
      {"shorter than its header", bin.substr(0, 200)},
      {"shorter than its counts", bin.substr(0, records - 1)},
      {"a byte too many", bin + "x"},
      {"a count above 2000",
       [&] {
         // 2001 whole IN records and the TODO block: only the count is wrong.
         std::string b = withByte(0, '\xD1');
         b[1] = '\x07';
         std::string more;
         for (int i = 0; i < 2000; ++i) more += bin.substr(267, 98);
         return b.substr(0, 267) + more + b.substr(267);
       }()},
      {"a name longer than its field", withByte(267, 41)},
      {"a TODO block without its tag", withByte(records, 'X')},
      {"a TODO block with a letter that is no rule kind", withByte(records + 5, 'i')},
      {"an empty TODO block", withByte(records + 4, 0)},
  };
  for (const auto& [what, bytes] : damaged) {
    SCOPED_TRACE(what);
    WriteFile(r.dir + "ROUTE.BIN", bytes);
    r.SetTime("ROUTE.HV", 1000000000);  // older: ROUTE.BIN is tried first
    r.run.tables = RouteTables{};
    ASSERT_EQ(r.Load(), std::nullopt);
    EXPECT_TRUE(Rules(r.run) == rules);
    EXPECT_TRUE(r.Bin() == bin);
  }
  EXPECT_EQ(r.Console(), "");
}

TEST(RouteTablesTest, PlainLayoutOfAnotherWriterLoads) {
  // A compiled table without a TODO block, as any writer of the plain layout
  // makes it: loaded, and the default order stays.
  InProcessRun r;
  r.WriteRoute("KILL *@* *@*\r\n");
  ASSERT_EQ(r.Load(), std::nullopt);
  std::string bin = r.Bin();
  ASSERT_EQ(bin.size(), 267u + 98);
  r.WriteRoute("TODO K\r\n");
  r.SetTime("ROUTE.HV", 1000000000);
  ASSERT_EQ(r.Load(), std::nullopt);
  EXPECT_EQ(r.run.todo, "IOFCK");
  EXPECT_EQ(r.run.tables.rules<KillRule>().size(), 1u);
}

// A log path longer than the header's field lives on whole in the LOGP
// block; a damaged block makes the run compile the route file again.
TEST(RouteTablesTest, LongLogPathGoesThroughRouteBinWhole) {
  InProcessRun r;
  const std::string path = r.dir + std::string(300, 'p') + "/" + std::string(200, 'q') + ".log";
  r.WriteRoute("LOGFILE " + path + "\r\nKILL *@* *@*\r\n");
  ASSERT_EQ(r.Load(), std::nullopt);
  EXPECT_EQ(r.run.tables.logPath(), path);
  const std::string bin = r.Bin();
  ASSERT_EQ(bin.size(), 267u + 98 + 8 + path.size());
  EXPECT_EQ(bin.substr(267 + 98, 4), "LOGP");

  r.WriteRoute("KILL *@* *@*\r\n");
  r.SetTime("ROUTE.HV", 1000000000);
  r.run.tables = RouteTables{};
  ASSERT_EQ(r.Load(), std::nullopt);
  EXPECT_EQ(r.run.tables.logPath(), path);
  EXPECT_EQ(r.run.tables.rules<KillRule>().size(), 1u);

  // Damaged: compiled again from the route file, which has no LOGFILE now.
  const size_t block = 267 + 98;
  std::string shortPath = bin;
  shortPath[block + 4] = 10;  // a length that is no long path
  std::string otherStart = bin;
  otherStart[block + 8] = 'X';  // not the path the header begins
  for (const std::string& bytes : {shortPath, otherStart, bin.substr(0, bin.size() - 1)}) {
    WriteFile(r.dir + "ROUTE.BIN", bytes);
    r.SetTime("ROUTE.HV", 1000000000);
    r.run.tables = RouteTables{};
    ASSERT_EQ(r.Load(), std::nullopt);
    EXPECT_EQ(r.run.tables.logPath(), "");
    EXPECT_EQ(r.Bin().size(), 267u + 98);
  }
}

// Every block behind the records at once, in their order TODO, LOGP, UTF8:
// a loading run gets the rules, the order, the long path and the names back.
TEST(RouteTablesTest, AllBlocksBehindTheRecordsLoadTogether) {
  InProcessRun r;
  const std::string path = r.dir + std::string(300, 'p') + ".log";
  r.WriteRoute("TODO KIOFC\r\nLOGFILE " + path +
               "\r\nIN J\xC3\xBCrgen@* Point&Seven@2:240/5.7\r\n");
  ASSERT_EQ(r.Load(), std::nullopt);
  const HeldRules compiled = Rules(r.run);
  const std::string bin = r.Bin();
  const size_t records = 267 + 338;  // the header and a wide IN record
  ASSERT_EQ(bin.size(), records + 260 + 8 + path.size() + 45);
  EXPECT_EQ(bin.substr(records, 4), "TODO");
  EXPECT_EQ(bin.substr(records + 260, 4), "LOGP");
  EXPECT_EQ(bin.substr(bin.size() - 45, 10), "WIDE\x05UTF-8");

  r.WriteRoute("KILL *@* *@*\r\n");
  r.SetTime("ROUTE.HV", 1000000000);
  r.run.tables = RouteTables{};
  r.run.todo = kDefaultTodo;
  ASSERT_EQ(r.Load(), std::nullopt);
  EXPECT_EQ(Rules(r.run), compiled);
  EXPECT_EQ(r.run.tables.logPath(), path);
  EXPECT_EQ(r.Bin(), bin);
}

// Names beyond ASCII: wide records under the mark "WIDE". A file that does
// not hold together in that layout is compiled again.
TEST(RouteTablesTest, DamagedWideRouteBinIsCompiledAgainSilently) {
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "Я";
  InProcessRun r;
  r.WriteRoute("KILL " + forty + "@* Sysop@*\r\n");
  ASSERT_EQ(r.Load(), std::nullopt);
  const std::string bin = r.Bin();
  ASSERT_EQ(bin.size(), 267u + 338 + 45);
  ASSERT_EQ(bin[267], 80);  // the name's length byte
  const HeldRules rules = Rules(r.run);

  auto withByte = [&bin](size_t at, char c) {
    std::string b = bin;
    b[at] = c;
    return b;
  };
  std::string ascii = bin;
  ascii.replace(268, 80, std::string(80, 'x'));
  const std::pair<const char*, std::string> damaged[] = {
      {"without the mark", bin.substr(0, bin.size() - 45)},
      {"records of the plain layout under the mark",
       bin.substr(0, 267 + 98) + bin.substr(bin.size() - 45)},
      {"a name longer than its field", withByte(267, '\xA1')},
      {"a name of 41 characters", withByte(267, 81)},
      {"a name that is not UTF-8", withByte(268, '\xFF')},
      {"ASCII names only under the mark", ascii},
      {"the mark of a charset the node does not use", withByte(bin.size() - 40, 'X')},
  };
  for (const auto& [what, bytes] : damaged) {
    SCOPED_TRACE(what);
    WriteFile(r.dir + "ROUTE.BIN", bytes);
    r.SetTime("ROUTE.HV", 1000000000);  // older: ROUTE.BIN is tried first
    r.run.tables = RouteTables{};
    ASSERT_EQ(r.Load(), std::nullopt);
    EXPECT_TRUE(Rules(r.run) == rules);
    EXPECT_TRUE(r.Bin() == bin);
  }
  EXPECT_EQ(r.Console(), "");
}

TEST(RouteTablesTest, RouteBinThatCannotBeWrittenWarnsAndTheRunGoesOn) {
  InProcessRun r;
  r.WriteRoute("TODO K\r\nKILL *@* *@*\r\n");
  r.env.failReplace = true;
  ASSERT_EQ(r.Load(), std::nullopt);
  EXPECT_EQ(r.Console(), "   Warning: Could not write ROUTE.BIN\n");
  EXPECT_EQ(r.run.tables.rules<KillRule>().size(), 1u);
  EXPECT_EQ(r.run.todo, "K");
  EXPECT_FALSE(Exists(r.dir + "ROUTE.BIN"));
  EXPECT_TRUE(Exists(r.dir + kBusyMarkerName));
}

TEST(RouteTablesTest, FreeRouteTablesKeepsTheCounts) {
  InProcessRun r;
  r.WriteRoute(kRoute);
  ASSERT_EQ(r.Load(), std::nullopt);
  FreeRouteTables(r.run.tables);
  EXPECT_TRUE(r.run.tables.rules<InRule>().empty());
  EXPECT_TRUE(r.run.tables.rules<CcRule>().empty());
  EXPECT_EQ(+r.run.tables.header.count<InRule>(), 1);
  EXPECT_EQ(+r.run.tables.header.count<CcRule>(), 1);
}

}  // namespace
}  // namespace halvek::testing
