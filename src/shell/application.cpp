/*
 * Runs the desktop window: a GTK application around one WebKit view, whose page reaches the core
 * through an injected script. `run_shell` builds the view and starts its load; the first command
 * line then builds the window and runs set-up. A page call enters at `on_script_message_cb`, goes
 * to the dispatch handler and is answered through a responder, apart from the reply when large.
 * Events are queued by `emit_json_text` under a mutex and sent in batches by `flush_events_cb`.
 * `g_impl` holds the shared state, and threads other than the main one reach the widgets through
 * `post_to_main`.
 */
#include "shell/application.h"

#include "base/child.h"
#include "base/log.h"
#include "base/user_dirs.h"
#include "shell/application_impl.h"
#include "shell/assets.h"
#include "shell/bridge_marks.h"
#include "shell/file_drop.h"
#include "shell/gobject_ptr.h"
#include "shell/large_answers.h"
#include "shell/local_file.h"
#include "shell/main_thread.h"
#include "shell/site_view.h"
#include "shell/window_state.h"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cassert>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace zentoria::shell {

namespace {

// The closing slash counts: this is used for prefix matches, and without it a host such as
// "localhost2" would pass too. The bare origin has no slash, so the places that accept it compare
// it separately.
constexpr const char* kPageOrigin = "zentoria://localhost/";
// The same name stands in the script's `messageHandlers.zentoria` and in the detail of the signal
// connected in `build_main_view`. Changed in one place alone, the page's calls no longer arrive.
constexpr const char* kHandlerName = "zentoria";

// The page API injected before any page script: commands, events and local-file addresses.
constexpr const char* kShellScript = R"JS((function () {
  'use strict';
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zentoria;
  var listeners = Object.create(null);
  // The last large answer of a few calls (command and arguments), with the tag the core gave it.
  var keptAnswers = new Map();
  // Large answers the web process hands over as bytes beside the reply, by token, or who waits for one.
  var pushedAnswers = new Map();
  var waitingAnswers = new Map();
  // Calls that asked for pushed answers and have yet to read their reply. Bytes come before their
  // reply and wait for it however many calls are under way; none can be claimed once none is.
  var repliesDue = 0;
  function replied() {
    if (--repliesDue === 0) pushedAnswers.clear();
  }
  // The tag of each large answer handed out: the same tag, the same text.
  var answerTags = new WeakMap();
  function tagged(envelope, tag) {
    if (typeof tag === 'string' && envelope && envelope.value && typeof envelope.value === 'object') answerTags.set(envelope.value, tag);
    return envelope;
  }
  function answerTag(value) {
    return value && typeof value === 'object' ? answerTags.get(value) || null : null;
  }
  function pushedAnswer(token) {
    if (pushedAnswers.has(token)) {
      var bytes = pushedAnswers.get(token);
      pushedAnswers.delete(token);
      return Promise.resolve(bytes);
    }
    return new Promise(function (resolve, reject) {
      var guard = setTimeout(function () {
        waitingAnswers.delete(token);
        reject('command answer lost');
      }, 60000);
      waitingAnswers.set(token, function (bytes) {
        clearTimeout(guard);
        resolve(bytes);
      });
    });
  }
  Object.defineProperty(window, '__zentoriaShellAnswer', {
    value: function (token, bytes) {
      var waiting = waitingAnswers.get(token);
      if (waiting) {
        waitingAnswers.delete(token);
        waiting(bytes);
        return;
      }
      if (repliesDue > 0) pushedAnswers.set(token, bytes);
    }
  });
  // Keeps a large answer's text under its tag, and parses it. An answer whose value is a list
  // keeps its length: a later change inside one item then comes with that item's text, parsed
  // alone into a fresh parse of the text kept, which is never joined with the change.
  function keep(message, tag, text) {
    keptAnswers.delete(message);
    var envelope = JSON.parse(text);
    var items = envelope && Array.isArray(envelope.value) ? envelope.value.length : -1;
    if (typeof tag === 'string') hold(message, tag, text, items);
    return tagged(envelope, tag);
  }
  // Items null: not yet counted (a text read ahead, never parsed), until it first is.
  function hold(message, tag, text, items) {
    keptAnswers.delete(message);
    keptAnswers.set(message, { tag: tag, text: text, items: items, changed: null, edits: [] });
    while (keptAnswers.size > 4) keptAnswers.delete(keptAnswers.keys().next().value);
  }
  // A new answer parsed from what is kept: the text, with the items changed since put in.
  function keptValue(kept) {
    var envelope = JSON.parse(kept.text);
    if (kept.items === null) kept.items = envelope && Array.isArray(envelope.value) ? envelope.value.length : -1;
    if (kept.changed) {
      kept.changed.forEach(function (text, index) { envelope.value[index] = JSON.parse(text); });
    }
    return tagged(envelope, kept.tag);
  }
  // The text with the changes since made, as one string (sliced from the kept text: no copy
  // until it is parsed).
  function keptText(kept) {
    var pieces = [kept.text];
    for (var i = 0; i < kept.edits.length; i++) {
      var at = kept.edits[i][0], cut = kept.edits[i][1], put = kept.edits[i][2];
      var next = [];
      var from = 0;
      var placed = false;
      for (var j = 0; j < pieces.length; j++) {
        var piece = pieces[j];
        var to = from + piece.length;
        if (to <= at) {
          next.push(piece);
        } else {
          if (from < at) next.push(piece.slice(0, at - from));
          if (!placed) next.push(put);
          placed = true;
          if (to > at + cut) next.push(from >= at + cut ? piece : piece.slice(at + cut - from));
        }
        from = to;
      }
      if (!placed) next.push(put);
      pieces = next;
    }
    return pieces.join('');
  }
  // Test builds time a call's steps for the window bench, when it asks (window.__zentoriaMarks).
  function mark(step, cmd) {
    var marks = window.__zentoriaMarks;
    if (marks && typeof window.__zentoriaMono === 'function') marks.push([window.__zentoriaMono(), step, cmd]);
  }
  function isLarge(answer) {
    return typeof answer.push === 'string' || typeof answer.ref === 'string';
  }
  // A large answer's text: handed to this page by its web process, or fetched from an address of
  // its own. Either way a text that does not come is the answer lost.
  function largeText(answer, cmd) {
    if (typeof answer.push === 'string') {
      return pushedAnswer(answer.push).then(function (bytes) {
        if (!bytes) throw 'command answer lost';
        mark('bytes', cmd);
        // Latin-1 when every character fits: decoded in a fraction of UTF-8's time.
        var text = new TextDecoder(answer.latin1 === true ? 'latin1' : 'utf-8').decode(bytes);
        mark('decoded', cmd);
        return text;
      });
    }
    // A fetch that fails outright (the window gone) is the answer lost, as a refused one is.
    return fetch('zentoria://localhost/__reply/' + answer.ref).then(function (res) {
      if (!res.ok) throw 'command answer lost';
      return res.text();
    }, function () {
      throw 'command answer lost';
    });
  }
  // Calls under way by message: a read ahead never doubles one.
  var asking = new Map();
  function asked(message, by) {
    var n = (asking.get(message) || 0) + by;
    if (n > 0) asking.set(message, n); else asking.delete(message);
  }
  // The read ahead under way ({message, done}), and the messages this page has read ahead.
  var ahead = null;
  var readAhead = new Set();
  function invoke(cmd, args) {
    if (!handler) return Promise.reject('bridge unavailable');
    var message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    // Joins a read ahead of this answer, then asks against the text it left: the answer may have
    // changed since it was read.
    if (ahead && ahead.message === message) return ahead.done.then(function () { return invoke(cmd, args); });
    var kept = keptAnswers.get(message);
    var fields = { cmd: String(cmd), args: args === undefined ? {} : args };
    if (kept) fields.have = kept.tag;
    if (window.__zentoriaShellAnswersPushed === true) fields.push = true;
    var sent = fields.have || fields.push ? JSON.stringify(fields) : message;
    mark('sent', cmd);
    if (fields.push) repliesDue++;
    asked(message, 1);
    var reply = handler.postMessage(sent);
    var settled = function () { asked(message, -1); };
    reply.then(settled, settled);
    var answered = reply.then(function (text) {
      mark('replied', cmd);
      var answer = JSON.parse(text);
      // The same large answer as last time comes back as its tag alone: the text kept here is parsed again.
      if (kept && answer.same === kept.tag) return keptValue(kept);
      // Or only the stretch that changed since, and the item it is in when it fell inside one.
      if (kept && answer.delta && answer.delta.base === kept.tag && typeof answer.tag === 'string') {
        var d = answer.delta;
        var edits = kept.edits.concat([[d.at, d.cut, d.put]]);
        // A text read ahead has its items counted once parsed: till then a change is applied whole.
        if (typeof d.item === 'string' && Number.isInteger(d.index) && d.index >= 0 && kept.items !== null &&
            d.index < kept.items && edits.length <= 64) {
          var changed = new Map(kept.changed || []);
          changed.set(d.index, d.item);
          var next = { tag: answer.tag, text: kept.text, items: kept.items, changed: changed, edits: edits };
          keptAnswers.delete(message);
          keptAnswers.set(message, next);
          return keptValue(next);
        }
        return keep(message, answer.tag, keptText({ text: kept.text, edits: edits }));
      }
      // A large answer comes apart from the reply, as it is, and is parsed once instead of travelling
      // as one huge script value.
      if (isLarge(answer)) {
        return largeText(answer, cmd).then(function (text) {
          var value = keep(message, answer.tag, text);
          mark('parsed', cmd);
          return value;
        });
      }
      return answer;
    });
    // After the reply's own step above, which took its bytes.
    if (fields.push) reply.then(replied, replied);
    return answered.then(function (answer) {
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  }
  // Reads a large answer ahead, once a page, while the page is idle: its text is kept as a call's
  // is, not parsed, and the first call asks only whether it changed. Nothing when the page holds
  // it or asks for it already; a failure leaves nothing kept, and the call asks as it would have.
  // Answers whether a text is now kept.
  function readAheadOf(cmd, args) {
    var message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    if (!handler || ahead || readAhead.has(message) || keptAnswers.has(message) || asking.has(message))
      return Promise.resolve(false);
    readAhead.add(message);
    var fields = { cmd: String(cmd), args: args === undefined ? {} : args };
    if (window.__zentoriaShellAnswersPushed === true) fields.push = true;
    if (fields.push) repliesDue++;
    var reply;
    try {
      reply = Promise.resolve(handler.postMessage(JSON.stringify(fields)));
    } catch (e) {
      reply = Promise.reject(e);
    }
    var read = reply.then(function (text) {
      var answer = JSON.parse(text);
      if (typeof answer.tag !== 'string' || !isLarge(answer)) return;
      return largeText(answer, cmd).then(function (body) {
        // Only a whole answer that went well is worth keeping.
        if (typeof body === 'string' && body.lastIndexOf('{"ok":true,', 0) === 0) hold(message, answer.tag, body, null);
      });
    });
    if (fields.push) reply.then(replied, replied);
    var done = read.then(null, function () {}).then(function () {
      ahead = null;
      return keptAnswers.has(message);
    });
    ahead = { message: message, done: done };
    return done;
  }
  // Each event's listeners as a list, made again only when one comes or goes: a pipeline's
  // thousands of lines would each copy the set.
  var lists = Object.create(null);
  function listen(event, callback) {
    var name = String(event);
    var set = listeners[name] || (listeners[name] = new Set());
    var entry = function (payload) { callback(payload); };
    set.add(entry);
    lists[name] = null;
    return Promise.resolve(function () {
      set.delete(entry);
      lists[name] = null;
    });
  }
  function deliver(event, payload) {
    var set = listeners[event];
    if (!set) return;
    var list = lists[event] || (lists[event] = Array.from(set));
    for (var i = 0; i < list.length; i++) {
      try { list[i](payload); } catch (e) { console.error(e); }
    }
  }
  function convertFileSrc(path) { return 'asset://localhost/' + encodeURIComponent(path); }
  Object.defineProperty(window, '__ZENTORIA_SHELL__', {
    value: Object.freeze({ invoke: invoke, readAhead: readAheadOf, listen: listen, convertFileSrc: convertFileSrc,
                           answerTag: answerTag })
  });
  // A batch is a list of runs, each an event's name followed by its payloads in order.
  function deliverAll(batch) {
    for (var i = 0; i < batch.length; i++) {
      var run = batch[i];
      var event = run[0];
      var set = listeners[event];
      if (!set) continue;
      for (var j = 1; j < run.length; j++) {
        var list = lists[event] || (lists[event] = Array.from(set));
        for (var k = 0; k < list.length; k++) {
          try { list[k](run[j]); } catch (e) { console.error(e); }
        }
      }
    }
  }
  Object.defineProperty(window, '__zentoriaShellEvent', { value: deliver });
  Object.defineProperty(window, '__zentoriaShellEvents', { value: deliverAll });
})();)JS";


// Holds a script reply, and the context of the message it answers, until the answer is sent on the
// main thread. The answer must be built in that context: values built in a private context break
// the web engine's allocator once they are large.
// Made by make_main_owned: the responder keeps copies of the handle, and the worker that drops it
// after the answer went would otherwise release the context off the main thread, racing the
// engine there (a crash in its lock).
struct ReplyHandle {
  // Takes a reference of its own on both: the signal only lends them for its callback, and the
  // answer may come long after that has returned.
  ReplyHandle(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  // A copy would give the same two references back a second time.
  ReplyHandle(const ReplyHandle&) = delete;
  ReplyHandle& operator=(const ReplyHandle&) = delete;
  ~ReplyHandle() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// Declared ahead of the event queue further down because an answer flushes that queue before it
// goes. The argument is ignored, so the function serves as a timer callback and as a plain call.
gboolean flush_events_cb(gpointer);
// The page said its web process takes answers pushed to it (the web-process module is loaded), so
// it takes event batches too.
std::atomic<bool> g_page_takes_pushes{false};

// Builds the object a command answers through, on whichever thread it finishes. Both ways of
// answering, a JSON value or a text already shared, end in `send`, which posts to the main thread
// and returns one string to the page. `have` is the tag of the answer the page still keeps, and
// `push` says whether it takes bytes beside the reply; both are stored until the answer comes. The
// defaults suit refusals, whose short text needs neither.
ResponderPtr make_responder(WebKitScriptMessageReply* reply, JSCContext* context, std::string have = {},
                            bool push = false) {
  auto handle = make_main_owned<ReplyHandle>(reply, context);
  auto send = [handle](PageReply reply) {
    post_to_main([handle, reply = std::move(reply)]() mutable {
      // Events the command sent before answering reach the page before its answer, not a frame later.
      flush_events_cb(nullptr);
      const std::string text = handed_over(std::move(reply));
      JSCValue* s = jsc_value_new_string(handle->context, text.c_str());
      webkit_script_message_reply_return_value(handle->reply, s);
      g_object_unref(s);
      bridge_mark("window", "answered");
    });
  };
  auto responder = std::make_shared<Responder>([send, have, push](bool ok, nlohmann::json value) mutable {
    std::string text = envelope_text(ok, value);
    // The tree is dropped before the text is stored or sent, so a large answer is not held twice,
    // as JSON values and as text.
    value = nullptr;
    // A text of exactly kInlineReplyBytes still travels inside the reply; one byte more and
    // `store_reply` takes it, with `have` to tell which text the page could reuse.
    send(text.size() > kInlineReplyBytes ? store_reply(std::move(text), have, push) : PageReply{std::move(text)});
  });
  // For an answer that exists as text already: no JSON tree is built or written out here, and the
  // string is passed on by its shared pointer.
  responder->on_shared(
      [send, have, push](std::shared_ptr<const std::string> raw) { send(shared_reply(std::move(raw), have, push)); });
  return responder;
}

#ifdef ZENTORIA_AUTOMATION
// The stand-in service hands out pictures on its TLS listener; the window tests' view trusts the
// certificate the test build made for it, as the build's HTTP client does. Reading it brings up
// the TLS library here and in the network process, some 30 ms of processor that a release build
// does not pay at start: it is read on a thread of its own once the page has spoken. The page
// asks for a picture only after answers of its own.
void trust_test_certificate() {
  if (static constexpr std::string_view kTestCa = ZENTORIA_TEST_CA; kTestCa.empty()) return;
  std::thread([] {
    // An unreadable file gives null and leaves the view as it was. The shared pointer carries the
    // certificate to the posted step, which may run after this thread has ended.
    auto cert = std::make_shared<GPtr<GTlsCertificate>>(adopt(g_tls_certificate_new_from_file(ZENTORIA_TEST_CA, nullptr)));
    if (!*cert) return;
    post_to_main([cert] {
      // The main view's own context, not the default one: the page's pictures load there.
      if (!g_impl || !g_impl->view) return;
      webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(g_impl->view), cert->get(),
                                                        "127.0.0.1");
    });
  }).detach();
}
#endif

// Takes one page call, a JSON text such as {"cmd": "scene_get", "args": {"id": "x"}, "have": "t1",
// "push": true}, and gives it to the dispatch handler with a responder. The checks go from the
// page's origin to the message's shape to the command's name, and each failure is answered with an
// error so that the page's promise does not hang. TRUE tells the engine that the message was
// handled; the answer itself may follow later.
gboolean on_script_message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer) {
#ifdef ZENTORIA_AUTOMATION
  // Once per process, not once per page load. It needs no lock, as signal callbacks run on the
  // main thread.
  static bool marked = false;
  if (!marked) {
    marked = true;
    // The start-up bench times exec to the page's first message, as it does for a bare window.
    if (std::getenv("ZENTORIA_AUTOMATION_MARK")) {
      std::fputs("first page message\n", stderr);
      std::fflush(stderr);
    }
    trust_test_certificate();
  }
#endif
  JSCContext* context = jsc_value_get_context(value);
  // Tested before the message is read. The address is the view's present one, so a message that
  // arrives after the view has left the page's origin is refused.
  if (!main_shows_page()) {
    make_responder(reply, context)->reject("commands are only accepted from the application page");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    make_responder(reply, context)->reject("malformed command message");
    return TRUE;
  }
  GCharPtr text(jsc_value_to_string(value));
  // The last argument turns exceptions off: broken JSON gives a discarded value, which is no
  // object and falls into the refusal below, where a throw would pass through the engine's C
  // callback.
  auto message = nlohmann::json::parse(text.get(), nullptr, false);
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    make_responder(reply, context)->reject("malformed command message");
    return TRUE;
  }
  auto have = message.find("have");
  auto push = message.find("push");
  // One message with push true settles it for the process: nothing sets the flag back, and
  // `flush_events_cb` goes by it from then on. Relaxed order is enough, as no other data is
  // published with it.
  if (push != message.end() && push->is_boolean() && push->get<bool>())
    g_page_takes_pushes.store(true, std::memory_order_relaxed);
  // A `have` that is missing or no string becomes empty text, and a `push` of another type becomes
  // false, so a slip in these optional fields costs the shortcut and not the call.
  auto responder = make_responder(reply, context, have != message.end() && have->is_string() ? have->get<std::string>() : "",
                                  push != message.end() && push->is_boolean() && push->get<bool>());
  bridge_mark("window", "asked", message["cmd"].get_ref<const std::string&>());
  // Missing args become JSON null, while the page's script sends {} for an argument left
  // undefined. The label is the main view's, as this signal comes from that view's content
  // manager.
  CommandCall call{message["cmd"].get<std::string>(), message.value("args", nlohmann::json()),
                   g_impl->config.main.label, responder};
  // False from the handler means that it has no such command, and the responder is then still
  // there to be rejected. Without a handler every command ends the same way.
  if (!g_impl->handlers.dispatch || !g_impl->handlers.dispatch(call))
    responder->reject("command " + call.name + " not found");
  return TRUE;
}

// Answers a scheme request from memory without copying the text again: the GBytes borrows the
// string's storage, the stream holds the GBytes, and the free function deletes the string when the
// last holder lets go. Status and headers must be set before the finishing call, which hands the
// response over.
void finish_with_bytes(WebKitURISchemeRequest* request, std::string bytes, const std::string& type,
                       const std::optional<std::string>& csp) {
  // The string object itself moves to the heap because GBytes keeps a pointer to its characters: a
  // short string stores them inside the object, and they would move or die with a local one.
  auto* owned = new std::string(std::move(bytes));
  GBytesPtr data(g_bytes_new_with_free_func(owned->data(), owned->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(data.get()));
  // The length is read from the GBytes, since `bytes` has been moved from by now.
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(data.get()))));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // fetch() reads the type from these headers: without it WebAssembly.instantiateStreaming refuses
  // the subtitle renderer's wasm.
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  // A large answer is data and comes without a policy; an asset has one when `serve_asset` returns
  // it.
  if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
  // Applies to page files and large answers alike, so each request comes back to this process and
  // not to a cache in the engine.
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // The response takes the headers over, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Ends a request with an error of GIO's domain; `code` is one of the G_IO_ERROR values. The error
// stays owned here and is freed on return.
void finish_error(WebKitURISchemeRequest* request, int code, const char* message) {
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, code, message));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// Serves the page's own scheme: large answers below /__reply/, anything else from the assets. The
// scheme is registered on the whole context, so the asking view is compared first, and a request
// from another view is denied before its address is looked at.
void on_page_scheme_cb(WebKitURISchemeRequest* request, gpointer) {
  if (webkit_uri_scheme_request_get_web_view(request) != g_impl->view) {
    finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "not allowed");
    return;
  }
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!g_str_has_prefix(uri, kPageOrigin) && g_strcmp0(uri, "zentoria://localhost") != 0) {
    finish_error(request, G_IO_ERROR_NOT_FOUND, "not found");
    return;
  }
  // Points into the request's own string, so it is good only while the request lives; both uses
  // below come before the request is finished.
  const std::string_view path = webkit_uri_scheme_request_get_path(request);
  if (path.starts_with("/__reply/")) {
    // 9 is the length of "/__reply/": the path /__reply/ab12 leaves the token "ab12", which the
    // page received as `ref` in the reply.
    auto reply = take_reply(path.substr(9));
    if (!reply) {
      finish_error(request, G_IO_ERROR_NOT_FOUND, "not found");
      return;
    }
    finish_with_bytes(request, std::move(*reply), "application/json", std::nullopt);
    return;
  }
  auto served = serve_asset(path, g_impl->config.policy);
  if (!served) {
    finish_error(request, G_IO_ERROR_NOT_FOUND, "not found");
    return;
  }
  finish_with_bytes(request, std::move(served->bytes), served->content_type, served->csp);
}

// A canonical path below the local scope or allowed on its own.
bool in_local_scope(const std::string& canonical) {
  // The path has to be canonical already. The test below works on its text alone, so a symbolic
  // link or a ".." left in it would give the wrong answer. Without `g_impl` nothing is in scope.
  if (!g_impl) return false;
  std::error_code ec;
  // The weak form works for a scope folder that does not exist yet. On an error the root is empty,
  // and then the list of allowed files alone decides.
  auto root = std::filesystem::weakly_canonical(g_impl->config.local_scope, ec);
  if (!root.empty()) {
    // With a root of /data/media, the file /data/media/a/b.mp4 gives "a/b.mp4" and passes;
    // /data/other.mp4 gives "../other.mp4" and does not; the root itself gives "." and does not
    // either. Going by components also keeps /data/media2 out, which a plain text prefix would let
    // in.
    auto rel = std::filesystem::path(canonical).lexically_relative(root);
    if (!rel.empty() && *rel.begin() != ".." && rel != ".") return true;
  }
  // `allow_local_file` may be adding to the list on another thread, so reading it takes the lock
  // too.
  std::lock_guard lock(g_impl->scope_mutex);
  return g_impl->allowed_files.count(canonical) > 0;
}

// Serves a local file to the page as a stream, so a long video is not read into memory first. The
// addresses are those `convertFileSrc` makes. A path out of scope and a file that does not open
// get the same refusal.
void on_file_scheme_cb(WebKitURISchemeRequest* request, gpointer) {
  if (webkit_uri_scheme_request_get_web_view(request) != g_impl->view) {
    finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "not allowed");
    return;
  }
  // `encodeURIComponent` escapes slashes too: /home/a.png arrives as "/%2Fhome%2Fa.png" and
  // decodes to "//home/a.png". Taking off exactly one slash, after decoding, makes it the absolute
  // path again.
  std::string path = percent_decode(webkit_uri_scheme_request_get_path(request));
  if (path.starts_with("/")) path.erase(0, 1);
  // The scope rule is handed to the open and not asked beforehand. From here on the size and the
  // type come from what was opened, not from a second look at the path.
  auto opened = open_local_file(std::filesystem::path(path), in_local_scope);
  if (!opened.fd) {
    finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "outside the allowed scope");
    return;
  }
  const struct stat st = opened.st;
  // Ownership moves to the stream: release() keeps `opened` from closing the descriptor, and TRUE
  // has the stream close it. With both as owners it would be closed twice, the second time perhaps
  // as another file's number.
  const int fd = opened.fd.release();
  auto stream = adopt(g_unix_input_stream_new(fd, TRUE));
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(st.st_size)));
  webkit_uri_scheme_response_set_content_type(response.get(),
                                              content_type_for(opened.path, "\x01").c_str());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Decides where the main view may go. TRUE means that the decision was made here; FALSE leaves it
// to the engine, as happens for addresses of the page's own origin and for response decisions. A
// request for a new window is ignored whatever its address.
gboolean on_decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                             gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The main view never leaves its own origin.
    if (!g_str_has_prefix(uri, kPageOrigin) && g_strcmp0(uri, "zentoria://localhost") != 0) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// ---- automation (test builds only) ----

#ifdef ZENTORIA_AUTOMATION
WebKitWebView* on_automation_create_view_cb(WebKitAutomationSession*, gpointer) { return g_impl->view; }

void on_automation_started_cb(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, g_impl->config.automation_name.c_str());
  const int* v = g_impl->config.version;
  webkit_application_info_set_version(info, v[0], v[1], v[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // A driver that asks for a view gets the existing main view, so tests work on the real page and
  // not on a fresh one.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view_cb), nullptr);
}
#endif

// Gives a new pixbuf that the caller must release, or null when the data does not fit the size. It
// must be exactly size * size * 4 bytes: an icon of 32 pixels needs 4096, in rows of 128.
GdkPixbuf* icon_pixbuf(const WindowConfig& cfg) {
  if (cfg.icon_size <= 0 || cfg.icon_rgba.size() != static_cast<size_t>(cfg.icon_size * cfg.icon_size * 4))
    return nullptr;
  GBytes* bytes = g_bytes_new(cfg.icon_rgba.data(), cfg.icon_rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, cfg.icon_size, cfg.icon_size,
                                                cfg.icon_size * 4);
  // The pixbuf holds its own reference to the bytes, which are a copy of the config's data.
  g_bytes_unref(bytes);
  return pixbuf;
}

// The folder of what the main view's web process loads: web-process/ beside the executable.
std::optional<std::string> web_process_dir() {
  // Gives a folder only when the library itself is in it, and a failed look counts as absent.
  // `build_main_view` then sets no extension directory, and the page runs without the module.
  const auto exe_dir = base::executable_dir();
  if (exe_dir.empty()) return std::nullopt;
  auto dir = exe_dir / "web-process";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(dir / "libzentoria-page-answers.so", ec)) return std::nullopt;
  return dir.string();
}

// How often the page's process measures its own memory. The engine's default, every 30 s, reads
// all of /proc/self/smaps on the page's main thread: 40-130 ms once the editor's media stack,
// threads and heap are mapped, more than a still editor costs in the rest of that time. The
// window's process still watches the machine's memory every few seconds and tells the page when
// it runs short; this check only releases the page's caches past its own limits.
constexpr double kPageMemoryCheckSeconds = 120;

// The main view's context: the default one, with the memory check above. Lives as long as the
// program, as the default context would.
WebKitWebContext* main_context() {
  // Made on the first call and shared by later ones; its one reference is not given back.
  static WebKitWebContext* context = [] {
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(memory, kPageMemoryCheckSeconds);
    // The context accepts memory settings only while it is being constructed, hence g_object_new
    // with the property. It keeps a copy, so the local settings can be freed.
    auto* made = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    return made;
  }();
  return context;
}

// The main view and its page: the web processes start here, before the bus registration and the
// window, as they take the longest of the start.
void build_main_view() {
  // The load comes last on purpose: the extension directory, the schemes, the script and the
  // message handler must be in place by then, or the page could start without its files or its
  // API. The view has no parent yet; `build_main_window` takes it in later.
  const WindowConfig& cfg = g_impl->config.main;
  WebKitWebContext* context = main_context();
  if (auto dir = web_process_dir()) webkit_web_context_set_web_extensions_directory(context, dir->c_str());
  webkit_web_context_register_uri_scheme(context, "zentoria", on_page_scheme_cb, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, "asset", on_file_scheme_cb, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Without this the engine could treat local files shown on the page as mixed content.
  webkit_security_manager_register_uri_scheme_as_secure(security, "zentoria");
  webkit_security_manager_register_uri_scheme_as_secure(security, "asset");

  // Stays false in a build without ZENTORIA_AUTOMATION, and so do the two settings below that take
  // their value from it: control by automation and the developer tools.
  bool automation = false;
#ifdef ZENTORIA_AUTOMATION
  automation = g_impl->config.automation;
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started_cb), nullptr);
  }
#endif

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Only the top frame gets the API; a frame inside the page has none.
  WebKitUserScript* script = webkit_user_script_new(kShellScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::zentoria", G_CALLBACK(on_script_message_cb),
                   nullptr);

  // These three properties can be set only at construction, so the view is made by g_object_new.
  // Its reference is floating until a container takes it.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "is-controlled-by-automation", automation, nullptr));
  g_object_unref(content);
  // Set before the load: the scheme callbacks compare the asking view with this pointer and would
  // otherwise deny the page its own files.
  g_impl->view = WEBKIT_WEB_VIEW(view);
  WebKitSettings* settings = webkit_web_view_get_settings(g_impl->view);
  webkit_settings_set_enable_developer_extras(settings, automation);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Channels go from 0-255 to 0-1: 255 gives 1.0 and 51 gives 0.2.
  GdkRGBA bg{cfg.background[0] / 255.0, cfg.background[1] / 255.0, cfg.background[2] / 255.0,
             cfg.background[3] / 255.0};
  webkit_web_view_set_background_color(g_impl->view, &bg);
  // Connected before the load, so the page's first navigation passes through the same check as
  // later ones.
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy_cb), nullptr);
  connect_view_close(g_impl->view);
  connect_file_drops(view);
  // The origin ends in a slash, so the configured page is a bare name: "index.html" is asked for
  // as the path /index.html.
  std::string page = std::string(kPageOrigin) + g_impl->config.page;
  webkit_web_view_load_uri(g_impl->view, page.c_str());
}

// The window around the main view; GTK takes application windows only once startup has run.
void build_main_window() {
  // Puts the view made earlier into an application window. Size limits, icon, background and saved
  // state are all set before `start` shows it, so the first picture is already the right one.
  const WindowConfig& cfg = g_impl->config.main;
  GtkWidget* view = GTK_WIDGET(g_impl->view);
  GtkWidget* window = gtk_application_window_new(g_impl->app);
  g_impl->window = window;
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, cfg.title.c_str());
  GdkGeometry hints{};
  hints.min_width = cfg.min_width;
  hints.min_height = cfg.min_height;
  // The mask names the minimum size alone, so the fields left at zero are not taken as limits.
  gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (GdkPixbuf* icon = icon_pixbuf(cfg)) {
    gtk_window_set_icon(w, icon);
    g_object_unref(icon);
  }
  GtkCssProvider* css = gtk_css_provider_new();
  char rule[96];
  // The view's background colour again, without its alpha: 18, 18, 20 gives #121214. With two
  // digits a channel the rule has 37 characters, well within the buffer.
  g_snprintf(rule, sizeof rule, "window { background-color: #%02x%02x%02x; }", cfg.background[0], cfg.background[1],
             cfg.background[2]);
  gtk_css_provider_load_from_data(css, rule, -1, nullptr);
  // Attached to this window's style context and not to the screen, so other windows keep their
  // colours. The context holds the provider, and the local reference can go.
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  // The main view sits in a vertical box under an overlay that takes the child views.
  GtkWidget* overlay = gtk_overlay_new();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The box takes the view's floating reference and owns the view from here on. The two TRUE
  // values let it fill the whole window.
  gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(overlay), box);
  gtk_container_add(GTK_CONTAINER(window), overlay);
  // Applied before the window's events are connected, so those handlers are not yet listening
  // while the saved state goes on.
  apply_window_state(w, cfg);
  connect_window_events(window);
}

void start() {
  // Raised first, so that `start` runs once: later command lines see the flag and go to
  // `second_instance`.
  g_impl->started = true;
  g_impl->state_file = g_impl->config.state_dir / ".window-state.json";
  // Read before the window is built, as building it applies the saved state.
  g_impl->states = read_window_states(g_impl->state_file);
  build_main_window();
  // Shows the box, the overlay and the view as well, since GTK widgets start out hidden.
  gtk_widget_show_all(g_impl->window);
  gtk_window_present(GTK_WINDOW(g_impl->window));
  // Set-up (the library's read among it) overlaps the web processes' start; it still ends
  // before the loop hands the page's first request or message to anyone: nothing runs the loop
  // between the page's load and here.
  if (g_impl->handlers.setup) g_impl->handlers.setup();
}

// A second launch passes its command line to the process already running, where it arrives as one
// more signal. The first signal starts the window; the later ones are reported as second launches.
// The 0 becomes the exit status of the launch that sent it.
int on_command_line_cb(GApplication*, GApplicationCommandLine*, gpointer) {
  if (!g_impl->started) {
    start();
  } else if (g_impl->handlers.second_instance) {
    g_impl->handlers.second_instance();
  }
  return 0;
}

// Runs once the main loop has ended, the last point at which the window states can be written.
void on_shutdown_cb(GApplication*, gpointer) {
  save_states_now();
}

}  // namespace

bool main_shows_page() {
  // False while there is no view or the view has no address. `g_impl` must exist: a caller that
  // may run without it tests that first, as `flush_events_cb` does.
  const char* uri = g_impl->view ? webkit_web_view_get_uri(g_impl->view) : nullptr;
  return uri && g_str_has_prefix(uri, kPageOrigin);
}

// Runs the application until it quits and returns its exit code, or an error when no display
// opens, before anything has been built. The calling thread is marked as the main one first, as
// posted work has to end up there.
std::expected<int, std::string> run_shell(const ShellConfig& config, ShellHandlers handlers) {
  mark_main_thread();
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open display");
  g_impl = new Impl;  // lives for the process: callbacks may still fire during teardown
  g_impl->config = config;
  g_impl->handlers = std::move(handlers);
  // The flag brings the first launch and later ones in through the "command-line" signal, so no
  // "activate" handler is needed.
  g_impl->app = gtk_application_new(config.app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(g_impl->app, "command-line", G_CALLBACK(on_command_line_cb), nullptr);
  build_main_view();
  g_signal_connect(g_impl->app, "shutdown", G_CALLBACK(on_shutdown_cb), nullptr);
  // No session bus: GApplication then runs as a plain, non-unique instance.
  char arg0[] = "zentoria-desktop";
  // The application sees the program's name alone; the arguments the process really got are not
  // passed to it.
  char* argv[] = {arg0, nullptr};
  int status = g_application_run(G_APPLICATION(g_impl->app), 1, argv);
  // A code other than zero from `exit_app` wins. After `exit_app(0)` the loop's own status is
  // returned.
  return g_impl->exit_code != 0 ? g_impl->exit_code : status;
}

namespace {

// Events wait here for the next frame and reach the page in one script: a pipeline printing
// thousands of lines costs one evaluation per frame, not one per line. Order is kept.
std::mutex g_events_mutex;
// Runs of one event's payloads, the last run left open: "[name,payload,payload],[name,payload".
// The name is written once per run, not once for each of a pipeline's lines.
std::string g_events;
std::string g_events_run;  // the name of the open run
// Counts payloads, not runs, for the flood test at the flush. The mutex guards it together with
// the text, the open run's name and the flag below.
std::size_t g_events_count = 0;
// True from the first event of a batch until its flush, so a thousand events set one timer and not
// a thousand.
bool g_events_flush_due = false;
// 1000 / 16 is about 62 batches a second from the timer; an answer flushes the queue without
// waiting for it.
constexpr guint kEventFrameMs = 16;
// A batch below this size goes into the script as a literal; from this size on it goes as a string
// for JSON.parse.
constexpr std::size_t kEventLiteralBytes = 16 * 1024;
// After a batch this large, the next waits until this long after it: each batch has the page
// draw again, and a flood's progress shows as well ten times a second. A few events still go at
// the next frame (a drag, a resize).
constexpr std::size_t kFloodEvents = 256;
constexpr gint64 kFloodSpacingUs = 100 * 1000;
// Main thread only: when the last batch went and whether it was a flood.
gint64 g_last_flush_us = 0;
bool g_last_was_flood = false;

// Milliseconds until the next flush, at least one frame. After a flood sent 30 ms ago, 100000 -
// 30000 leaves 70000 microseconds, so 70. Sent 95 ms ago, it leaves 5, raised to 16. Sent 200 ms
// ago, the wait is negative; it is replaced by 0 before the cast, as an unsigned value would turn
// it into a huge delay.
guint next_flush_ms() {
  if (!g_last_was_flood) return kEventFrameMs;
  const gint64 wait = kFloodSpacingUs - (g_get_monotonic_time() - g_last_flush_us);
  return std::max<guint>(kEventFrameMs, wait > 0 ? static_cast<guint>(wait / 1000) : 0);
}

// Sends what has gathered, as a timer callback or called directly before an answer. A direct call
// leaves the pending timer alone; when that fires it finds nothing, or takes newer events a little
// early. G_SOURCE_REMOVE on each path keeps the timer from repeating.
gboolean flush_events_cb(gpointer) {
  std::string batch;
  std::size_t count = 0;
  {
    // Held only to swap the queue out and reset its bookkeeping; the slow hand-over follows
    // outside, so threads that emit do not wait for it. The flag goes down in the same step, so an
    // event queued right afterwards sets a timer of its own.
    std::lock_guard lock(g_events_mutex);
    batch.swap(g_events);
    g_events_run.clear();
    count = std::exchange(g_events_count, 0);
    g_events_flush_due = false;
  }
  // An empty flush leaves the flood mark as it is: a timer that found nothing would otherwise end
  // the spacing after a flood.
  if (count > 0) {
    g_last_flush_us = g_get_monotonic_time();
    g_last_was_flood = count >= kFloodEvents;
  }
  // Events that find no page are dropped: the queue is already empty, and they are not put back
  // for a page that loads later.
  if (batch.empty() || !g_impl || !g_impl->view || !main_shows_page()) return G_SOURCE_REMOVE;
  // Closes the run `emit_json_text` left open. Two "log" events and a "done" now read
  // ["log",1,2],["done",3]; the outer brackets added below make that the list of runs `deliverAll`
  // walks through.
  batch += ']';
  if (g_page_takes_pushes.load(std::memory_order_relaxed)) {
    // Handed to the page's web process as it is, which parses it as JSON and calls the page: no
    // script to escape here, nor to compile there, for each batch.
    batch.insert(batch.begin(), '[');
    batch += ']';
    auto* owned = new std::string(std::move(batch));
    // The size counts the closing zero, which a bytestring variant must end with. The string
    // belongs to the bytes and is deleted with them.
    GBytesPtr bytes(g_bytes_new_with_free_func(owned->c_str(), owned->size() + 1,
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
    // Made over the same bytes without a copy. The variant and the message both start with a
    // floating reference, taken by the call that receives them, so neither is released here.
    GVariant* text = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes.get(), TRUE);
    webkit_web_view_send_message_to_page(g_impl->view, webkit_user_message_new("zentoria-events", text), nullptr,
                                         nullptr, nullptr);
    return G_SOURCE_REMOVE;
  }
  // A large batch goes as one string for the page's JSON parser: the engine's program parser would
  // make code for every value of a literal this size.
  std::string script = batch.size() < kEventLiteralBytes
                           ? "window.__zentoriaShellEvents&&window.__zentoriaShellEvents([" + batch + "])"
                           : "window.__zentoriaShellEvents&&window.__zentoriaShellEvents(JSON.parse(" +
                                 dump(nlohmann::json("[" + batch + "]")) + "))";
  // The script looks for the function first, so a page that has not defined it skips the batch
  // without an error. No callback is given: nobody waits for the result.
  webkit_web_view_evaluate_javascript(g_impl->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return G_SOURCE_REMOVE;
}

}  // namespace

// For a payload held as JSON values; a caller that already has the text can skip this step and
// call `emit_json_text`.
void emit(std::string_view event, const nlohmann::json& payload) { emit_json_text(event, dump(payload)); }

// Queues one event, from whichever thread calls. The payload is pasted into the batch as it
// stands, so it must be one complete JSON value: a broken one would spoil the whole batch, other
// events included.
void emit_json_text(std::string_view event, std::string payload_json) {
  bool schedule = false;
  {
    std::lock_guard lock(g_events_mutex);
    // An event with the same name as the last one joins its run; another name closes that run and
    // opens a new one. The events a, a, b, a make three runs and not two, which is how order
    // across names is kept.
    if (g_events.empty() || event != g_events_run) {
      if (!g_events.empty()) g_events += "],";
      g_events.append("[").append(dump(std::string(event)));
      g_events_run = event;
    }
    g_events.append(",").append(payload_json);
    ++g_events_count;
    // The exchange returns the old flag: false for the first event of a batch, which then sets the
    // timer, and true for those that join it.
    schedule = !std::exchange(g_events_flush_due, true);
  }
  // Posted once the lock is gone. The delay is worked out on the main thread because
  // `next_flush_ms` reads fields that belong to it.
  if (schedule) post_to_main([] { g_timeout_add(next_flush_ms(), flush_events_cb, nullptr); });
}

// Ends the program, from whichever thread calls. The window state is recorded while the window
// still stands, and the code is stored before the quit because `run_shell` reads it as soon as the
// loop returns.
void exit_app(int code) {
  post_to_main([code] {
    // Without an application there is no loop to end, so the process exits at once with the code.
    if (!g_impl || !g_impl->app) std::exit(code);
    record_window_state();
    g_impl->exit_code = code;
    g_application_quit(G_APPLICATION(g_impl->app));
  });
}

// Brings the window back, whether `hide_main` hid it, it was minimised or it lies behind others:
// showing, restoring and raising deal with one case each. Before the window is built the call does
// nothing.
void focus_main() {
  post_to_main([] {
    if (!g_impl || !g_impl->window) return;
    gtk_widget_show(g_impl->window);
    gtk_window_deiconify(GTK_WINDOW(g_impl->window));
    gtk_window_present(GTK_WINDOW(g_impl->window));
  });
}

// Null until `start` has built the window. The view is made earlier, so for a while
// `main_native_view` has an answer and this has none.
void* main_native_window() { return g_impl ? g_impl->window : nullptr; }

void* main_native_view() { return g_impl ? g_impl->view : nullptr; }

// The application goes on with its view and page in place, and `focus_main` shows the window
// again.
void hide_main() {
  post_to_main([] {
    if (g_impl && g_impl->window) gtk_widget_hide(g_impl->window);
  });
}

namespace {

// The main view's label is compared first, so a child view of the same name would not be reached.
// Null stands for a label without a view, and the callers below test for it.
WebKitWebView* view_by_label(std::string_view label) {
  if (g_impl && g_impl->view && label == g_impl->config.main.label) return g_impl->view;
  return static_cast<WebKitWebView*>(child_view_native(label));
}

// The result may point into `buf`, so the caller's string must live as long as the result is used;
// the fixed names leave it untouched. A reason not listed, say 9, reads "__Unknown(9)".
const char* reason_name(WebKitWebProcessTerminationReason reason, std::string& buf) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "Crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "ExceededMemoryLimit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "TerminatedByApi";
  }
  buf = "__Unknown(" + std::to_string(static_cast<int>(reason)) + ")";
  return buf.c_str();
}

using TerminationHandler = std::function<void(const std::string&)>;

void on_web_process_terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  // Declared outside the call so that a name built in it lives until the handler has run.
  std::string buf;
  (*static_cast<TerminationHandler*>(data))(reason_name(reason, buf));
}

}  // namespace

bool view_exists(std::string_view label) { return view_by_label(label) != nullptr; }

// Keeps "no window yet", which has no value, apart from "hidden", which is false. A minimised
// window still counts as visible to GTK.
std::optional<bool> main_window_visible() {
  if (!g_impl || !g_impl->window) return std::nullopt;
  return gtk_widget_get_visible(g_impl->window);
}

void reload_view(std::string_view label) {
  // The label is copied because the caller's text may be gone when this runs. The view is looked
  // up at that time too, so one closed in between is skipped.
  post_to_main([label = std::string(label)] {
    if (WebKitWebView* view = view_by_label(label)) webkit_web_view_reload(view);
  });
}

// The script's result and its errors are not reported back. With a length of -1 the engine reads
// up to the first zero byte.
void run_script(std::string_view label, std::string script) {
  post_to_main([label = std::string(label), script = std::move(script)] {
    if (WebKitWebView* view = view_by_label(label))
      webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

// Acts at once and does not post, so it has to be called on the main thread, unlike `reload_view`
// and `run_script`. An unknown label changes nothing.
void set_media_enabled(std::string_view label, bool enabled) {
  if (WebKitWebView* view = view_by_label(label))
    webkit_settings_set_enable_media(webkit_web_view_get_settings(view), enabled);
}

// The view must exist already: an unknown label is skipped without a word. The handler moves to
// the heap and belongs to the connection, which deletes it when it ends, at the latest with the
// view. A second call adds a handler and does not replace the first. Like `set_media_enabled`,
// this acts at once, on the main thread.
void on_web_process_terminated(std::string_view label, std::function<void(const std::string& reason)> handler) {
  WebKitWebView* view = view_by_label(label);
  if (!view) return;
  g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated_cb),
                        new TerminationHandler(std::move(handler)),
                        [](gpointer data, GClosure*) { delete static_cast<TerminationHandler*>(data); },
                        GConnectFlags(0));
}

// Scales a square RGBA picture to `out_size` and saves it as PNG. Data of the wrong length, a
// failed scaling and a failed write all give false, with no word on which it was. For a size of 16
// the data must be 1024 bytes, in rows of 64.
bool write_png_icon(const std::filesystem::path& file, const std::vector<std::uint8_t>& rgba, int size, int out_size) {
  if (size <= 0 || rgba.size() != static_cast<size_t>(size * size * 4)) return false;
  GBytesPtr bytes(g_bytes_new(rgba.data(), rgba.size()));
  auto small = adopt(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4));
  auto big = adopt(gdk_pixbuf_scale_simple(small.get(), out_size, out_size, GDK_INTERP_BILINEAR));
  return big && gdk_pixbuf_save(big.get(), file.c_str(), "png", nullptr, nullptr);
}

// Lets the page load one file from outside the local scope. The path is stored in canonical form
// because `in_local_scope` compares canonical text, so a link is stored as its target. The file
// must exist by now: otherwise nothing is added, and the caller is not told.
void allow_local_file(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec || !g_impl) return;
  std::lock_guard lock(g_impl->scope_mutex);
  g_impl->allowed_files.insert(canonical.string());
}

// Applies the asset scheme's scope rule for callers that want to know beforehand. The path must
// also exist and be a regular file, so a folder inside the scope gives false.
bool local_file_allowed(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec || !std::filesystem::is_regular_file(canonical, ec)) return false;
  return in_local_scope(canonical.string());
}

}  // namespace zentoria::shell
