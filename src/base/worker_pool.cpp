/*
 * Runs queued tasks on detached threads that share one locked queue: run_blocking wakes a waiting
 * worker or starts a new one, and a worker leaves Pool::work after thirty seconds without a task.
 */
#include "base/worker_pool.h"

#include "base/log.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace zentoria::base {

namespace {

struct Pool {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::function<void()>> tasks;
  // Workers inside the wait, including those notified that have not yet taken their task.
  size_t idle = 0;

  void work() {
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle;
      bool woke = ready.wait_for(lock, std::chrono::seconds(30), [&] { return !tasks.empty(); });
      --idle;
      if (!woke) return;
      auto task = std::move(tasks.front());
      tasks.pop_front();
      lock.unlock();
      run_caught("tâche de fond", task);
      lock.lock();
    }
  }
};

Pool& pool() {
  static Pool* p = new Pool;  // never destroyed: detached workers may outlive static destruction
  return *p;
}

}  // namespace

void report_uncaught(const char* what, const char* detail) noexcept {
  try {
    console_line(std::string(what) + " arrêtée : " + detail);
  } catch (...) {
  }
}

void run_blocking(std::function<void()> task) {
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  p.tasks.push_back(std::move(task));
  // The queue already counts the new task: with one idle worker and two tasks queued, that worker
  // is spoken for, so a thread starts.
  if (p.idle >= p.tasks.size()) {
    p.ready.notify_one();
  } else {
    std::thread([&p] { p.work(); }).detach();
  }
}

}  // namespace zentoria::base
