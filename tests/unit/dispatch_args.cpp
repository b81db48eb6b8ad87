/*
 * Exercises dispatch_command, which finds a command by name, checks its arguments, runs the body
 * installed for it and answers through the call's responder. Each test installs its own table of
 * bodies, wraps a name and JSON arguments in a PageCall, dispatches it and reads the answer. The
 * table is shared by the whole program and many bodies hold references to a test's locals, so a
 * test must install its table before dispatching and wait for its calls before returning. Sync
 * commands answer inside the dispatch, async ones from another thread.
 */
#include "app/dispatch.h"

#include "page_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using namespace zentoria::app;
using namespace zentoria::core;
using namespace zentoria;
using namespace std::chrono_literals;

namespace {

using test::Answer;
using test::PageCall;

// Every body echoes its arguments as the body saw them, so typing and reading are both visible.
CommandBodies echo_bodies(std::atomic<int>& runs) {
  // The bodies keep a reference to runs, so the counter must outlive each call made through them.
  // It is atomic because async bodies count from worker threads.
  CommandBodies b;
  auto echo = [&runs](const Args& a) -> Result {
    ++runs;
    return a.raw();
  };
  for (const char* name : {"app_info", "job_start", "pick_source", "export_file", "site_show", "site_clip",
                           "scene_uploads", "tiktok_stats", "open_path", "scene_create", "character_create",
                           "character_import"})
    b[name] = ValueBody(echo);
  // Reads through the typed accessors instead of echoing, so the answer shows that an index sent
  // as 2.0 reaches the body as the integer 2.
  b["library_keep_clip"] = ValueBody([&runs](const Args& a) -> Result {
    ++runs;
    return json{{"id", a.text("id")}, {"index", a.index("index")}};
  });
  // Only clipIndex is returned, which is why the expected answers leave out projectId and draft.
  for (const char* name : {"clip_draft_save", "clip_preview_make"})
    b[name] = ValueBody([&runs](const Args& a) -> Result {
      ++runs;
      return json{{"clipIndex", a.index("clipIndex")}};
    });
  b["clip_edit_state"] = ValueBody([&runs](const Args& a) -> Result {
    ++runs;
    return json{{"clipIndex", a.index("clipIndex")}};
  });
  return b;
}

}  // namespace

// A name must match exactly: a change of case, a space at either end, a missing letter or a suffix
// makes it unknown. An unknown name returns false and leaves the call unanswered, so the caller
// can still answer it.
TEST(Dispatch, NamesMatchWholeBytesAndCase) {
  std::atomic<int> runs = 0;
  install_command_bodies(echo_bodies(runs));
  struct Case {
    const char* name;
    bool handled;
  };
  const Case cases[] = {
      {"app_info", true},   {"job_start", true},  {"Job_start", false}, {"job_start ", false},
      {" job_start", false}, {"JOB_START", false}, {"job_star", false},  {"job_start_x", false},
      {"", false},          {"jobStart", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("name '") + c.name + "'");
    runs = 0;
    // The same arguments go with each name. They satisfy job_start, and app_info ignores the extra
    // key, so only the name decides the outcome.
    PageCall p(c.name, json::object({{"request", json::object()}}));
    EXPECT_EQ(dispatch_command(p.call), c.handled);
    // An unknown name is left to the shell, which rejects it itself.
    EXPECT_EQ(p.call.responder->answered(), c.handled);
    // The count can be read without waiting because both known names are expected to answer inside
    // the dispatch.
    EXPECT_EQ(runs, c.handled ? 1 : 0);
  }
}

// Arguments are checked against the command's declared types first, and a mismatch rejects the
// call without running the body. Whole numbers may be written as 2.0, but 2.5, -1, true and "2"
// are refused as an index. An absent optional text stays absent, while an absent "text or null" or
// request id is filled in as null.
TEST(Dispatch, ArgumentsAreTypedBeforeTheBodyRuns) {
  std::atomic<int> runs = 0;
  install_command_bodies(echo_bodies(runs));
  struct Case {
    const char* what;
    const char* name;
    json args;
    bool ok;
    json value;              // the answer when ok
    // Left empty when the payload is not an object at all, since no single key is then at fault.
    const char* key = "";    // the key an argument error names
  };
  // A default json is null. It fills the unused answer of refused cases and also serves as the
  // null payload.
  const json kNull;
  // The clipIndex rows sit around the u32 limit: 4294967295 passes, 4294967296 and 4294967297 are
  // refused rather than wrapped to 0 and 1. site_bounds has no body in echo_bodies, yet its row
  // expects an error naming `bounds`, so arguments are checked before a missing body is noticed.
  const Case cases[] = {
      {"index 2", "library_keep_clip", {{"id", "p"}, {"index", 2}}, true, {{"id", "p"}, {"index", 2}}},
      {"index 2.0", "library_keep_clip", {{"id", "p"}, {"index", 2.0}}, true, {{"id", "p"}, {"index", 2}}},
      {"index 0", "library_keep_clip", {{"id", "p"}, {"index", 0}}, true, {{"id", "p"}, {"index", 0}}},
      {"extra keys ignored", "library_keep_clip", {{"id", "p"}, {"index", 1}, {"more", true}}, true,
       {{"id", "p"}, {"index", 1}}},
      {"index as text", "library_keep_clip", {{"id", "p"}, {"index", "2"}}, false, kNull, "index"},
      {"index 2.5", "library_keep_clip", {{"id", "p"}, {"index", 2.5}}, false, kNull, "index"},
      {"index -1", "library_keep_clip", {{"id", "p"}, {"index", -1}}, false, kNull, "index"},
      {"index true", "library_keep_clip", {{"id", "p"}, {"index", true}}, false, kNull, "index"},
      {"index missing", "library_keep_clip", {{"id", "p"}}, false, kNull, "index"},
      {"id null", "library_keep_clip", {{"id", nullptr}, {"index", 1}}, false, kNull, "id"},
      {"id a number", "library_keep_clip", {{"id", 5}, {"index", 1}}, false, kNull, "id"},
      {"clipIndex 3.0", "clip_edit_state", {{"projectId", "p"}, {"clipIndex", 3.0}}, true, {{"clipIndex", 3}}},
      {"clipIndex 1e300", "clip_edit_state", {{"projectId", "p"}, {"clipIndex", 1e300}}, false, kNull, "clipIndex"},
      // An unsigned 32-bit argument: past its range the bridge refuses it, as for any other type.
      {"clipIndex 2^32 - 1", "clip_draft_save", {{"projectId", "p"}, {"clipIndex", 4294967295u}, {"draft", 1}}, true,
       {{"clipIndex", 4294967295u}}},
      {"clipIndex 2^32", "clip_draft_save", {{"projectId", "p"}, {"clipIndex", 4294967296u}, {"draft", 1}}, false, kNull,
       "clipIndex"},
      {"clipIndex 2^32 + 1", "clip_preview_make", {{"projectId", "p"}, {"clipIndex", 4294967297u}}, false, kNull,
       "clipIndex"},
      {"optional absent", "pick_source", json::object(), true, json::object()},
      {"optional null", "pick_source", {{"label", nullptr}}, true, {{"label", nullptr}}},
      {"optional text", "pick_source", {{"label", "Vidéo"}}, true, {{"label", "Vidéo"}}},
      {"optional of the wrong type", "pick_source", {{"label", 3}}, false, kNull, "label"},
      {"required beside optionals missing", "export_file", {{"name", "a"}}, false, kNull, "from"},
      {"text or null given null", "site_show", {{"path", nullptr}, {"bounds", json::object()}}, true,
       {{"path", nullptr}, {"bounds", json::object()}}},
      {"text or null absent is null", "site_show", {{"bounds", json::object()}}, true,
       {{"path", nullptr}, {"bounds", json::object()}}},
      {"a hole left out reaches the body as nothing", "site_clip", json::object(), true, json::object()},
      {"a hole of another shape reaches the body, whose parser decides", "site_clip", {{"hole", "x"}}, true,
       {{"hole", "x"}}},
      {"site bounds as an array reach the body", "site_show", {{"path", "/"}, {"bounds", {1, 2, 3, 4}}}, true,
       {{"path", "/"}, {"bounds", {1, 2, 3, 4}}}},
      {"site bounds missing", "site_bounds", json::object(), false, kNull, "bounds"},
      {"object given an array", "job_start", {{"request", json::array()}}, false, kNull, "request"},
      {"array of texts", "scene_uploads", {{"ids", {"a", "b"}}}, true, {{"ids", {"a", "b"}}}},
      {"array holding a number", "scene_uploads", {{"ids", {"a", 1}}}, false, kNull, "ids"},
      {"request id left out", "scene_create", {{"plan", json::object()}}, true,
       {{"plan", json::object()}, {"requestId", nullptr}}},
      {"request id null", "character_create", {{"input", json::object()}, {"requestId", nullptr}}, true,
       {{"input", json::object()}, {"requestId", nullptr}}},
      {"request id a number", "character_import", {{"input", json::object()}, {"requestId", 7}}, false, kNull,
       "requestId"},
      {"boolean given 1", "tiktok_stats", {{"accountId", "a"}, {"refresh", 1}}, false, kNull, "refresh"},
      {"payload a string", "open_path", json("/tmp"), false, kNull},
      {"payload an array", "open_path", json::array({"/tmp"}), false, kNull},
      {"payload null", "open_path", kNull, false, kNull},
      {"payload a number", "library_keep_clip", json(2), false, kNull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    runs = 0;
    PageCall p(c.name, c.args);
    ASSERT_TRUE(dispatch_command(p.call));
    // The pointer can be followed because the dispatch just above has shown that the name is
    // known.
    const bool sync = find_command(c.name)->runs == Runs::sync;
    // A valid async call is left out: its answer may or may not have arrived yet, so checking it
    // here would depend on timing.
    if (sync || !c.ok) {
      ASSERT_TRUE(p.answered_now()) << "sync bodies and argument errors answer inside the dispatch";
    }
    Answer a = p.answer();
    EXPECT_EQ(a.ok, c.ok) << a.value.dump();
    if (c.ok) {
      EXPECT_EQ(a.value, c.value);
      EXPECT_EQ(runs, 1);
      continue;
    }
    EXPECT_EQ(runs, 0) << "the body must not run";
    ASSERT_TRUE(a.value.is_string());
    const std::string error = a.value.get<std::string>();
    // The error must name the command in backquotes and, where one key is at fault, that key too.
    // The rest of the wording is left free.
    EXPECT_NE(error.find(std::string("`") + c.name + "`"), std::string::npos) << error;
    if (*c.key) {
      EXPECT_NE(error.find(std::string("`") + c.key + "`"), std::string::npos) << error;
    }
  }
}

// The environment check waits on ffmpeg: the dispatch returns at once and the answer follows.
TEST(Dispatch, EnvCheckAnswersFromTheWorkers) {
  std::promise<void> release;
  // A shared_future can be copied, so the body holds its own handle on the gate, and waiting
  // through the const copy inside the lambda is allowed.
  std::shared_future<void> gate = release.get_future().share();
  CommandBodies b;
  b["env_check"] = ValueBody([gate](const Args&) -> Result {
    // The wait is bounded, so a test that stops before the release delays the worker by ten
    // seconds at most instead of blocking it for good.
    gate.wait_for(std::chrono::seconds(10));
    return json(true);
  });
  install_command_bodies(std::move(b));
  PageCall p("env_check", json::object());
  ASSERT_TRUE(dispatch_command(p.call));
  // The gate is still closed here. Had the body run inside the dispatch, the call would have sat
  // out the ten seconds and already be answered.
  EXPECT_FALSE(p.answered_now());
  release.set_value();
  Answer a = p.answer();
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, true);
}

// A known command with no body is still handled: the dispatch returns true and rejects the call
// with "not_available", unlike an unknown name, which is left alone.
TEST(Dispatch, NameWithoutBodyAnswersNotAvailable) {
  install_command_bodies({});
  for (const char* name : {"tray_labels", "link_info", "app_quit"}) {
    SCOPED_TRACE(name);
    // One payload carries the keys of the different commands. Extra keys are ignored, so each name
    // passes the argument check and reaches the missing body.
    PageCall p(name, {{"open", "o"}, {"quit", "q"}, {"url", "https://a"}});
    ASSERT_TRUE(dispatch_command(p.call));
    Answer a = p.answer();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "not_available");
  }
}

TEST(Dispatch, BodyAnswersPassUnchanged) {
  CommandBodies b;
  b["session_state"] = ValueBody([](const Args&) -> Result { return std::unexpected("offline"); });
  // The byte 0xFF cannot occur in UTF-8, so path_json gives an error instead of a path, and that
  // error becomes the rejection.
  b["projects_path"] = ValueBody([](const Args&) -> Result { return path_json("/data/\xff/projects"); });
  // Null is a real answer: the call succeeds with it and is not treated as empty or failed.
  b["job_cancel"] = ValueBody([](const Args&) -> Result { return json(nullptr); });
  b["account_sounds"] = ValueBody([](const Args&) -> Result { return std::unexpected("Le serveur a refusé."); });
  install_command_bodies(std::move(b));
  struct Case {
    const char* name;
    bool ok;
    json value;
  };
  const Case cases[] = {
      {"session_state", false, "offline"},
      {"projects_path", false, "path contains invalid UTF-8 characters"},
      {"job_cancel", true, nullptr},
      {"account_sounds", false, "Le serveur a refusé."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageCall p(c.name, json::object());
    ASSERT_TRUE(dispatch_command(p.call));
    Answer a = p.answer();
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(a.value, c.value);
  }
}

TEST(Dispatch, AsyncCallsRunTogetherOffTheCallingThread) {
  // Each body waits until both have started: served one after the other, neither would see two.
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  const auto caller = std::this_thread::get_id();
  CommandBodies b;
  // Captures by reference are sound only because both answers are awaited before the test returns.
  b["link_info"] = ValueBody([&](const Args& a) -> Result {
    std::unique_lock lock(m);
    ++started;
    cv.notify_all();
    // Waiting releases the lock, which lets the second body in. The one that arrives last finds
    // started at 2 and does not wait. If the calls ran one after the other, the first would give
    // up after 60 seconds and answer with both false, failing the test rather than hanging it.
    bool both = cv.wait_for(lock, 60s, [&] { return started == 2; });
    return json{{"url", a.text("url")}, {"both", both}, {"offThread", std::this_thread::get_id() != caller}};
  });
  install_command_bodies(std::move(b));

  PageCall first("link_info", {{"url", "https://a.example/1"}});
  PageCall second("link_info", {{"url", "https://a.example/2"}});
  ASSERT_TRUE(dispatch_command(first.call));
  // Both calls go out before either answer is awaited; waiting for the first answer here would
  // keep the second body from starting.
  ASSERT_TRUE(dispatch_command(second.call));
  Answer a1 = first.answer(), a2 = second.answer();
  EXPECT_TRUE(a1.ok && a2.ok);
  EXPECT_EQ(a1.value, (json{{"url", "https://a.example/1"}, {"both", true}, {"offThread", true}}));
  EXPECT_EQ(a2.value, (json{{"url", "https://a.example/2"}, {"both", true}, {"offThread", true}}));
}

// A ReplyBody receives the responder and may keep it, so returning from the body does not answer
// the call.
TEST(Dispatch, ReplyBodyAnswersLater) {
  shell::ResponderPtr held;
  json seen;
  CommandBodies b;
  b["pick_source"] = ReplyBody([&](const Args& a, shell::ResponderPtr r) {
    seen = a.raw();
    held = std::move(r);
  });
  install_command_bodies(std::move(b));

  PageCall p("pick_source", {{"label", "Source"}});
  ASSERT_TRUE(dispatch_command(p.call));
  // Read straight after the dispatch with no lock, which relies on this body running on the
  // calling thread before the dispatch returns.
  EXPECT_EQ(seen, (json{{"label", "Source"}}));
  EXPECT_FALSE(p.answered_now());
  ASSERT_TRUE(held);
  held->resolve("/videos/a.mp4");
  // Only the first answer counts, so this later rejection changes nothing and the path is what the
  // page receives.
  held->reject("too late");
  Answer a = p.answer();
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, "/videos/a.mp4");
}

// An exception becomes a rejection that names the command and carries the exception's text. Both a
// sync and an async command are tried, since an exception escaping a worker thread would end the
// program.
TEST(Dispatch, AThrowingBodyRejectsItsCallOnly) {
  CommandBodies bodies;
  bodies["app_info"] = ValueBody([](const Args&) -> Result { throw std::runtime_error("boom"); });
  // Reading a JSON string as an int makes the library throw. Its wording belongs to
  // nlohmann::json, so only the prefix is compared below.
  bodies["link_info"] = ValueBody([](const Args& a) -> Result { return json(a.text("url")).get<int>(); });
  install_command_bodies(std::move(bodies));
  PageCall sync("app_info", json::object());
  ASSERT_TRUE(dispatch_command(sync.call));
  Answer a = sync.answer();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "command app_info failed: boom");
  PageCall async("link_info", {{"url", "x"}});
  ASSERT_TRUE(dispatch_command(async.call));
  Answer b = async.answer();
  EXPECT_FALSE(b.ok);
  EXPECT_TRUE(b.value.get<std::string>().starts_with("command link_info failed: ")) << b.value;
}
