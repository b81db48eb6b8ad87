#include "shell/main_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace zentoria;

namespace {

// Notes on which thread it died.
struct Probe {
  explicit Probe(std::atomic<int>* where) : where(where) {}
  ~Probe() { where->store(shell::on_main_thread() ? 1 : 2); }
  std::atomic<int>* where;
};

void spin_until(const std::atomic<int>& value) {
  for (int i = 0; i < 2000 && value.load() == 0; ++i) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

// The answer path: the main loop runs the posted closure (dropping its copy) before the worker
// lets go of the last one.
TEST(MainOwned, LastReferenceDroppedOnAWorkerDiesOnTheMainThread) {
  shell::mark_main_thread();
  // Held as the running main loop holds it, so a worker's post waits for this thread.
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  std::atomic<int> where{0};
  auto probe = shell::make_main_owned<Probe>(&where);
  std::atomic<bool> posted_ran{false};
  shell::post_to_main([probe, &posted_ran] { posted_ran = true; });  // runs here, at once
  ASSERT_TRUE(posted_ran);
  std::thread worker([p = std::move(probe)]() mutable { p.reset(); });
  worker.join();
  EXPECT_EQ(where.load(), 0) << "deleted on the worker";
  spin_until(where);
  EXPECT_EQ(where.load(), 1);
  g_main_context_release(nullptr);
}

TEST(MainOwned, DroppedOnTheMainThreadDiesAtOnce) {
  shell::mark_main_thread();
  std::atomic<int> where{0};
  shell::make_main_owned<Probe>(&where).reset();
  EXPECT_EQ(where.load(), 1);
}
