/*
 * Checks when an exit request goes through: at once when quitting or without a job, otherwise only
 * after more than 30 s of silence from the interface.
 */
#include "app/run.h"

#include <gtest/gtest.h>

using zentoria::app::exit_proceeds;

TEST(RunEvent, ExitRequestWithoutCode) {
  constexpr std::uint64_t kNow = 1'000'000;
  struct Case {
    const char* name;
    bool quitting, job;
    std::uint64_t last_alive, alive_since;
    bool proceeds;
  };
  // Silence runs from the later time, so 100 s and 10 s give 10 s and the exit waits. Two zeros
  // mean no count has begun.
  const Case cases[] = {
      {"no job", false, false, 0, 0, true},
      {"quitting with a job", true, true, kNow, kNow, true},
      {"job, heartbeat 30 s old", false, true, kNow - 30, 0, false},
      {"job, heartbeat 31 s old", false, true, kNow - 31, 0, true},
      {"job, both times 0", false, true, 0, 0, false},
      {"job, silence count newer than heartbeat", false, true, kNow - 100, kNow - 10, false},
      {"job, silence count 31 s old", false, true, 0, kNow - 31, true},
      {"job, heartbeat in the future", false, true, kNow + 50, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exit_proceeds(c.quitting, c.job, c.last_alive, c.alive_since, kNow), c.proceeds);
  }
}
