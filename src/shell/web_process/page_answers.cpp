// Loaded by the web engine into the main view's web process. A large command answer comes from the
// core as a sealed memory file, read here straight into a byte array of the page: one copy, instead
// of a fetch that crosses the processes 8 KiB at a time. Event batches come here as JSON text, and
// reach the page parsed, without a script made and compiled for each.

#include <webkit2/webkit-web-extension.h>

#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "../bridge_marks.h"

#ifdef ZENTORIA_AUTOMATION
#include <JavaScriptCore/JavaScript.h>
#include <malloc.h>

// The engine's own collection and heap figures, exported by its library though not in its headers.
extern "C" {
JS_EXPORT void JSSynchronousGarbageCollectForDebugging(JSContextRef ctx);
JS_EXPORT JSObjectRef JSGetMemoryUsageStatistics(JSContextRef ctx);
}
namespace WTF {
void releaseFastMallocFreeMemory();
}
#endif

namespace {

constexpr const char* kPageOrigin = "zentoria://localhost/";
constexpr const char* kAnswerPrefix = "zentoria-answer:";
// What the shell script defines to take an answer, and the mark that says answers may come here.
constexpr const char* kDeliverName = "__zentoriaShellAnswer";
constexpr const char* kReadyName = "__zentoriaShellAnswersPushed";
constexpr const char* kEventsMessage = "zentoria-events";
constexpr const char* kEventsName = "__zentoriaShellEvents";
#ifdef ZENTORIA_AUTOMATION
constexpr const char* kCollectName = "__zentoriaCollect";
constexpr const char* kMonoName = "__zentoriaMono";
#endif

using zentoria::shell::bridge_mark;

bool ours(const char* uri) { return uri && g_str_has_prefix(uri, kPageOrigin); }

bool read_all(int fd, guint8* into, size_t size) {
  for (size_t done = 0; done < size;) {
    const ssize_t n = pread(fd, into + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The answer's bytes as a Uint8Array of the page, or nullptr.
JSCValue* read_answer(JSCContext* context, WebKitUserMessage* message) {
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!fds || g_unix_fd_list_get_length(fds) != 1) return nullptr;
  const int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) return nullptr;
  JSCValue* bytes = nullptr;
  struct stat st{};
  if (fstat(fd, &st) == 0 && st.st_size > 0) {
    bytes = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, static_cast<gsize>(st.st_size));
    gsize length = 0;
    auto* into = static_cast<guint8*>(jsc_value_typed_array_get_data(bytes, &length));
    if (!into || length != static_cast<gsize>(st.st_size) || !read_all(fd, into, length)) g_clear_object(&bytes);
  }
  close(fd);
  return bytes;
}

// A batch of events, the runs of one event's payloads as the core wrote them, to the shell script.
void deliver_events(JSCContext* context, WebKitUserMessage* message) {
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE_BYTESTRING)) return;
  JSCValue* deliver = jsc_context_get_value(context, kEventsName);
  if (jsc_value_is_function(deliver)) {
    JSCValue* batch = jsc_value_new_from_json(context, g_variant_get_bytestring(params));
    if (batch && jsc_value_is_array(batch)) {
      JSCValue* done = jsc_value_function_call(deliver, JSC_TYPE_VALUE, batch, G_TYPE_NONE);
      if (done) g_object_unref(done);
    } else {
      g_warning("event batch is not a JSON array");
      jsc_context_clear_exception(context);
    }
    if (batch) g_object_unref(batch);
  }
  g_object_unref(deliver);
}

gboolean on_user_message_cb(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  const bool events = g_strcmp0(name, kEventsMessage) == 0;
  if (!events && !g_str_has_prefix(name, kAnswerPrefix)) return FALSE;
  // Marked deprecated with no replacement yet; still the way to the page's own frame.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
#pragma GCC diagnostic pop
  if (!ours(webkit_frame_get_uri(frame))) return TRUE;
  JSCContext* context = webkit_frame_get_js_context(frame);
  if (events) {
    deliver_events(context, message);
    g_object_unref(context);
    return TRUE;
  }
  bridge_mark("page", "arrived");
  JSCValue* deliver = jsc_context_get_value(context, kDeliverName);
  if (jsc_value_is_function(deliver)) {
    // Null when it cannot be read, so the call fails at once instead of waiting.
    JSCValue* bytes = read_answer(context, message);
    bridge_mark("page", "read");
    if (!bytes) bytes = jsc_value_new_null(context);
    JSCValue* done = jsc_value_function_call(deliver, G_TYPE_STRING, name + std::strlen(kAnswerPrefix), JSC_TYPE_VALUE,
                                             bytes, G_TYPE_NONE);
    if (done) g_object_unref(done);
    g_object_unref(bytes);
    bridge_mark("page", "delivered");
  }
  g_object_unref(deliver);
  g_object_unref(context);
  return TRUE;
}

#ifdef ZENTORIA_AUTOMATION
// Test builds only: the memory benches read what a page keeps, not the garbage the engine has yet
// to collect, nor freed memory the allocator has yet to give back. `__zentoriaCollect(done)` runs a
// full collection, returns the freed pages and calls `done` with the heap's figures. It runs from
// the main loop, outside any script: a collection from inside a call scans that call's stack,
// where slots left from earlier deep calls still point at objects long dropped.
struct Collect {
  JSGlobalContextRef ctx;
  JSObjectRef done;
};

gboolean collect_idle(gpointer data) {
  auto* job = static_cast<Collect*>(data);
  JSSynchronousGarbageCollectForDebugging(job->ctx);
  WTF::releaseFastMallocFreeMemory();
  malloc_trim(0);
  JSValueRef figures = JSGetMemoryUsageStatistics(job->ctx);
  JSObjectCallAsFunction(job->ctx, job->done, nullptr, 1, &figures, nullptr);
  JSValueUnprotect(job->ctx, job->done);
  JSGlobalContextRelease(job->ctx);
  delete job;
  return G_SOURCE_REMOVE;
}

JSValueRef collect_soon(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*) {
  if (argc < 1 || !JSValueIsObject(ctx, argv[0])) return JSValueMakeBoolean(ctx, false);
  JSObjectRef done = JSValueToObject(ctx, argv[0], nullptr);
  if (!done || !JSObjectIsFunction(ctx, done)) return JSValueMakeBoolean(ctx, false);
  JSValueProtect(ctx, done);
  g_idle_add(collect_idle, new Collect{JSGlobalContextRetain(JSContextGetGlobalContext(ctx)), done});
  return JSValueMakeBoolean(ctx, true);
}

// The clock of the bridge marks, for the page's own steps.
JSValueRef mono_now(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
  return JSValueMakeNumber(ctx, zentoria::shell::monotonic_ms());
}

void add_function(JSGlobalContextRef ctx, const char* name, JSObjectCallAsFunctionCallback callback) {
  JSStringRef js_name = JSStringCreateWithUTF8CString(name);
  JSObjectRef fn = JSObjectMakeFunctionWithCallback(ctx, js_name, callback);
  JSObjectSetProperty(ctx, JSContextGetGlobalObject(ctx), js_name, fn,
                      kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontEnum | kJSPropertyAttributeDontDelete, nullptr);
  JSStringRelease(js_name);
}

void add_test_hooks(WebKitFrame* frame) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  JSGlobalContextRef ctx = webkit_frame_get_javascript_global_context(frame);
#pragma GCC diagnostic pop
  add_function(ctx, kCollectName, collect_soon);
  add_function(ctx, kMonoName, mono_now);
}
#endif

void on_page_created_cb(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message_cb), nullptr);
}

// Each new document of the application page is told that answers may be pushed to it.
void on_window_object_cleared_cb(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame) || !ours(webkit_frame_get_uri(frame))) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* yes = jsc_value_new_boolean(context, TRUE);
  jsc_context_set_value(context, kReadyName, yes);
  g_object_unref(yes);
  g_object_unref(context);
#ifdef ZENTORIA_AUTOMATION
  if (world == webkit_script_world_get_default()) add_test_hooks(frame);
#endif
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created_cb), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared_cb),
                   nullptr);
}
