// The address fields of the route file's entries and MAINAKA.
#include "route/route_file.h"

#include <gtest/gtest.h>

#include <utility>

namespace halvek {
namespace {

TEST(RouteFileTest, CheckAddressField) {
  const std::pair<const char*, bool> cases[] = {
      {"a@2:240/5", true},    {"a@2:240/5.7", true}, {"a@2:240/5.", true},
      {"a@2:240/5.*", true},  {"a@*:*/*.*", true},   {"*", true},
      {"a@*", true},          {"  a@1:2/3  ", true}, {"a@65535:65535/65535.65535", true},
      {"a@2:240/", false},    {"a@:240/5", false},   {"a@2:/5", false},
      {"a@2:240/5.x", false}, {"a@2:240/.5", false}, {"a@2:240/5.7.1", false},
      {"a@b@2:240/5", false}, {"a@2:240/5*", false}, {"a@**:1/1", false},
      {"a@99999:1/1", false}, {"a@x", false},        {"a@", false},
  };
  for (const auto& [field, valid] : cases) EXPECT_EQ(CheckAddressField(field), valid) << field;
}

// MAINAKA: one system, written as a node names its own address.
TEST(RouteFileTest, IsSystemAddress) {
  const std::pair<const char*, bool> cases[] = {
      {"2:240/5", true},
      {"2:240/5.7", true},
      {"2:240/5@fidonet", true},
      {"21:1/100.0@fsxnet", true},
      {"1:0/0", true},
      {"65535:65535/65535.65535", true},
      {"", false},
      {"2:240", false},
      {"fido", false},
      {"0:240/5", false},
      {"2:240/5.", false},
      {"2:240/5@", false},
      {"2:240/5@a@b", false},
      {"2:*/5", false},
      {"*", false},
      {" 2:240/5", false},
      {"2:240/5 @fidonet", false},
      {"2:240/5	", false},
      {"65536:1/1", false},
      {"2:240/5.65536", false},
      {"Sysop@2:240/5", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(IsSystemAddress(text), valid) << text;
}

}  // namespace
}  // namespace halvek
