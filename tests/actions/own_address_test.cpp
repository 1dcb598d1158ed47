// Which of this system's addresses a message is marked with.
#include "actions/own_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvek {
namespace {

TEST(OwnAddressTest, TheAddressOfTheDestinationsNetwork) {
  // MAINAKA written after the first AKA: "first written" counts it there.
  const std::string main = "2:240/5";
  const std::vector<std::string> akas = {"21:1/100", "21:3/300.1", "2:250/7@fidonet", "39:1/1"};
  const size_t beforeMain = 1;
  const struct {
    uint16_t zone, net;
    const char* own;
  } cases[] = {
      {21, 1, "21:1/100"},          // zone and net
      {21, 3, "21:3/300.1"},        // the one in the same net, though written later
      {21, 9, "21:1/100"},          // no net: the first written in the zone
      {2, 250, "2:250/7@fidonet"},  // an AKA in MAINAKA's zone, its net
      {2, 999, "2:240/5"},          // MAINAKA is written before 2:250/7
      {39, 5, "39:1/1"},           {1, 1, "2:240/5"},  // no address in the zone
      {0, 1, "2:240/5"},                               // zone not known
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.zone) + ":" + std::to_string(c.net));
    EXPECT_EQ(OwnAddressFor(main, akas, beforeMain, c.zone, c.net), c.own);
  }
  // MAINAKA written after every AKA: an AKA of its zone comes first.
  EXPECT_EQ(OwnAddressFor(main, akas, akas.size(), 2, 999), "2:250/7@fidonet");
  // Without AKAs, always MAINAKA.
  EXPECT_EQ(OwnAddressFor(main, {}, 0, 21, 1), "2:240/5");
}

}  // namespace
}  // namespace halvek
