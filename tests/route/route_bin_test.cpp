// ROUTE.BIN on its own: what a write puts down, a read gives back, and what
// a read refuses, on a file system in memory.
#include "route/route_bin.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "route/route_file.h"
#include "support/memory_env.h"

namespace halvek {
namespace {

// Compiles `route` (ROUTE.HV in /home/) into `tables` and `todo`.
void Compile(testing::MemoryEnv& env, std::string_view route, RouteTables& tables,
             std::string& todo) {
  static const std::string home = "/home/";
  env.PutFile(home + "ROUTE.HV", route);
  todo = kDefaultTodo;
  const RouteSetup setup{env, home, home, *Charset::Find("CP437"), tables, todo, nullptr};
  ASSERT_EQ(CompileRouteFile(setup).kind, RouteError::kNone);
}

TEST(RouteBinTest, WhatIsWrittenReadsBackAndATodoNamingNoKindIsRefused) {
  struct Case {
    const char* route;
    const char* todoWritten;  // null: the TODO the route file gives
    bool reads;               // a later read takes the file
    const char* todoRead;     // the TODO after the read
  } cases[] = {
      {"KILL *@* Robot@*\r\nIN Sysop@* Point@2:240/5.7\r\n", nullptr, true, "IOFCK"},
      {"TODO KI\r\nIN Sysop@* M\xC3\xBCller@2:240/5.7\r\n", nullptr, true, "KI"},
      // A TODO block that names no rule kind, or none at all, makes the file
      // a damaged one: the route file is compiled again.
      {"KILL *@* Robot@*\r\n", "KZ", false, "IOFCK"},
      {"KILL *@* Robot@*\r\n", "", false, "IOFCK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    testing::MemoryEnv env;
    env.MakeDir("/home");
    RouteTables written;
    std::string todo;
    Compile(env, c.route, written, todo);
    if (c.todoWritten != nullptr) todo = c.todoWritten;
    ASSERT_EQ(WriteRouteBin(env, "/home/ROUTE.BIN", written, todo), 0);
    FileInfo info;
    ASSERT_EQ(env.Stat("/home/ROUTE.BIN", &info), 0);

    RouteTables read;
    std::string readTodo = kDefaultTodo;
    const Charset& cp437 = *Charset::Find("CP437");
    bool loaded = false;
    ASSERT_TRUE(
        ReadRouteBin(env, "/home/ROUTE.BIN", info.size, cp437, read, readTodo, &loaded).ok());
    EXPECT_EQ(loaded, c.reads);
    EXPECT_EQ(readTodo, c.todoRead);
    if (!c.reads) continue;
    EXPECT_EQ(read.unicodeNames, written.unicodeNames);
    read.ForEachTable([&]<typename Rule>(const std::vector<Rule>& table) {
      const std::vector<Rule>& original = written.rules<Rule>();
      ASSERT_EQ(table.size(), original.size());
      for (size_t i = 0; i < table.size(); ++i) EXPECT_TRUE(table[i] == original[i]) << i;
    });
  }
}

TEST(RouteBinTest, FailedWriteIsReturned) {
  testing::MemoryEnv env;
  env.MakeDir("/home");
  RouteTables tables;
  std::string todo;
  Compile(env, "KILL *@* Robot@*\r\n", tables, todo);
  EXPECT_NE(WriteRouteBin(env, "/nowhere/ROUTE.BIN", tables, todo), 0);
}

}  // namespace
}  // namespace halvek
