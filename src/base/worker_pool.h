#pragma once

#include <exception>
#include <functional>
#include <utility>

namespace zentoria::base {

// Runs blocking work on a pool that grows whenever every worker is busy, so a long task never
// queues others behind it; idle workers end after a while.
void run_blocking(std::function<void()> task);

// One console line for what escaped a thread body; never throws.
void report_uncaught(const char* what, const char* detail) noexcept;

// Runs a thread body so that what it throws (an allocation that failed, say) ends that work with a
// console line instead of the whole program: nothing catches above a detached thread.
template <class F>
void run_caught(const char* what, F&& body) noexcept {
  try {
    std::forward<F>(body)();
  } catch (const std::exception& e) {
    report_uncaught(what, e.what());
  } catch (...) {
    report_uncaught(what, "exception inconnue");
  }
}

}  // namespace zentoria::base
