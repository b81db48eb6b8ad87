#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace zentoria::shell {

// Records the calling thread as the main (GTK) thread.
void mark_main_thread();
bool on_main_thread();

// Runs `fn` on the main thread: at once when called there, else from the default main context.
void post_to_main(std::function<void()> fn);

// Runs `fn` on the main thread from an idle source, after the current callback.
void post_later(std::function<void()> fn);

// A shared object that must die on the main thread (it holds GTK or web-engine objects) whoever
// drops it last: a worker letting go of the last reference hands the deletion to the main loop.
template <class T, class... Args>
std::shared_ptr<T> make_main_owned(Args&&... args) {
  return std::shared_ptr<T>(new T(std::forward<Args>(args)...), [](T* p) {
    if (on_main_thread())
      delete p;
    else
      post_to_main([p] { delete p; });
  });
}

}  // namespace zentoria::shell
