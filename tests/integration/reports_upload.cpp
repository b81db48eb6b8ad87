#include "account/report_upload.h"
#include "account/reports.h"
#include "account/session_files.h"
#include "account/stats_report.h"
#include "base/json_file.h"

#include "account_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <thread>

using namespace zentoria::account;
using zentoria::test::ScriptedAnswer;
using zentoria::test::TempDir;
using zentoria::test::closed_port;
using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Log lines carry this value in seconds, while queued files are named from the same clock in
// milliseconds.
constexpr std::int64_t kNowSecs = 1700000000;
const char* const kRoute = "/api/desktop/v1/rapport";

// The marker makes an absent file show up as an ordinary mismatch in a comparison.
std::string read(const fs::path& p) { return zentoria::base::read_file(p).value_or("(missing)"); }

void put(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Goes through list_pending, so it shows what the resend pass would see, in that order, and not
// the folder's raw contents.
std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& p : list_pending(dir)) out.push_back(p.filename().string());
  return out;
}

ScriptedAnswer status(int code) {
  ScriptedAnswer a;
  a.status = code;
  a.body = "";
  return a;
}

}  // namespace

class Reports : public zentoria::test::GatewayFixture {
 protected:
  void SetUp() override {
    // A failed assertion in the base setup would otherwise return from that function alone and let
    // this one continue without a gateway.
    ASSERT_NO_FATAL_FAILURE(GatewayFixture::SetUp());
    env.gateway = signed_in_context(tmp.path(), "tok-secret-123");
    env.home = (tmp / "home").string();
    // Reads now_ms at each call, so a test moves time by assigning to it.
    env.clock = [this] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(now_ms)); };
    // Waits are recorded and not performed, so the 20 s pause of a resend pass costs no time.
    env.sleep = [this](std::chrono::milliseconds d) { slept.push_back(d); };
    env.start_thread = [this](std::function<void()> job) {
      std::lock_guard lock(mutex);
      threads.emplace_back(std::move(job));
    };
  }
  // Holds the mutex while waiting, so a job run here must not start another one through env.
  // Clearing the list makes the second join in TearDown harmless.
  void join() {
    std::lock_guard lock(mutex);
    for (auto& t : threads) t.join();
    threads.clear();
  }
  // Jobs may still use the fixture's members, and destroying a joinable std::thread ends the
  // process, so they are joined first.
  void TearDown() override { join(); }

  fs::path data() const { return tmp / "data"; }
  fs::path send_log() const { return data() / "logs" / "rapport-envoi.log"; }
  fs::path queue() const { return pending_dir(data()); }

  TempDir tmp;
  ReportEnv env;
  // The extra 250 ms tells the two units apart: files are named 1700000000250 while log lines show
  // 1700000000.
  std::int64_t now_ms = kNowSecs * 1000 + 250;
  std::vector<std::chrono::milliseconds> slept;
  std::mutex mutex;
  std::vector<std::thread> threads;
};

// Sorts failures into final and temporary. 400, 404 and 422 drop the payload; 401, 403, 408, 429,
// 500, 503, a network failure or no session keep it queued. A payload whose code is absent or not
// a string is logged as "unknown".
TEST_F(Reports, UploadOutcomes) {
  ScriptedAnswer hang_up;
  hang_up.hang_up = true;
  // The status alone decides: a body cut or stalled after it changes nothing.
  auto odd_body = [](int code, bool stall) {
    ScriptedAnswer a = status(code);
    a.body = "{\"data\":{\"accepted\":true}}";
    (stall ? a.stall_body : a.cut_body) = true;
    return a;
  };
  struct Case {
    const char* name;
    std::optional<ScriptedAnswer> script;  // nullopt: the stand-in's own answer
    json payload;
    bool token = true;
    bool closed = false;
    std::string line;
    bool queued;
  };
  const json p = {{"code", "job_failed"}, {"step", "s"}};
  const Case cases[] = {
      {"accepted", std::nullopt, p, true, false, "job_failed : envoyé", false},
      {"no session", std::nullopt, p, false, false, "job_failed : non envoyé (pas de session)", true},
      {"400", status(400), p, true, false, "job_failed : non envoyé (HTTP 400)", false},
      {"422", status(422), p, true, false, "job_failed : non envoyé (HTTP 422)", false},
      {"404", status(404), p, true, false, "job_failed : non envoyé (HTTP 404)", false},
      {"401", status(401), p, true, false, "job_failed : non envoyé (HTTP 401)", true},
      {"403", status(403), p, true, false, "job_failed : non envoyé (HTTP 403)", true},
      {"408", status(408), p, true, false, "job_failed : non envoyé (HTTP 408)", true},
      {"429", status(429), p, true, false, "job_failed : non envoyé (HTTP 429)", true},
      {"500", status(500), p, true, false, "job_failed : non envoyé (HTTP 500)", true},
      {"503", status(503), p, true, false, "job_failed : non envoyé (HTTP 503)", true},
      {"hang-up", hang_up, p, true, false, "job_failed : non envoyé (réseau : connexion interrompue)", true},
      {"closed port", std::nullopt, p, true, true, "job_failed : non envoyé (réseau : connexion impossible)", true},
      {"accepted, body cut", odd_body(200, false), p, true, false, "job_failed : envoyé", false},
      {"accepted, body stalls", odd_body(201, true), p, true, false, "job_failed : envoyé", false},
      {"final refusal, body cut", odd_body(422, false), p, true, false, "job_failed : non envoyé (HTTP 422)", false},
      {"busy, body stalls", odd_body(503, true), p, true, false, "job_failed : non envoyé (HTTP 503)", true},
      {"code missing", status(400), json{{"step", "s"}}, true, false, "unknown : non envoyé (HTTP 400)", false},
      {"code not a string", status(400), json{{"code", 5}}, true, false, "unknown : non envoyé (HTTP 400)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gw->reset();
    // Removes the previous row's log and queue, so the whole log can be compared with a single
    // line.
    fs::remove_all(data());
    if (!c.token) clear_session(env.gateway.session_dir);
    // A copy, so the closed port applies to this row and the next one has the working gateway
    // again.
    ReportEnv here = env;
    if (c.closed) here.gateway.base = "http://127.0.0.1:" + std::to_string(closed_port());
    if (c.script) gw->script("POST", kRoute, {*c.script});
    send_report(data(), c.payload, here);
    EXPECT_EQ(read(send_log()), "[1700000000] " + c.line + "\n");
    if (c.queued) {
      EXPECT_EQ(names(queue()), std::vector<std::string>{"1700000000250.json"});
      // The queued file holds the payload alone, exactly as serialised, with no added reason or
      // time.
      EXPECT_EQ(read(queue() / "1700000000250.json"), c.payload.dump());
    } else {
      EXPECT_TRUE(names(queue()).empty());
    }
    auto logged = gw->requests(kRoute);
    EXPECT_EQ(logged.size(), c.token && !c.closed ? 1u : 0u);
    // Signs in again for the rows after "no session", which expect an authorised request.
    if (!c.token) save_session_token("tok-secret-123", env.gateway.session_dir);
  }
}

TEST_F(Reports, UploadRequestCarriesTheSessionHeaders) {
  json payload = {{"code", "c"}, {"message", "é"}};
  ASSERT_TRUE(upload_report(payload, env.gateway).sent);
  auto logged = gw->requests(kRoute);
  ASSERT_EQ(logged.size(), 1u);
  std::vector<std::string> own;
  for (const auto& n : logged[0].header_names()) {
    // Keeps the headers the application sets and skips those of the HTTP library. The comparison
    // below also fixes their order.
    if (n == "authorization" || n.starts_with("x-") || n == "content-type") own.push_back(n);
  }
  EXPECT_EQ(own, (std::vector<std::string>{"authorization", "x-device-id", "x-app-version", "content-type"}));
  EXPECT_EQ(logged[0].header("authorization"), "Bearer tok-secret-123");
  EXPECT_EQ(logged[0].header("content-type"), "application/json");
  EXPECT_EQ(json::parse(logged[0].body), payload);
  EXPECT_EQ(gw->state()["reports"], json::array({payload}));
}

TEST_F(Reports, QueueKeepsTheTenNewest) {
  ScriptedAnswer busy = status(503);
  // The one scripted 503 is repeated for each of the eleven sends, so none of them is accepted.
  busy.times = 11;
  gw->script("POST", kRoute, {busy});
  for (int i = 0; i < 11; ++i) {
    // One millisecond apart gives each report its own file name. Reports 0 to 10 are queued and
    // the oldest, 0, is dropped, which leaves 1 to 10.
    now_ms = kNowSecs * 1000 + i;
    send_report(data(), json{{"code", "c" + std::to_string(i)}}, env);
  }
  std::vector<std::string> expected;
  for (int i = 1; i < 11; ++i) expected.push_back(std::to_string(kNowSecs * 1000 + i) + ".json");
  EXPECT_EQ(names(queue()), expected);
}

TEST_F(Reports, SendLogRestartsPastItsLimit) {
  struct Case {
    std::size_t size;
    bool restarted;
  };
  // The limit is 256 KiB, or 262144 bytes: a log of exactly that size still grows, and one byte
  // more makes the next line start a fresh log.
  for (const Case c : {Case{262145, true}, Case{262144, false}}) {
    SCOPED_TRACE(c.size);
    put(send_log(), std::string(c.size, 'x'));
    append_send_log(data(), "c : envoyé", env);
    std::string log = read(send_log());
    if (c.restarted) {
      EXPECT_EQ(log, "[1700000000] c : envoyé\n");
    } else {
      EXPECT_EQ(log.size(), c.size + std::string("[1700000000] c : envoyé\n").size());
    }
  }
}

TEST_F(Reports, ResendWithAnEmptyQueueEndsAtOnce) {
  // The queue folder does not exist yet at this first call; at the second it holds just a file
  // that is not a queued payload. Both must return before the initial wait.
  resend_pending_reports(data(), env);
  fs::create_directories(queue());
  put(queue() / "notes.txt", "not a payload");
  resend_pending_reports(data(), env);
  EXPECT_TRUE(slept.empty());
  EXPECT_TRUE(gw->requests().empty());
}

TEST_F(Reports, ResendPass) {
  auto now = std::chrono::system_clock::time_point(std::chrono::seconds(kNowSecs));
  // Drops the fixture's 250 ms so that clock and file times share one instant; otherwise the file
  // aged 604800 s would be slightly over a week old.
  now_ms = kNowSecs * 1000;
  // Age is set through the modification time, independently of the number in the file's name.
  auto queued = [&](const std::string& name, std::string_view content, std::chrono::seconds age) {
    put(queue() / name, content);
    fs::last_write_time(queue() / name, std::chrono::file_clock::from_sys(now - age));
  };
  queued("100.json", "{not json", 1s);
  queued("150.json", "\"\xff\"", 1s);
  queued("200.json", R"({"code":"expired"})", 604801s);
  queued("250.json", R"({"code":"week_old"})", 604800s);
  queued("300.json", R"({"code":"refused"})", 1s);
  queued("400.json", R"({"code":"busy"})", 1s);
  queued("500.json", R"({"code":"later"})", 1s);
  // The answers go to the files in name order. Two unreadable payloads and one of 604801 s, a
  // second past seven days, are dropped without a request, so 250 gets 201, 300 gets 422 and 400
  // gets 503.
  gw->script("POST", kRoute, {ScriptedAnswer{.status = 201, .body = ""}, status(422), status(503)});

  resend_pending_reports(data(), env);

  // One wait for the whole pass, not one for each file.
  EXPECT_EQ(slept, std::vector<std::chrono::milliseconds>{20000ms});
  EXPECT_EQ(read(send_log()),
            "[1700000000] week_old : envoyé (en attente)\n"
            "[1700000000] refused : refusé (HTTP 422)\n"
            "[1700000000] busy : toujours non envoyé (HTTP 503)\n");
  // The 503 ends the pass: 400 stays for another try and 500 is left without an attempt, which is
  // why three requests were logged.
  EXPECT_EQ(names(queue()), (std::vector<std::string>{"400.json", "500.json"}));
  auto logged = gw->requests(kRoute);
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(json::parse(logged[0].body), json::parse(R"({"code":"week_old"})"));
}

TEST_F(Reports, RefusedSessionIsSentOnTheNextStart) {
  gw->script("POST", kRoute, {status(401)});
  send_report(data(), json{{"code", "early"}}, env);
  ASSERT_EQ(names(queue()).size(), 1u);
  resend_pending_reports(data(), env);
  EXPECT_TRUE(names(queue()).empty());
  EXPECT_EQ(read(send_log()),
            "[1700000000] early : non envoyé (HTTP 401)\n"
            "[1700000000] early : envoyé (en attente)\n");
  EXPECT_EQ(gw->state()["reports"], json::array({json{{"code", "early"}}}));
}

TEST_F(Reports, SubmitReportSendsOnItsOwnThread) {
  // The message holds the home folder and the session token, and the stack a link; each must be
  // replaced by its placeholder before the report is sent.
  submit_report(data(),
                {"job_failed", "pipeline", "échec dans " + *env.home + "/v.mp4 tok-secret-123", "at https://x.y/z",
                 "proj-1"},
                env);
  // The log and the received report are complete only after the sending thread has ended.
  join();
  EXPECT_EQ(read(send_log()), "[1700000000] job_failed : envoyé\n");
  auto received = gw->state()["reports"];
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], (json{{"code", "job_failed"},
                               {"step", "pipeline"},
                               {"message", "échec dans ~/v.mp4 <jeton>"},
                               {"stack", "at <lien>"},
                               {"jobId", "proj-1"},
                               {"os", "linux x86_64"},
                               {"version", "0.5.168"}}));
  // Submitting also leaves a text copy in the logs folder, named from the millisecond clock.
  EXPECT_TRUE(fs::exists(data() / "logs" / "rapport-1700000000250.txt"));
}

TEST_F(Reports, StatsReportWritesNoTextFile) {
  // The two objects are merged into one stats member, and the links in their text are masked as in
  // an error report.
  submit_stats_report(data(), "job-7", json{{"clips", 4}, {"note", "voir https://x.y"}}, json{{"live", true}}, env);
  join();
  EXPECT_EQ(read(send_log()), "[1700000000] job_done : envoyé\n");
  auto received = gw->state()["reports"];
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["stats"], (json{{"clips", 4}, {"note", "voir <lien>"}, {"live", true}}));
  EXPECT_EQ(received[0]["jobId"], "job-7");
  for (const auto& e : fs::directory_iterator(data() / "logs")) {
    // The prefix includes the clock's first digit, so it catches a text copy without matching the
    // send log, rapport-envoi.log.
    EXPECT_FALSE(e.path().filename().string().starts_with("rapport-1")) << e.path();
  }
}
