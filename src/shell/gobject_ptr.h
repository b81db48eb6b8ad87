/*
 * Gives GLib objects and allocations `unique_ptr` owners whose deleters call the matching release
 * function, so every return path frees them. The helper chosen must match who owns the reference:
 * one takes over the caller's, the other adds its own.
 */
#pragma once

#include <glib-object.h>

#include <memory>

namespace zentoria::shell {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a transfer-full reference.
template <typename T>
GPtr<T> adopt(T* p) {
  return GPtr<T>(p);
}
// Adds a reference to a borrowed object.
template <typename T>
GPtr<T> retain(T* p) {
  // This extra reference balances the deleter's unref, leaving the lender's count intact.
  if (p) g_object_ref(p);
  return GPtr<T>(p);
}

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GBytesUnref {
  void operator()(GBytes* p) const {
    if (p) g_bytes_unref(p);
  }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace zentoria::shell
