// The live.log tail that reports carry: characters, not bytes.
#include <gtest/gtest.h>

#include <fstream>

#include "base/text.h"
#include "gateway_standin.h"
#include "live/live_log.h"

namespace fs = std::filesystem;
using namespace zentoria;

namespace {

// Joins n copies of a whole piece, so n counts characters even when the piece takes several bytes.
std::string repeat(const std::string& piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// The limit is 4000 characters. With one x and 4001 four-byte emojis, the x and the first emoji
// are dropped. An invalid byte counts as one character and comes back as U+FFFD.
TEST(LiveLogTail, KeepsTheLastCharactersWhateverTheirWidth) {
  struct Case {
    const char* name;
    std::string text;
    std::string tail;
  } cases[] = {
      {"short", "une ligne\n", "une ligne\n"},
      {"ascii", repeat("a", 3000) + repeat("b", 4000), repeat("b", 4000)},
      {"two bytes", repeat("é", 5000), repeat("é", 4000)},
      {"four bytes", "x" + repeat("😀", 4001), repeat("😀", 4000)},
      {"invalid bytes count as one", "\xff" + repeat("z", 3999), "\xEF\xBF\xBD" + repeat("z", 3999)},
  };
  test::TempDir dir;
  fs::create_directories(dir.path() / "logs");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary stream closes at the end of this statement, so the text is on file before the
    // tail is read.
    std::ofstream(live::live_log_path(dir.path()), std::ios::binary | std::ios::trunc) << c.text;
    const std::string tail = live::live_log_tail(dir.path());
    EXPECT_EQ(tail, c.tail);
    EXPECT_TRUE(base::valid_utf8(tail));
  }
  fs::remove(live::live_log_path(dir.path()));
  // A missing log gives an empty tail, not an error.
  EXPECT_EQ(live::live_log_tail(dir.path()), "");
}

}  // namespace
