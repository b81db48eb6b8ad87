#pragma once

#include <functional>

namespace zentoria::shell {

// Records the calling thread as the main (GTK) thread.
void mark_main_thread();
bool on_main_thread();

// Runs `fn` on the main thread: at once when called there, else from the default main context.
void post_to_main(std::function<void()> fn);

// Runs `fn` on the main thread from an idle source, after the current callback.
void post_later(std::function<void()> fn);

}  // namespace zentoria::shell
