// Whole jobs on the stand-in pipeline, one per failure mode: the job:message sequence, the
// library afterwards and the reports that reached the stand-in service.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "clips/job.h"
#include "clips/job_readers.h"
#include "job_harness.h"
#include "process_group.h"

namespace fs = std::filesystem;
using nlohmann::json;
using zentoria::test::JobHarness;
using namespace zentoria;

namespace {

// `start` fills only `answer`; everything else stays empty until `finish` has seen the exit event,
// so a test that calls `start` itself must call `finish` before it checks those fields.
struct JobRun {
  json answer;
  std::vector<json> events;    // everything, `exit` last
  std::vector<json> protocol;  // without stderr lines and exit
  std::vector<std::string> types;
  std::vector<std::string> stderr_lines;
  json exit;
  json project;  // its library entry afterwards
  std::vector<json> reports;
};

class JobScenarios : public test::JobTest {
 protected:
  // A fatal assertion in the base SetUp only returns from that function; the wrapper makes this
  // one stop as well.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(JobTest::SetUp());
    // The data folder is shared by the tests of a process, and PartialInCloudMode leaves this file
    // behind. Without the removal, a later run of Ok could report mode "cloud" where it expects
    // "local".
    fs::remove(h.data / "cloud.json");
  }

  JobRun start(const std::string& project, const json& scenario, int clips = 2) {
    // The scenario has to be on disk before the job starts. Writing it also deletes the record and
    // hang files of an earlier run, so a later read cannot pick up old pids.
    h.scenario(scenario);
    JobRun r;
    auto a = h.call("job_start",
                    {{"request", {{"sourcePath", h.source.string()}, {"projectId", project}, {"clips", clips}}}});
    // EXPECT and not ASSERT, because ASSERT needs a function returning void.
    EXPECT_TRUE(a.ok) << a.value;
    r.answer = a.value;
    return r;
  }

  // Blocks until the exit event arrives, then sorts the events by kind in their order of arrival.
  // The library and the reports are read only after that, when the job has settled both.
  void finish(JobRun& r, const std::string& project) {
    r.events = h.wait_exit();
    for (const auto& e : r.events) {
      // The pipeline may print any JSON value, and `value()` throws on anything but an object.
      // Arrays, numbers and strings therefore get an empty type and land in `protocol`.
      const std::string type = e.is_object() ? e.value("type", "") : "";
      if (type == "stderr") {
        r.stderr_lines.push_back(e["line"]);
      } else if (type == "exit") {
        r.exit = e;
      } else {
        r.protocol.push_back(e);
        // A value that is not an object is listed by its JSON text, so the number 42 shows up as
        // "42".
        r.types.push_back(e.is_object() ? type : e.dump());
      }
    }
    // The named copy keeps the document alive during the loop; iterating over a member of the
    // temporary would leave the references dangling. If no entry matches, `project` stays null.
    const json library = h.library();
    for (const auto& p : library["projects"])
      if (p["id"] == project) r.project = p;
    r.reports = h.reports();
  }

  JobRun run(const std::string& project, const json& scenario, int clips = 2) {
    JobRun r = start(project, scenario, clips);
    finish(r, project);
    return r;
  }

  // Returns the first match, or null when there is none. The pointer leads into `r.protocol`, so
  // it is valid only while that run lives unchanged.
  static const json* find_type(const JobRun& r, const std::string& type) {
    for (const auto& e : r.protocol)
      if (e.is_object() && e.value("type", "") == type) return &e;
    return nullptr;
  }
  // Lets a test that expects several reports pick one without relying on the order in which they
  // reached the service.
  static std::vector<json> by_code(const JobRun& r, const std::string& code) {
    std::vector<json> out;
    for (const auto& p : r.reports)
      if (p["code"] == code) out.push_back(p);
    return out;
  }
  static std::vector<std::string> clip_statuses(const JobRun& r) {
    std::vector<std::string> out;
    for (const auto& c : r.project["clips"]) out.push_back(c["status"]);
    return out;
  }
};

// The stage events of a two-clip run that gets to its end. Runs that stop early or make one clip
// show fewer, so those tests spell out their own list.
const std::vector<std::string> kStages = {"stage", "stage", "stage", "stage", "stage", "stage", "stage"};

// `a` is taken by value, so appending to it leaves `kStages` untouched.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The reference for the other scenarios: a clean run files exactly one report, the statistics, and
// no incident.
TEST_F(JobScenarios, Ok) {
  JobRun r = run("sc-ok", json{{"mode", "ok"}});
  EXPECT_EQ(r.answer, (json{{"projectId", "sc-ok"}}));
  EXPECT_EQ(r.types, plus(kStages, {"done"}));
  EXPECT_EQ(r.exit, (json{{"type", "exit"}, {"code", 0}}));
  EXPECT_EQ(r.project["status"], "done");
  EXPECT_EQ(clip_statuses(r), (std::vector<std::string>{"done", "done"}));
  for (const auto& c : r.project["clips"]) EXPECT_TRUE(fs::exists(c["output"].get<std::string>()));
  ASSERT_EQ(r.reports.size(), 1u);
  const json& stats = r.reports[0];
  EXPECT_EQ(stats["code"], "job_done");
  EXPECT_EQ(stats["step"], "done");
  EXPECT_EQ(stats["jobId"], "sc-ok");
  EXPECT_EQ(stats["stats"]["status"], "done");
  EXPECT_EQ(stats["stats"]["mode"], "local");
  EXPECT_EQ(stats["stats"]["exitCode"], 0);
  EXPECT_EQ(stats["stats"]["clipsMade"], 2);
  EXPECT_EQ(stats["stats"]["run"], "new");
}

// One failed clip out of two does not fail the job: the exit code stays 0 and the project becomes
// "partial". Two reports go out, the usual statistics and an incident for the clip.
TEST_F(JobScenarios, PartialInCloudMode) {
  std::ofstream(h.data / "cloud.json") << R"({"enabled": true, "sent": []})";
  JobRun r = run("sc-partial", json{{"mode", "partial"}});
  EXPECT_EQ(r.types, plus(kStages, {"clip-failed", "done"}));
  EXPECT_EQ(r.exit["code"], 0);
  EXPECT_FALSE(find_type(r, "done")->contains("report"));  // made a clip: no failure message
  EXPECT_EQ(r.project["status"], "partial");
  EXPECT_EQ(clip_statuses(r), (std::vector<std::string>{"done", "failed"}));
  ASSERT_EQ(r.reports.size(), 2u);
  auto stats = by_code(r, "job_done");
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0]["stats"]["status"], "partial");
  EXPECT_EQ(stats[0]["stats"]["mode"], "cloud");
  auto incident = by_code(r, "render_failed");
  ASSERT_EQ(incident.size(), 1u);
  EXPECT_EQ(incident[0]["step"], "render");
  EXPECT_EQ(incident[0]["message"], "rendu du clip 2 refusé par le scénario de test");
  EXPECT_EQ(incident[0]["jobId"], "sc-partial");
  EXPECT_NE(incident[0]["stack"].get<std::string>().find("[pipeline] clip 2 :"), std::string::npos);
}

// An error event replaces the statistics: the single report is the incident. The same step, code
// and message must also appear in the readable text attached to the event.
TEST_F(JobScenarios, ErrorWithRetryAfter) {
  JobRun r = run("sc-error", json{{"mode", "error"}});
  EXPECT_EQ(r.types, (std::vector<std::string>{"stage", "stage", "error"}));
  EXPECT_EQ(r.exit["code"], 1);
  const json& error = *find_type(r, "error");
  EXPECT_EQ(error["code"], "transcription_quota");
  EXPECT_EQ(error["retryAfter"], 30);
  EXPECT_EQ(error["stage"], "transcribe");
  const std::string report = error["report"];
  EXPECT_NE(report.find("Étape : transcribe"), std::string::npos) << report;
  EXPECT_NE(report.find("Code : transcription_quota"), std::string::npos) << report;
  EXPECT_NE(report.find("Message : trop de transcriptions en ce moment"), std::string::npos) << report;
  EXPECT_EQ(r.project["status"], "failed");
  ASSERT_EQ(r.reports.size(), 1u);
  EXPECT_EQ(r.reports[0]["code"], "transcription_quota");
  EXPECT_EQ(r.reports[0]["step"], "transcribe");
  EXPECT_EQ(r.reports[0]["message"], "trop de transcriptions en ce moment");
  EXPECT_EQ(r.reports[0]["jobId"], "sc-error");
}

// The pipeline dies without an error event, so the incident has to be built from what was seen:
// the step reached, the exit code and the diagnostics, which supply the stack.
TEST_F(JobScenarios, CrashIsReportedAsPipelineCrash) {
  JobRun r = run("sc-crash", json{{"mode", "crash"}});
  EXPECT_EQ(r.types, (std::vector<std::string>{"stage", "stage", "stage", "stage", "stage"}));
  EXPECT_EQ(r.exit["code"], 1);
  // What the pipeline left unfinished is settled as failed.
  EXPECT_EQ(r.project["status"], "failed");
  EXPECT_EQ(clip_statuses(r), (std::vector<std::string>{"failed", "failed"}));
  ASSERT_EQ(r.reports.size(), 1u);
  const json& p = r.reports[0];
  EXPECT_EQ(p["code"], "pipeline_crash");
  EXPECT_EQ(p["step"], "render");
  EXPECT_EQ(p["message"], "le pipeline s'est arrêté (code 1) sans rapport");
  EXPECT_NE(p["stack"].get<std::string>().find("TypeError: Cannot read properties of undefined"), std::string::npos);
  EXPECT_EQ(p["jobId"], "sc-crash");
}

TEST_F(JobScenarios, Exit130CountsAsCancelled) {
  JobRun r = run("sc-130", json{{"mode", "exit130"}});
  EXPECT_EQ(r.exit["code"], 130);
  EXPECT_EQ(r.project["status"], "cancelled");
  EXPECT_EQ(clip_statuses(r), (std::vector<std::string>{"cancelled", "cancelled"}));
  EXPECT_TRUE(r.reports.empty());
  // The flag stands for a cancel asked for through `job_cancel`, which did not happen here; the
  // exit code alone made the project "cancelled". A job start must also have cleared the flag if
  // an earlier test left it set.
  EXPECT_FALSE(clips::JOB_CANCELLED.load());
}

using test::living_in_group;

TEST_F(JobScenarios, CancelStopsTheWholeGroup) {
  JobRun r = start("sc-cancel", json{{"mode", "hang"}});
  // The notice shows that the grandchild exists and has been announced. Cancelling before it would
  // not prove that the whole group is stopped.
  json notice =
      h.wait_event([](const json& e) { return e.value("type", "") == "notice" && e.value("code", "") == "hang"; });
  auto hang = base::read_json_file(h.data / "standin-hang.json");
  ASSERT_TRUE(hang);
  const int pid = (*hang)["pid"], grandchild = (*hang)["grandchild"];
  EXPECT_EQ(notice["pid"], grandchild);
  // The pipeline leads its own process group, so its pid doubles as the group id. The two members
  // are the pipeline and its grandchild.
  EXPECT_EQ(living_in_group(pid).size(), 2u);

  EXPECT_EQ(h.call("job_cancel", json::object()).value, true);
  // Checked before `finish`, so the flag must be set by the time the cancel command returns, not
  // merely once the job has ended.
  EXPECT_TRUE(clips::JOB_CANCELLED.load());
  finish(r, "sc-cancel");
  // The grandchild held the output pipe: the job could end only once it was gone too.
  EXPECT_EQ(r.exit, (json{{"type", "exit"}, {"code", -1}}));
  EXPECT_TRUE(living_in_group(pid).empty());
  EXPECT_EQ(r.project["status"], "cancelled");
  for (const auto& s : clip_statuses(r)) EXPECT_EQ(s, "cancelled");
  EXPECT_TRUE(r.reports.empty());

  // Nothing running: a cancel answers true and changes nothing.
  EXPECT_EQ(h.call("job_cancel", json::object()).value, true);
  EXPECT_TRUE(clips::JOB_CANCELLED.load());
}

// A handle on a process that is not our child (glibc's own wrappers lack C linkage here).
int pidfd_of(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
// A signal sent through the handle can only reach the process it was opened on, even if the pid
// number has been reused since.
int pidfd_kill(int pidfd) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0)); }

// True once the process behind `pidfd` has ended; waits at most `ms`.
bool ended(int pidfd, int ms) {
  // A pidfd turns readable when its process ends. A timeout gives 0 and an error -1, and both
  // count as not ended; with `ms` at 0 this is an immediate check.
  pollfd p{pidfd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}
// A guard against a hung test, not a speed check.
constexpr int kGuardMs = 120000;

// The pipeline exits while a process it started still holds its output pipes: the job ends by
// itself all the same, as the ok run it was, and nothing of the group is left.
TEST_F(JobScenarios, LeftoversOfAnExitedPipelineDoNotHoldTheJob) {
  struct Case {
    const char* name;
    json scenario;
    bool in_group;  // a group kill reaches the leftover
  };
  const Case cases[] = {
      {"stdout and stderr held", {{"mode", "orphan"}}, true},
      {"stderr held", {{"mode", "orphan"}, {"orphanHolds", "stderr"}}, true},
      {"held from outside the group", {{"mode", "orphan"}, {"orphanDetached", true}}, false},
  };
  // Shortens the wait for leftover pipe holders to 200 ms for this test. The destructor puts the
  // old value back even when an ASSERT leaves the test early.
  struct Grace {
    std::int64_t saved = clips::ORPHAN_GRACE_MS.exchange(200);
    ~Grace() { clips::ORPHAN_GRACE_MS = saved; }
  } grace;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string project = "sc-orphan-" + std::to_string(++n);
    // SetUp runs once for the whole test, not per case. Without this, the second case would find
    // two reports where one is expected.
    h.gw->clear_requests();
    JobRun r = start(project, c.scenario, 1);
    json notice =
        h.wait_event([](const json& e) { return e.value("type", "") == "notice" && e.value("code", "") == "orphan"; });
    auto orphan = base::read_json_file(h.data / "standin-orphan.json");
    ASSERT_TRUE(orphan);
    const int pid = (*orphan)["pid"], grandchild = (*orphan)["grandchild"];
    EXPECT_EQ(notice["pid"], grandchild);
    // Sleeping for 1000 s, it is still there: the pipeline has not even exited yet.
    const int pidfd = pidfd_of(grandchild);
    // The handle must be open before `finish`: by then the group kill may have removed the
    // process, and its pid could no longer be opened.
    ASSERT_GE(pidfd, 0);

    finish(r, project);
    EXPECT_EQ(r.types, (std::vector<std::string>{"stage", "notice", "stage", "stage", "stage", "stage", "done"}));
    EXPECT_EQ(r.exit, (json{{"type", "exit"}, {"code", 0}}));
    {
      // The job's own threads use `child` too, hence the lock. After the exit event no child may
      // remain registered.
      std::lock_guard lock(h.state->job->mutex);
      EXPECT_FALSE(h.state->job->child);
    }
    EXPECT_EQ(r.project["status"], "done");
    EXPECT_EQ(clip_statuses(r), (std::vector<std::string>{"done"}));
    ASSERT_EQ(r.reports.size(), 1u);
    EXPECT_EQ(r.reports[0]["code"], "job_done");
    EXPECT_EQ(r.reports[0]["stats"]["exitCode"], 0);

    if (c.in_group) {
      EXPECT_TRUE(ended(pidfd, kGuardMs));  // the group kill got it
    } else {
      // The detached process must have survived the job, so the test kills it itself rather than
      // leave it sleeping.
      EXPECT_FALSE(ended(pidfd, 0));  // the job stopped waiting for it instead
      EXPECT_EQ(pidfd_kill(pidfd), 0);
      EXPECT_TRUE(ended(pidfd, kGuardMs));
    }
    ::close(pidfd);
    EXPECT_TRUE(living_in_group(pid).empty());
  }
}

TEST_F(JobScenarios, NoiseIsForwardedFaithfully) {
  JobRun r = run("sc-noise", json{{"mode", "noise"}}, 1);
  EXPECT_EQ(r.exit["code"], 0);
  std::vector<json> extra;  // what comes between the first stage line and "transcribe"
  auto step = [](const json& e) { return e.is_object() ? e.value("step", "") : std::string(); };
  // Starts at 1 to skip the first stage event. The "prepare" stage with a ratio belongs to the
  // noise, so only "transcribe" ends the collection.
  for (std::size_t i = 1; i < r.protocol.size() && step(r.protocol[i]) != "transcribe"; ++i)
    extra.push_back(r.protocol[i]);
  ASSERT_EQ(extra.size(), 7u) << json(extra).dump().substr(0, 400);
  EXPECT_EQ(extra[0], (json{{"type", "raw"}, {"line", "stand-in : ligne de texte libre"}}));
  // An array is passed on as one value; the stage object nested in it must not be taken for a
  // stage event.
  EXPECT_EQ(extra[1], json::parse(R"([1,"deux",{"type":"stage","step":"bogus"}])"));
  EXPECT_EQ(extra[2], 42);
  EXPECT_EQ(extra[3], "texte");
  EXPECT_EQ(extra[4], json::parse(R"({"type":"stage","step":"prepare","ratio":0.03})"));
  EXPECT_EQ(extra[5], (json{{"type", "raw"}, {"line", std::string(2500, 'x')}}));
  EXPECT_EQ(extra[6], json::parse(R"({"type":"oddity","detail":"type inconnu"})"));
  // Lines ended by CRLF parse like the others: nothing else turned raw.
  int raws = 0;
  for (const auto& e : r.protocol) raws += e.is_object() && e.value("type", "") == "raw";
  EXPECT_EQ(raws, 2);
  EXPECT_NE(find_type(r, "done"), nullptr);
  std::string accents;
  // The expected line is 2000 two-byte characters, 4000 bytes in UTF-8. Equality fails if the line
  // ends in the middle of a character or at another length.
  for (int i = 0; i < 2000; ++i) accents += "é";
  int diagnostics = 0;
  bool cut = false;
  for (const auto& l : r.stderr_lines) {
    diagnostics += l.starts_with("[pipeline] diagnostic ");
    cut |= l == accents;
  }
  EXPECT_EQ(diagnostics, 100);
  EXPECT_TRUE(cut);
  EXPECT_EQ(r.project["status"], "done");
  ASSERT_EQ(r.reports.size(), 1u);
  EXPECT_EQ(r.reports[0]["code"], "job_done");
}

TEST_F(JobScenarios, InvalidUtf8EndsTheReadingButNotTheJob) {
  JobRun r = run("sc-utf8", json{{"mode", "invalid-utf8"}}, 1);
  // Nothing after the two stages is delivered, not even the pipeline's "done", yet the exit event
  // still comes with the real exit code.
  EXPECT_EQ(r.types, (std::vector<std::string>{"stage", "stage"}));
  EXPECT_EQ(r.exit["code"], 0);
  // The pipeline went on without its output and finished the project itself.
  EXPECT_EQ(r.project["status"], "done");
  EXPECT_TRUE(r.reports.empty());  // no "done" seen, exit 0: neither statistics nor incident
}

TEST_F(JobScenarios, OverlongLineIsCut) {
  JobRun r = run("sc-long", json{{"mode", "long-line"}}, 1);
  const json* raw = find_type(r, "raw");
  ASSERT_NE(raw, nullptr);
  const std::string line = (*raw)["line"];
  // Exactly the limit, neither less nor more. What is left of the JSON object no longer parses,
  // which is why it arrives as "raw" although it begins like a "log" event.
  EXPECT_EQ(line.size(), clips::kMaxLineBytes);
  EXPECT_TRUE(line.starts_with("{\"type\":\"log\",\"pad\":\"aaa"));
  EXPECT_NE(find_type(r, "done"), nullptr);  // the reading went on after it
  EXPECT_EQ(r.exit["code"], 0);
}

}  // namespace
