// Every saved input of the fuzz targets (the seeds in fuzz/corpus and the
// inputs that once found a fault, fuzz/regressions) through the targets'
// checks, in every build of the test suite, sanitizers included.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "msg/message.h"
#include "support/fuzz_targets.h"
#include "support/node.h"

namespace halvek::testing {
namespace {

namespace fs = std::filesystem;

using Target = std::string (*)(const uint8_t*, size_t);

struct SavedInputs {
  const char* name;
  Target target;
};

class FuzzCorpusTest : public ::testing::TestWithParam<SavedInputs> {};

TEST_P(FuzzCorpusTest, EverySavedInputPassesTheChecks) {
  const SavedInputs& inputs = GetParam();
  int count = 0;
  for (const char* kind : {"corpus", "regressions"}) {
    fs::path dir = fs::path(HALVEK_SOURCE_DIR) / "fuzz" / kind / inputs.name;
    if (!fs::is_directory(dir)) continue;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      std::string bytes = ReadFile(e.path().string());
      EXPECT_EQ(inputs.target(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "")
          << e.path();
      ++count;
    }
  }
  EXPECT_GT(count, 0) << "no saved inputs for " << inputs.name;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzCorpusTest,
                         ::testing::Values(SavedInputs{"message", fuzz::Message},
                                           SavedInputs{"route_file", fuzz::RouteFile},
                                           SavedInputs{"route_bin", fuzz::RouteBin},
                                           SavedInputs{"config", fuzz::Config},
                                           SavedInputs{"jam", fuzz::JamBase}),
                         [](const ::testing::TestParamInfo<SavedInputs>& info) {
                           return std::string(info.param.name);
                         });

// The message target on sizes the fuzzer rarely builds: around the old
// 64000-byte limit, around the size the buffers start at (the file filling
// the read buffer exactly, and one byte more), a text ended by a NUL there,
// a long one, and one past 16 MiB (too long: left alone).
TEST(FuzzLimitsTest, MessageTargetAtTheSizeLimits) {
  std::string header(190, '\0');
  header.replace(0, 8, "John Doe");
  header.replace(36, 5, "Sysop");
  for (const std::string& text :
       {std::string(64000, 'a'), std::string(64001, 'a'), std::string(69810, 'a'),
        std::string(63999, 'a') + '\0' + std::string(5000, 'b'),
        "\x01INTL 2:240/5 2:240/7\r" + std::string(63970, 'c'),
        std::string(kTextBufferStart - 190, 'd'), std::string(kTextBufferStart - 189, 'd'),
        std::string(kTextBufferStart - 191, 'e') + '\0' + std::string(9000, 'f'),
        std::string(kTextBufferStart, 'g'), std::string(300000, 'h'),
        std::string(kMaxText + 1, 'i')}) {
    std::string bytes = header + text;
    EXPECT_EQ(fuzz::Message(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "")
        << text.size() << " text bytes";
  }
}

}  // namespace
}  // namespace halvek::testing
