// The keyword a mistyped word resembles.
#include "text/keyword.h"

#include <gtest/gtest.h>

#include <string_view>

namespace halvek {
namespace {

TEST(KeywordTest, ResembledKeyword) {
  constexpr std::string_view kKeywords[] = {"TODO", "IN",  "OUT",  "FLAGS",
                                            "CC",   "CC2", "KILL", "LOGFILE"};
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"FLAG", "FLAGS"},        {"flag", "FLAGS"},  {"FLAGSS", "FLAGS"}, {"KIL", "KILL"},
      {"LOGFIEL", "LOGFILE"},   {"kill", "KILL"},   {"CC3", "CC"},       {"CC", "CC"},
      {"LOGFILE=x", "LOGFILE"}, {"LOG", "LOGFILE"}, {"X", ""},           {"ZZ", ""},
      {"Sysop@*", ""},          {"", ""},
  };
  for (const auto& [word, keyword] : cases)
    EXPECT_EQ(ResembledKeyword(word, kKeywords), keyword) << word;
}

}  // namespace
}  // namespace halvek
