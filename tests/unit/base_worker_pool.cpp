// Blocking work that throws ends that task only, not the program.
#include <gtest/gtest.h>

#include <future>
#include <new>

#include "base/worker_pool.h"

using namespace zentoria;

TEST(WorkerPool, ThrowingTasksLeaveTheProgramRunning) {
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    std::promise<void> thrown, later;
    // The first pass throws a standard exception and the second an int, which a handler for
    // std::exception alone would let through. The promise is set first, so the wait proves the
    // task started.
    base::run_blocking([&, i] {
      thrown.set_value();
      if (i == 0) throw std::bad_alloc();
      throw 7;
    });
    thrown.get_future().wait();
    base::run_blocking([&] { later.set_value(); });
    EXPECT_EQ(later.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }
}
