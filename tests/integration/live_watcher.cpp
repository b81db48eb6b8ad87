// The live watcher through the dispatcher, on the stand-in watcher: the start and its failures
// with their live.log lines, the command lines, the reports made of the watcher's messages as
// the stand-in service receives them, and stopping the whole process group.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>

#include "account/session_files.h"
#include "app/dispatch.h"
#include "base/json_file.h"
#include "live/live_commands.h"
#include "live/live_log.h"
#include "gateway_standin.h"
#include "harness_home.h"
#include "page_call.h"
#include "process_group.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace zentoria;
using test::Answer;
using test::living_in_group;

namespace {

// Saved as the session token, then searched for in the watcher's environment, in live.log and in
// the reports.
constexpr const char* kToken = "jeton-live-secret-123";
// A guard against a hung watcher, not a speed check.
constexpr auto kGuard = std::chrono::seconds(60);

// A file that cannot be opened gives an empty string, so a log that does not exist yet reads as a
// log with no lines.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Log lines without their "[secs] " stamp; other lines (the watcher's stderr) as they are.
std::vector<std::string> unstamped(const std::string& text) {
  // Only digits between brackets at the start of a line are cut: "[12] prêt" becomes "prêt", while
  // "[live] pas encore prêt" keeps its tag.
  static const std::regex kStamp(R"(^\[\d+\] )");
  std::vector<std::string> out;
  for (auto& line : lines_of(text)) out.push_back(std::regex_replace(line, kStamp, ""));
  return out;
}

mode_t mode_of(const fs::path& p) {
  // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. A
  // failed stat gives 0, which matches neither of the modes the tests expect.
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The one setup that all the tests here share: it joins the test service, the registered
// application state and the live context. Messages from the live code are appended to m_events,
// and a test finds its own by taking a mark, acting, then waiting for a match from that mark on.
// Since the object outlasts each test, whatever a test changes in it must be put back by the
// fixture's SetUp.
class LiveHarness : public test::HarnessHome {
 public:
  static LiveHarness& get() {
    static LiveHarness* h = new LiveHarness();  // lives until exit: reader threads may outlive a test
    return *h;
  }

  std::unique_ptr<test::GatewayStandin> gw;
  std::shared_ptr<core::AppState> state;
  // Seconds added to the watcher's clock, so that a test can pass half an hour without waiting.
  std::atomic<std::int64_t> clock_offset_s{0};
  // When set, the watcher's clock stands still there (steady-clock nanoseconds), plus the offset.
  std::atomic<std::int64_t> clock_frozen_ns{0};

  // The core's own environment for the next start: a scenario of the stand-in and its variables.
  void scenario(const std::string& name, std::vector<std::pair<std::string, std::string>> vars = {}) {
    std::lock_guard lock(m_mutex);
    // Begins again from the base environment, so the variables of an earlier scenario do not leak
    // into this one.
    m_env = base_env();
    m_env.set("LIVE_STANDIN_SCENARIO", name);
    for (const auto& [k, v] : vars) m_env.set(k, v);
  }

  void waits(std::chrono::milliseconds ready_wait, std::chrono::milliseconds send_deadline) {
    // Changes a copy of the current context and puts it back, which keeps the services and the
    // clock that the constructor set.
    live::LiveContext c = live::live_context();
    c.ready_wait = ready_wait;
    c.send_deadline = send_deadline;
    live::set_live_context(std::move(c));
  }

  Answer call(const std::string& name, json args = json::object()) {
    // Commands registered as sync are dispatched at once, the others are waited for. A name that
    // is not found also takes the waiting path.
    const app::CommandSpec* entry = app::find_command(name);
    if (entry && entry->runs == app::Runs::sync) return test::dispatch_at_once(name, std::move(args));
    return test::dispatch_and_wait(name, std::move(args));
  }

  // Gives the index that the next event will have. Take it before the action under test: an event
  // that arrives before the wait begins is then still found.
  std::size_t mark() {
    std::lock_guard lock(m_mutex);
    return m_events.size();
  }

  // The first event from index `from` on that matches.
  json wait_event(const std::function<bool(const json&)>& pred, std::size_t from = 0) {
    std::unique_lock lock(m_mutex);
    json found;
    // The predicate scans the stored events before the first sleep and again on each wake, so an
    // event that already came is found at once. It runs with m_mutex held, so pred must not call
    // mark, events_since or another method that locks it. The match is copied because the list may
    // grow, and move its elements, once the lock is released. After kGuard the test is marked
    // failed and null is returned; the caller goes on.
    const bool seen = m_cv.wait_for(lock, kGuard, [&] {
      for (std::size_t i = from; i < m_events.size(); ++i)
        if (pred(m_events[i])) {
          found = m_events[i];
          return true;
        }
      return false;
    });
    EXPECT_TRUE(seen) << "event never came";
    return found;
  }

  json wait_type(const std::string& type, std::size_t from = 0) {
    // The is_object test must come first: value() throws on a number or an array, and the
    // watcher's messages can be either, as the noise test shows.
    return wait_event([&](const json& e) { return e.is_object() && e.value("type", "") == type; }, from);
  }

  json wait_reply(const std::string& id, std::size_t from = 0) {
    return wait_event(
        [&](const json& e) { return e.is_object() && e.value("type", "") == "reply" && e.value("id", "") == id; },
        from);
  }

  std::vector<json> events_since(std::size_t from) {
    std::lock_guard lock(m_mutex);
    // An index taken before clear_events can lie past the end; the clamp then gives an empty list
    // instead of an invalid iterator.
    return std::vector<json>(m_events.begin() + static_cast<std::ptrdiff_t>(std::min(from, m_events.size())),
                             m_events.end());
  }

  // Waits for the closing message of every watcher that said it was ready.
  void wait_all_exited() {
    std::unique_lock lock(m_mutex);
    const bool ok = m_cv.wait_for(lock, kGuard, [&] {
      std::set<int> ready;
      std::size_t exits = 0;
      for (const auto& e : m_events) {
        if (!e.is_object()) continue;
        // Ready messages are counted by distinct pid. A line of type ready without a pid, like the
        // one the noise test prints, adds nothing, or the wait would expect an exit that no
        // process sends.
        if (e.value("type", "") == "ready" && e.contains("pid") && e["pid"].is_number()) ready.insert(e["pid"].get<int>());
        if (e.value("type", "") == "exit") ++exits;
      }
      return exits >= ready.size();
    });
    EXPECT_TRUE(ok) << "a watcher never sent its exit";
  }

  void clear_events() {
    std::lock_guard lock(m_mutex);
    m_events.clear();
  }

  std::vector<json> reports() {
    std::vector<json> out;
    // A body that is not JSON throws here, which fails the running test.
    for (const auto& r : gw->requests("/api/desktop/v1/rapport")) out.push_back(json::parse(r.body));
    return out;
  }

  std::string live_log() { return read_file(live::live_log_path(data)); }

 private:
  // The service comes first because its address goes into the report environment, and the context
  // is complete before the commands are installed. Failures use ADD_FAILURE because the ASSERT
  // macros cannot be used in a constructor; SetUp checks the service again and stops the test
  // there.
  LiveHarness() : HarnessHome("live-watcher") {
    gw = std::make_unique<test::GatewayStandin>();
    if (!gw->ok()) ADD_FAILURE() << "stand-in service: " << gw->error();

    state = std::make_shared<core::AppState>();
    state->paths.node = "node";
    state->paths.pipeline = ZENTORIA_DEV_PIPELINE;
    state->paths.data_dir = data;
    core::register_state(state);
    // Reads the state back: with another one in place, the paths and flags that the tests set on
    // this object would not reach the live code.
    if (core::state() != state) ADD_FAILURE() << "another state was registered first";

    account::ReportEnv report_env = account::ReportEnv::current();
    report_env.gateway =
        account::GatewayContext{gw->base(), session_dir, account::device_id(), std::chrono::seconds(30)};
    report_env.home = home.string();
    // Sends run inline: a report has reached the service before the event that follows it.
    report_env.start_thread = [](std::function<void()> f) { f(); };
    live::LiveContext context;
    // The callback stores each message under the lock and notifies after releasing it, so a woken
    // test does not run straight into a held mutex. Capturing this is sound because the harness is
    // never deleted.
    context.services = clips::account_job_services(report_env, [this](const json& m) {
      {
        std::lock_guard lock(m_mutex);
        m_events.push_back(m);
      }
      m_cv.notify_all();
    });
    // Returns a copy made under the lock, since scenario() replaces m_env from the test's thread.
    context.services.environment = [this] {
      std::lock_guard lock(m_mutex);
      return m_env;
    };
    context.clock = [this] {
      // Zero means not frozen, so real time passes. The offset is added in both cases: frozen at T
      // with an offset of 1800, the clock reads exactly T + 1800 s however long the test has run.
      const std::int64_t frozen = clock_frozen_ns.load();
      const auto base = frozen ? std::chrono::steady_clock::time_point(std::chrono::nanoseconds(frozen))
                               : std::chrono::steady_clock::now();
      return base + std::chrono::seconds(clock_offset_s.load());
    };
    live::set_live_context(std::move(context));
    m_env = base_env();

    core::CommandBodies bodies;
    live::add_live_commands(bodies);
    app::install_command_bodies(std::move(bodies));
  }

  // Plants two variables that the watcher must not inherit. NODE_OPTIONS asks node to load a file
  // from a folder that does not exist, so node would fail to start if it got through; the
  // environment test also checks that both are gone.
  static base::Env base_env() {
    base::Env env = base::Env::current();
    env.set("NODE_OPTIONS", "--require=/nonexistent/hook.js");
    env.set("DEEPSEEK_API_KEY", "stale");
    return env;
  }

  // Guards m_events and m_env, which test code and the live code's callbacks both use. It is not
  // recursive.
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<json> m_events;
  base::Env m_env;
};

// Gives each test the shared harness in a known state, with no watcher running. The helpers take
// the mark before they act and return the message they waited for.
class LiveWatcher : public ::testing::Test {
 protected:
  LiveHarness& h = LiveHarness::get();

  void SetUp() override {
    ASSERT_TRUE(h.gw->ok());
    // The blanks and the line end are there on purpose: the environment test expects the bare
    // token, so they must be trimmed on the way to the watcher.
    account::save_session_token(std::string("  ") + kToken + "\n", h.session_dir);
    // From here on, each setting that some test changes goes back to its default, or the result
    // would depend on the order of the tests.
    h.state->online = false;
    h.state->paths.pipeline = ZENTORIA_DEV_PIPELINE;
    h.state->paths.yt_dlp.reset();
    h.clock_offset_s = 0;
    h.clock_frozen_ns = 0;
    h.waits(std::chrono::seconds(30), std::chrono::seconds(5));
    h.scenario("ok");
    h.clear_events();
    h.gw->clear_requests();
  }

  void TearDown() override {
    // Harmless when the test has already stopped the watcher: live_stop answers null then too. The
    // wait after it keeps a late exit message from landing in the next test's events.
    h.call("live_stop");
    h.wait_all_exited();
  }

  // Starts the watcher and answers its ready message.
  json start() {
    // live_start waits for the watcher to be ready, so the message may already be stored when the
    // call returns; a mark taken after it could miss it.
    const std::size_t from = h.mark();
    Answer a = h.call("live_start");
    EXPECT_TRUE(a.ok) << a.value;
    EXPECT_EQ(a.value, nullptr);
    return h.wait_type("ready", from);
  }

  // Sends a command and waits for the watcher's reply to it.
  json command(json cmd) {
    const std::size_t from = h.mark();
    // Copied before cmd is moved into the arguments below; read afterwards, the id would be gone.
    const std::string id = cmd["id"];
    Answer a = h.call("live_send", {{"command", std::move(cmd)}});
    EXPECT_TRUE(a.ok) << a.value;
    return h.wait_reply(id, from);
  }

  // Has the stand-in print these lines and waits until it did.
  void say(const std::vector<json>& messages) {
    // Static, so the ids keep growing across tests and a reply cannot be mistaken for that of an
    // earlier say.
    static int n = 0;
    json lines = json::array();
    // Each message travels as text inside the command, so the watcher prints it as a line of its
    // own. The reply comes after those lines, which is why callers can look at the events as soon
    // as say returns.
    for (const auto& m : messages) lines.push_back(m.dump());
    command({{"cmd", "say"}, {"id", "say" + std::to_string(++n)}, {"lines", lines}});
  }
};

TEST_F(LiveWatcher, StartsAnswersAndStopsWithItsGroup) {
  // Without the old folder, the first log line is the one of this start, and the modes checked
  // below are those of a folder and a file just created.
  fs::remove_all(h.data / "logs");
  json ready = start();
  const int pid = ready["pid"];
  const int helper = ready["helperPid"];
  EXPECT_EQ(ready["channels"], json::array());
  std::vector<int> group = living_in_group(pid);
  // Compared as sets, because the order of the processes does not matter but an extra or missing
  // one does.
  EXPECT_EQ(std::set<int>(group.begin(), group.end()), (std::set<int>{pid, helper}));

  json reply = command({{"cmd", "list"}, {"id", "c1"}});
  EXPECT_EQ(reply, (json{{"type", "reply"}, {"id", "c1"}, {"ok", true}, {"channels", json::array()}}));
  json refused = command({{"cmd", "add"}, {"id", "c2"}, {"channel", {{"url", "https://example.com/chaine"}}}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["code"], "bad_channel");

  const std::string script = (fs::path(ZENTORIA_DEV_PIPELINE).parent_path() / "live.mjs").string();
  std::vector<std::string> log = unstamped(h.live_log());
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log.front(), "démarrage 0.5.168 : node=node script=" + script);
  // Searched for rather than expected at a fixed place, since the watcher's own error lines go to
  // the same log.
  EXPECT_NE(std::find(log.begin(), log.end(), "prêt"), log.end());
  EXPECT_EQ(mode_of(h.data / "logs"), 0700u);
  EXPECT_EQ(mode_of(live::live_log_path(h.data)), 0600u);

  // Already running: nothing is written and nothing else starts.
  const std::string before = h.live_log();
  const std::size_t from = h.mark();
  Answer again = h.call("live_start");
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.value, nullptr);
  EXPECT_EQ(h.live_log(), before);

  EXPECT_EQ(h.call("live_stop").value, nullptr);
  EXPECT_EQ(h.wait_type("exit", from), (json{{"type", "exit"}}));
  // The mark was taken before the second live_start, so a ready message from a second watcher
  // would show up in this range.
  for (const auto& e : h.events_since(from)) EXPECT_NE(e.value("type", ""), "ready");
  // The helper must be gone too, not just the process that live_start launched.
  EXPECT_TRUE(living_in_group(pid).empty());

  Answer after = h.call("live_send", {{"command", {{"cmd", "list"}, {"id", "c3"}}}});
  EXPECT_FALSE(after.ok);
  EXPECT_EQ(after.value, "not_running");
  EXPECT_EQ(h.call("live_stop").value, nullptr);
  // Neither a stop that was asked for, nor a command sent with no watcher running, files a report.
  EXPECT_TRUE(h.reports().empty());
}

TEST_F(LiveWatcher, FailedStartsAreLoggedAndReported) {
  fs::create_directories(h.root / "broken" / "live.mjs");  // a folder where the script should be
  // Each row is one failed start: what to set up, the code that live_start must answer, and the
  // last log lines it must leave. An empty log_end goes with the missing session, which is refused
  // before anything is written.
  struct Case {
    const char* name;
    std::string scenario;
    std::vector<std::pair<std::string, std::string>> vars;
    fs::path pipeline;
    bool token;
    std::string code;
    std::vector<std::string> log_end;  // the last lines this start wrote to live.log
  } cases[] = {
      {"no session", "ok", {}, ZENTORIA_DEV_PIPELINE, false, "session_required", {}},
      {"script missing",
       "ok",
       {},
       h.root / "broken" / "pipeline.mjs",
       true,
       "live_missing",
       {"démarrage 0.5.168 : node=node script=" + (h.root / "broken" / "live.mjs").string(),
        "échec live_missing : script absent"}},
      {"exits at once",
       "exit:7",
       {{"LIVE_STANDIN_LEAK", "1"}},
       ZENTORIA_DEV_PIPELINE,
       true,
       "live_exited",
       {"[live] sortie immédiate (7)",
        "échec live_exited : arrêté avant d'être prêt (code 7), voir les lignes ci-dessus"}},
      {"never ready", "never-ready", {}, ZENTORIA_DEV_PIPELINE, true, "live_slow",
       {"[live] pas encore prêt", "échec live_slow : pas prêt après 3 s"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Long enough for node to start and write its lines on a busy machine.
    h.waits(c.code == "live_slow" ? std::chrono::seconds(3) : std::chrono::seconds(30), std::chrono::seconds(5));
    h.scenario(c.scenario, c.vars);
    h.state->paths.pipeline = c.pipeline;
    if (!c.token) account::clear_session(h.session_dir);
    h.gw->clear_requests();
    const std::string before = h.live_log();

    Answer a = h.call("live_start");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, c.code);
    // Keeps only what this start added, since the log carries over from row to row. The min keeps
    // substr from throwing should the log have become shorter.
    const std::string written = h.live_log().substr(std::min(before.size(), h.live_log().size()));
    std::vector<std::string> log = unstamped(written);
    // Also protects the subtraction below, which would otherwise step before the first line.
    ASSERT_GE(log.size(), c.log_end.size());
    EXPECT_EQ(std::vector<std::string>(log.end() - static_cast<std::ptrdiff_t>(c.log_end.size()), log.end()),
              c.log_end);
    if (!c.token) {
      EXPECT_TRUE(written.empty());
      EXPECT_TRUE(h.reports().empty());
      // Puts the token back, because the rows that follow need a session to get further than this
      // check.
      account::save_session_token(kToken, h.session_dir);
      continue;
    }
    // The watcher's own lines lie between the start line and the failure.
    EXPECT_TRUE(log.front().starts_with("démarrage 0.5.168 : "));
    auto reports = h.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["code"], c.code);
    EXPECT_EQ(reports[0]["step"], "live.state");
    EXPECT_FALSE(reports[0].contains("message"));
    EXPECT_FALSE(reports[0].contains("jobId"));
    const std::string stack = reports[0].value("stack", "");
    // The stack carries the end of live.log, so the failure line must already be written when the
    // report is built.
    EXPECT_TRUE(stack.ends_with(c.log_end.back() + "\n")) << stack;
    // A token that the watcher wrote to its error output stays on this computer.
    EXPECT_EQ(stack.find(kToken), std::string::npos) << stack;
    // Only the row that has the watcher print its token sets variables. Both places show <jeton>
    // in the report, while live.log keeps the text as the watcher wrote it.
    if (!c.vars.empty()) {
      EXPECT_NE(stack.find("session <jeton> · authorization: Bearer <jeton>"), std::string::npos) << stack;
      EXPECT_NE(written.find(kToken), std::string::npos);
    }
    if (c.code == "live_slow") {
      static const std::regex kPid(R"(\(pid (\d+),)");
      // A failed start answers a code and no pid, so the pid is taken from the log text. Its group
      // must be empty: a watcher that was too slow is stopped, not left to become ready later.
      std::smatch m;
      ASSERT_TRUE(std::regex_search(written, m, kPid));
      EXPECT_TRUE(living_in_group(std::stoi(m[1])).empty());
    }
  }
}

TEST_F(LiveWatcher, LogRotatesOncePastItsLimit) {
  const fs::path log = live::live_log_path(h.data), old = live::live_old_log_path(h.data);
  // With no script there, live_start fails right after its first log lines, which is enough to
  // trigger the rotation without running node.
  h.state->paths.pipeline = h.root / "nowhere" / "pipeline.mjs";
  // A log of exactly the limit stays and one byte more is moved aside, so the comparison is
  // strictly greater.
  for (std::uintmax_t size : {live::kLiveLogRotateBytes, live::kLiveLogRotateBytes + 1}) {
    SCOPED_TRACE(size);
    fs::create_directories(log.parent_path());
    // Otherwise a file left by an earlier pass could pass for a rotation.
    fs::remove(old);
    std::ofstream(log, std::ios::binary | std::ios::trunc) << std::string(size, 'x');
    EXPECT_EQ(h.call("live_start").value, "live_missing");
    const bool rotated = size > live::kLiveLogRotateBytes;
    EXPECT_EQ(fs::exists(old), rotated);
    if (rotated) { EXPECT_EQ(fs::file_size(old), size); }
    const std::string now = h.live_log();
    EXPECT_EQ(now.starts_with(std::string(16, 'x')), !rotated);
    // When nothing was rotated, the x filler has no line end and the start line follows it
    // directly; skipping size bytes puts the stamp back at the start of a line, where unstamped
    // can cut it.
    EXPECT_TRUE(unstamped(now.substr(rotated ? 0 : size)).front().starts_with("démarrage 0.5.168 : "));
  }
}

TEST_F(LiveWatcher, EnvironmentFollowsTheStartAndTheOnlineFlag) {
  const fs::path yt = h.root / "yt-dlp";
  for (bool online : {false, true}) {
    SCOPED_TRACE(online);
    h.scenario("env");
    h.state->online = online;
    // The yt-dlp path is set in the online pass only, so YT_DLP_PATH must be absent in the first
    // pass and present in the second.
    if (online) h.state->paths.yt_dlp = yt;
    // One mark serves both waits, so it does not matter whether env or ready comes first.
    const std::size_t from = h.mark();
    start();
    const json msg = h.wait_type("env", from);
    const json& env = msg["env"];
    EXPECT_FALSE(env.contains("NODE_OPTIONS"));
    EXPECT_FALSE(env.contains("DEEPSEEK_API_KEY"));
    EXPECT_EQ(env.value("ZENTORIA_AI", ""), online ? "1" : "0");
    EXPECT_EQ(env.value("DESKTOP_DATA_DIR", ""), h.data.string());
    EXPECT_EQ(env.value("LIVE_NODE_BIN", ""), "node");
    EXPECT_EQ(env.value("LIVE_PIPELINE", ""), ZENTORIA_DEV_PIPELINE);
    EXPECT_EQ(env.value("ZENTORIA_H264_ENCODER", ""), "platform");
    EXPECT_EQ(env.value("ZENTORIA_SESSION_TOKEN", ""), kToken);
    EXPECT_EQ(env.value("ZENTORIA_DEVICE_ID", ""), account::device_id());
    EXPECT_EQ(env.value("ZENTORIA_GATEWAY_URL", ""), h.gw->base());
    EXPECT_EQ(env.contains("YT_DLP_PATH"), online);
    if (online) { EXPECT_EQ(env.value("YT_DLP_PATH", ""), yt.string()); }
    EXPECT_TRUE(env.contains("FACE_THREADS"));
    // The documented order, none of them being inherited here.
    std::vector<std::string> names = msg["names"];
    // Holds the position of each name, or names.size() for one that is missing. A gap in the
    // middle breaks the sorted order, but a missing last name would not, hence the separate check
    // that the last position is a real one.
    std::vector<std::size_t> at;
    for (const char* n : {"DESKTOP_DATA_DIR", "LIVE_NODE_BIN", "LIVE_PIPELINE", "ZENTORIA_H264_ENCODER",
                          "ZENTORIA_SESSION_TOKEN", "ZENTORIA_DEVICE_ID", "ZENTORIA_AI", "ZENTORIA_GATEWAY_URL"})
      at.push_back(static_cast<std::size_t>(std::find(names.begin(), names.end(), n) - names.begin()));
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
    EXPECT_LT(at.back(), names.size());
    h.call("live_stop");
    // The next pass changes the environment, which only a new watcher picks up, so this one must
    // have ended.
    h.wait_type("exit", from);
  }
}

TEST_F(LiveWatcher, CommandLinesAreCheckedAndWrittenWhole) {
  const std::vector<json> not_objects = {json::array({1}), "list", 42, nullptr};
  // These get bad_command with or without a watcher: the shape is checked before asking whether
  // one runs. A proper object sent with none running gets not_running instead.
  for (const auto& v : not_objects) {
    SCOPED_TRACE(v.dump());
    EXPECT_EQ(h.call("live_send", {{"command", v}}).value, "bad_command");
  }
  Answer none = h.call("live_send", {{"command", {{"cmd", "list"}, {"id", "c0"}}}});
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.value, "not_running");

  start();
  json big = {{"cmd", "say"}, {"id", "big"}, {"lines", json::array()}, {"pad", ""}};
  // The dump with an empty pad gives the fixed part, and each p adds one byte because JSON does
  // not escape it, so the line has exactly kLiveCommandMaxBytes. That length is accepted and
  // answered; one p more is refused.
  big["pad"] = std::string(live::kLiveCommandMaxBytes - big.dump().size(), 'p');
  ASSERT_EQ(big.dump().size(), live::kLiveCommandMaxBytes);
  EXPECT_EQ(command(big)["ok"], true);
  big["pad"] = big["pad"].get<std::string>() + "p";
  EXPECT_EQ(h.call("live_send", {{"command", big}}).value, "bad_command");
  for (const auto& v : not_objects) EXPECT_EQ(h.call("live_send", {{"command", v}}).value, "bad_command");
  // The watcher still reads whole lines after all that.
  EXPECT_EQ(command({{"cmd", "status"}, {"id", "c1"}})["suspended"], false);
}

TEST_F(LiveWatcher, MessagesAreReportedOncePerStepAndCodeEveryHalfHour) {
  start();
  // The half-hour steps below count from the first report to the second, however slow the machine.
  h.clock_frozen_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count();
  // The rows run in order against the same watcher and build on each other: a pair of step and
  // code reported by an early row silences the repeats near the end, even when their other members
  // differ. Missing or unusable members get defaults; the numeric code 5, for instance, becomes
  // clip_failed. A clip-ready message is outside the limit: two rows expect a report for the same
  // job "live".
  struct Case {
    json message;
    std::optional<json> report;  // the members the report must have; nullopt: none filed
  } cases[] = {
      {{{"type", "problem"},
        {"stage", "chat"},
        {"code", "chat_down"},
        {"platform", "kick"},
        {"detail", "timeout"},
        {"clipId", "lc-1"}},
       json{{"code", "chat_down"}, {"step", "live.chat"}, {"message", "plateforme kick · timeout"}, {"jobId", "lc-1"}}},
      {{{"type", "problem"}}, json{{"code", "live_problem"}, {"step", "live.watch"}}},
      {{{"type", "failed"}, {"channelId", "ch-1"}}, json{{"code", "clip_failed"}, {"step", "live.clip"}}},
      {{{"type", "failed"}, {"stage", "render"}, {"code", 5}, {"detail", "ffmpeg"}},
       json{{"code", "clip_failed"}, {"step", "live.render"}, {"message", "ffmpeg"}}},
      {{{"type", "error"}, {"code", "auth"}, {"platform", "twitch"}},
       json{{"code", "auth"}, {"step", "live.watcher"}, {"message", "plateforme twitch"}}},
      {{{"type", "state"}, {"channelId", "ch-1"}, {"state", "watching"}}, std::nullopt},
      {{{"type", "state"}, {"channelId", "ch-1"}, {"state", "error"}}, json{{"code", "watch_error"}, {"step", "live.watch"}}},
      {{{"type", "skipped"}, {"reason", "ad"}}, std::nullopt},
      {json::array({"problem"}), std::nullopt},
      {{{"type", "clip-ready"}, {"channelId", "ch-1"}},
       json{{"code", "job_done"},
            {"step", "done"},
            {"jobId", "live"},
            {"stats", {{"source", "live"}, {"status", "done"}, {"accounts", 0}}}}},
      {{{"type", "clip-ready"},
        {"clipId", "lc-9"},
        {"accountIds", {"a", "b"}},
        {"renderMs", 1200},
        {"sinceTriggerMs", 5000},
        {"mode", "review"},
        {"channelRemoved", false},
        {"clipIndex", 1},
        {"title", "pas une statistique"}},
       json{{"code", "job_done"},
            {"jobId", "lc-9"},
            {"stats",
             {{"source", "live"},
              {"status", "done"},
              {"accounts", 2},
              {"renderMs", 1200},
              {"sinceTriggerMs", 5000},
              {"mode", "review"},
              {"channelRemoved", false},
              {"clipIndex", 1}}}}},
      // Repeats within the half hour: forwarded, not reported.
      {{{"type", "problem"}, {"stage", "chat"}, {"code", "chat_down"}}, std::nullopt},
      {{{"type", "failed"}}, std::nullopt},
      {{{"type", "clip-ready"}}, json{{"code", "job_done"}, {"jobId", "live"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.dump());
    h.gw->clear_requests();
    const std::size_t from = h.mark();
    say({c.message});
    auto events = h.events_since(from);
    ASSERT_FALSE(events.empty());
    // Each message is forwarded unchanged, whether or not a report is filed; the reply to say
    // comes after it.
    EXPECT_EQ(events.front(), c.message);
    auto reports = h.reports();
    ASSERT_EQ(reports.size(), c.report ? 1u : 0u);
    if (!c.report) continue;
    for (const auto& [key, value] : c.report->items()) EXPECT_EQ(reports[0][key], value) << key;
    if (!c.report->contains("message")) { EXPECT_FALSE(reports[0].contains("message")); }
    // Problem reports carry the log in their stack, so the start line must be in it. The job_done
    // ones are left out of this check.
    if (reports[0]["code"] != "job_done") {
      EXPECT_NE(reports[0].value("stack", "").find("démarrage"), std::string::npos);
    }
  }

  const json repeat = {{"type", "problem"}, {"stage", "chat"}, {"code", "chat_down"}};
  // Offsets count from the frozen instant at which chat_down was first reported. At 1799 s it is
  // still silent, at 1800 s it is reported again and its half hour restarts, so at 1801 s only one
  // second has passed. The code chat_slow has a period of its own and is reported at that same
  // moment.
  struct Later {
    std::int64_t offset_s;
    json message;
    std::size_t reports;
  } later[] = {
      {1799, repeat, 0},
      {1800, repeat, 1},
      {1801, repeat, 0},
      {1801, {{"type", "problem"}, {"stage", "chat"}, {"code", "chat_slow"}}, 1},
  };
  for (const auto& l : later) {
    SCOPED_TRACE(l.offset_s);
    h.clock_offset_s = l.offset_s;
    h.gw->clear_requests();
    say({l.message});
    EXPECT_EQ(h.reports().size(), l.reports);
  }
}

TEST_F(LiveWatcher, NoiseAndInvalidUtf8DoNotStopTheReading) {
  const fs::path script = h.root / "noise.txt";
  // Covers plain words, bytes that are not UTF-8, a bare number, an empty line, a line ending in
  // CR LF, a second ready, broken JSON and an array. Lines that do not parse are dropped; the
  // others pass in order, even when they are not objects.
  std::ofstream(script, std::ios::binary) << "des mots simples\n"
                                          << "\xff\xfe\xc3 pas de l'UTF-8\n"
                                          << "42\n"
                                          << "\n"
                                          << R"({"type":"state","channelId":"x","state":"watching"})" << "\r\n"
                                          << R"({"type":"ready","channels":[],"again":true})" << "\n"
                                          << R"({"type":"stats" coupé)" << "\n"
                                          << "[1,2]\n";
  h.scenario("script", {{"LIVE_STANDIN_SCRIPT", script.string()}});
  const std::size_t from = h.mark();
  start();
  // The reply serves as an end mark: once it is here, the lines printed before it have been read.
  command({{"cmd", "list"}, {"id", "c1"}});
  std::vector<json> events = h.events_since(from);
  // The real ready, 42, the state, the second ready, the array and the reply to c1.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0]["type"], "ready");
  EXPECT_EQ(events[1], 42);
  EXPECT_EQ(events[2], (json{{"type", "state"}, {"channelId", "x"}, {"state", "watching"}}));
  EXPECT_EQ(events[3]["again"], true);
  EXPECT_EQ(events[4], json::array({1, 2}));
  EXPECT_EQ(events[5]["id"], "c1");
}

TEST_F(LiveWatcher, WatcherThatEndedIsReplacedByTheNextStart) {
  h.scenario("ready-exit");
  std::size_t from = h.mark();
  const int first = start()["pid"];
  // Waiting for the exit matters: until the end has been noticed, the command below could still
  // find a watcher to write to.
  EXPECT_EQ(h.wait_type("exit", from), (json{{"type", "exit"}}));
  EXPECT_EQ(h.call("live_send", {{"command", {{"cmd", "list"}, {"id", "c1"}}}}).value, "not_running");

  h.scenario("ok");
  from = h.mark();
  // A start after the watcher ended by itself must launch a new process, not answer as if one were
  // still running.
  const int second = start()["pid"];
  EXPECT_NE(first, second);
  EXPECT_EQ(command({{"cmd", "list"}, {"id", "c2"}})["ok"], true);
}

TEST_F(LiveWatcher, WatcherThatStopsReadingIsStopped) {
  h.scenario("deaf");
  // The short send deadline makes the blocked write give up after 300 ms instead of the usual 5 s.
  h.waits(std::chrono::seconds(30), std::chrono::milliseconds(300));
  std::size_t from = h.mark();
  const int pid = start()["pid"];
  // A Linux pipe holds 65536 bytes by default, so one such line leaves fewer than 6000 free and
  // the next cannot be written whole.
  json big = {{"cmd", "list"}, {"id", "c1"}, {"pad", std::string(60000, 'p')}};
  Answer a;
  // The pipe takes about one such line; a later one waits for room that never comes.
  for (int i = 0; i < 4 && (a = h.call("live_send", {{"command", big}})).ok; ++i) {
  }
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "not_running");
  // A write that runs out of time ends the watcher and its group, since a line cut halfway would
  // spoil the commands after it.
  h.wait_type("exit", from);
  EXPECT_TRUE(living_in_group(pid).empty());

  h.scenario("ok");
  EXPECT_NE(start()["pid"], pid);
}

TEST_F(LiveWatcher, InterfaceReportsAreCleaned) {
  // The rows show how each argument is cleaned. The blank, the slash and the é leave the code, so
  // "ab c/dé9" becomes "abcd9"; 61 characters are cut to 60, and a code with nothing left becomes
  // "failed". A step that is unknown or null becomes live.add. An empty or null detail gives no
  // message, and one of 600 characters is cut to 500.
  struct Case {
    json args;
    json expected;  // members of the report
    bool message;
  } cases[] = {
      {{{"code", "ab c/dé9"}, {"detail", nullptr}, {"step", "autre"}}, {{"code", "abcd9"}, {"step", "live.add"}}, false},
      {{{"code", std::string(61, 'x')}, {"detail", "refusé"}, {"step", "live.publish"}},
       {{"code", std::string(60, 'x')}, {"step", "live.publish"}, {"message", "refusé"}},
       true},
      {{{"code", "é/ "}, {"detail", ""}, {"step", nullptr}}, {{"code", "failed"}, {"step", "live.add"}}, false},
      {{{"code", "timeout"}, {"detail", std::string(600, 'd')}, {"step", "live.add"}},
       {{"code", "timeout"}, {"message", std::string(500, 'd')}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    h.gw->clear_requests();
    // No watcher is started in this test: live_report files its report without one.
    EXPECT_EQ(h.call("live_report", c.args).value, nullptr);
    auto reports = h.reports();
    ASSERT_EQ(reports.size(), 1u);
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(reports[0][key], value) << key;
    EXPECT_EQ(reports[0].contains("message"), c.message);
    EXPECT_FALSE(reports[0].contains("jobId"));
  }
}

}  // namespace
