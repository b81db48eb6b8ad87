/*
 * Compares the calling thread with the one recorded by mark_main_thread to run work in place or
 * hand it to GLib's default context, where a heap copy of the function lives until free_cb deletes
 * it.
 */
#include "shell/main_thread.h"

#include <glib.h>

#include <atomic>
#include <thread>

namespace zentoria::shell {

namespace {

// Matches no running thread until mark_main_thread is called.
std::atomic<std::thread::id> g_main_id{};

gboolean run_cb(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_cb(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_main_thread() { g_main_id = std::this_thread::get_id(); }

bool on_main_thread() { return g_main_id.load() == std::this_thread::get_id(); }

void post_to_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_cb, new std::function<void()>(std::move(fn)), free_cb);
}

void post_later(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_cb, new std::function<void()>(std::move(fn)), free_cb);
}

}  // namespace zentoria::shell
