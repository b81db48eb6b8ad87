/*
 * Feeds made-up child output through pipes into the job's stderr and stdout readers and checks
 * what comes out: messages passed on, incident reports, statistics, and the statuses settled in
 * library.json. The services given to the readers append to one shared record, which the tests
 * inspect once the readers have returned and the pipe writers are joined. The stderr reader runs
 * to its end first and fills the ring that the stdout reader later quotes in its reports. Tests
 * that need the text sink call the stdout reader directly, with an empty child slot.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/json_file.h"
#include "clips/job.h"
#include "clips/job_readers.h"
#include "clips/library.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace zentoria;
using namespace zentoria::clips;

namespace {

// What the service callbacks saw, in call order. Callbacks append under the mutex; tests read
// without it, after the readers have returned.
struct Record {
  std::mutex mutex;
  std::vector<json> events;
  std::vector<Incident> reports;
  std::vector<json> stats;  // {jobId, stats, extra}
};

// Writes `bytes` into a new pipe from its own thread and answers the read end.
base::UniqueFd feed(std::string bytes, std::vector<std::thread>& writers) {
  // Close-on-exec keeps a child spawned meanwhile from inheriting the write end, which would hold
  // back the reader's end of file.
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // A thread is needed because a pipe holds far less than the 16 MiB lines some tests send:
  // writing before anyone reads would block for good. The thread owns the write end, and its close
  // is what gives the reader end of file. The caller must join it, after the reading is over.
  writers.emplace_back([fd = fds[1], bytes = std::move(bytes)] {
    std::size_t off = 0;
    // A write to a pipe may take only part of what is left, so the offset moves by what was really
    // taken.
    while (off < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
      if (n <= 0) break;  // the reader stopped early
      off += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  return base::UniqueFd(fds[0]);
}

class JobReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, not a literal: mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/clips-readers-XXXXXX";
    data_ = mkdtemp(tmpl);
    // The flag is process-wide, so a value left by one test would reach the next; it is cleared on
    // both sides of each test.
    JOB_CANCELLED = false;
  }
  void TearDown() override {
    JOB_CANCELLED = false;
    fs::remove_all(data_);
  }

  JobServices services() {
    JobServices s;
    // The callbacks hold the record itself rather than the fixture. A test that puts a new record
    // in rec_ between cases starts empty, and services made earlier go on writing to the old one.
    auto rec = rec_;
    s.emit = [rec](const json& m) {
      std::lock_guard lock(rec->mutex);
      rec->events.push_back(m);
    };
    // Flattens the incident so that one string comparison checks every field, with a marker for an
    // absent message or job. A quota error while rendering reads "report quota/render/trop/<stderr
    // lines>/none": the text is made without a job id, though the incident filed at the end has
    // one.
    s.report_text = [](const Incident& i) {
      return "report " + i.code + "/" + i.step + "/" + i.message.value_or("-") + "/" + i.stack.value_or("") + "/" +
             i.job_id.value_or("none");
    };
    s.submit_report = [rec](const fs::path&, const Incident& i) {
      std::lock_guard lock(rec->mutex);
      rec->reports.push_back(i);
    };
    s.submit_stats_report = [rec](const fs::path&, const std::string& id, const json& stats, const json& extra) {
      std::lock_guard lock(rec->mutex);
      rec->stats.push_back({{"jobId", id}, {"stats", stats}, {"extra", extra}});
    };
    return s;
  }

  // Runs both readers to the end over the given output and a real child exiting with `exit_code`
  // (nullopt: the slot holds no child).
  void run(const std::string& out, const std::string& err, std::optional<int> exit_code,
           std::shared_ptr<std::atomic<bool>> cancelled = nullptr) {
    std::vector<std::thread> writers;
    auto ring = std::make_shared<StderrRing>();
    // The diagnostics are all in before the protocol is read, so reports see a known ring.
    job_stderr_reader(feed(err, writers), ring, services().emit);
    auto slot = std::make_shared<core::ChildSlot>();
    if (exit_code) {
      // A real process, so that the exit code comes from an actual wait. Its own output goes
      // nowhere, since the protocol comes from the pipes.
      base::SpawnOptions o;
      o.program = "/bin/sh";
      o.args = {"-c", "exit " + std::to_string(*exit_code)};
      o.out = o.err = base::Stdio::null;
      auto child = base::Child::spawn(o);
      ASSERT_TRUE(child) << child.error();
      slot->child = std::move(*child);
    }
    slot->cancelled = cancelled;
    job_stdout_reader(StdoutReaderInput{data_, "proj", feed(out, writers), ring, services(), slot, {}, {}, cancelled});
    // Joined only after the reader is done: a writer with more than a pipeful left ends only as
    // its bytes are read or the read end closes.
    for (auto& w : writers) w.join();
    // The reader must leave the slot empty, having taken the child out to learn its exit code.
    EXPECT_FALSE(slot->child);
    ASSERT_FALSE(rec_->events.empty());
    // The exit message comes last whatever went before, even when reading stopped early, and has
    // code -1 when the slot held no child.
    EXPECT_EQ(rec_->events.back(), (json{{"type", "exit"}, {"code", exit_code ? *exit_code : -1}}));
  }

  // Arrays and numbers are kept. The object test has to come first, because value() throws on
  // anything else.
  std::vector<json> protocol() {  // events without the stderr lines and the final exit
    std::vector<json> out;
    for (const auto& e : rec_->events)
      if (!(e.is_object() && (e.value("type", "") == "stderr" || e.value("type", "") == "exit"))) out.push_back(e);
    return out;
  }

  fs::path data_;
  std::shared_ptr<Record> rec_ = std::make_shared<Record>();
};

// Blank lines, including a lone CR, give no message; spaces and the CR around a line are dropped.
// Text that is not JSON is wrapped as raw, while JSON of an unknown type goes through unchanged.
TEST_F(JobReaders, LinesBecomeMessages) {
  const std::string out = std::string("\n   \t \n\r\n") +
                          "   {\"type\":\"stage\",\"step\":\"prepare\",\"ratio\":0.1}  \r\n" +
                          "[1,\"deux\"]\n42\nplain text  \n{\"type\":\"oddity\",\"x\":1}\r\n" + "{\"type\":\"notice\"}";
  run(out, "", 0);
  std::vector<json> expected = {
      json::parse(R"({"type":"stage","step":"prepare","ratio":0.1})"),
      json::parse(R"([1,"deux"])"),
      42,
      json::parse(R"({"type":"raw","line":"plain text"})"),
      json::parse(R"({"type":"oddity","x":1})"),
      json::parse(R"({"type":"notice"})"),  // the last line needs no LF
  };
  EXPECT_EQ(protocol(), expected);
  // Exit code 0 without a "done" line is not a crash, so nothing is filed.
  EXPECT_TRUE(rec_->reports.empty());
  EXPECT_TRUE(rec_->stats.empty());
}

TEST_F(JobReaders, ParsedObjectsGoOnAsWrittenWhereTheSinkTakesText) {
  std::vector<std::thread> writers;
  auto ring = std::make_shared<StderrRing>();
  auto texts = std::make_shared<std::vector<std::string>>();
  JobServices s = services();
  s.emit_text = [texts](std::string text) { texts->push_back(std::move(text)); };
  // A parse and reprint would turn 0.10 into 0.1 and the escape into the letter itself, so the
  // comparison below can tell the original bytes from a reprint.
  const std::string out = "  {\"type\":\"stage\",\"step\":\"render\",\"ratio\":0.10,\"n\":\"\\u00e9\"}  \n[1,2]\nplain\n"
                          "{\"type\":\"error\",\"code\":\"boom\"}\n{\"type\":\"stage\",\"step\":\"frame\"}\n";
  job_stdout_reader(StdoutReaderInput{data_, "proj", feed(out, writers), ring, s, std::make_shared<core::ChildSlot>(), {}, {}, {}});
  for (auto& w : writers) w.join();
  // Byte for byte, the line's own spelling of its numbers and escapes kept.
  EXPECT_EQ(*texts, (std::vector<std::string>{R"({"type":"stage","step":"render","ratio":0.10,"n":"\u00e9"})",
                                              R"({"type":"stage","step":"frame"})"}));
  // What is not a plain object, or gains a report, is printed from its parse; the failure still
  // reads the stage the text-sent lines moved to.
  auto events = protocol();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], json::parse("[1,2]"));
  EXPECT_EQ(events[1], json::parse(R"({"type":"raw","line":"plain"})"));
  EXPECT_EQ(events[2].value("stage", ""), "render");
  EXPECT_TRUE(events[2].contains("report"));
}

// The bad line and all lines after it are dropped, valid ones too; the exit message still follows,
// as run() checks.
TEST_F(JobReaders, InvalidUtf8EndsTheReading) {
  run("{\"type\":\"stage\",\"step\":\"a\"}\n{\"x\":\"\xff\xfe\"}\n{\"type\":\"stage\",\"step\":\"b\"}\n", "", 0);
  EXPECT_EQ(protocol(), std::vector<json>{json::parse(R"({"type":"stage","step":"a"})")});
}

// Lines that go on as written are only checked, not built: they must be told apart from the others
// exactly as a parse would (the last member of a name counts, only the root's members count).
TEST_F(JobReaders, LinesSentAsWrittenAreThoseAParseWouldPassOn) {
  std::vector<std::thread> writers;
  auto ring = std::make_shared<StderrRing>();
  auto texts = std::make_shared<std::vector<std::string>>();
  JobServices s = services();
  s.emit_text = [texts](std::string text) { texts->push_back(std::move(text)); };
  // The two sides of the nesting limit: 63 arrays around an object make 64 levels, which still
  // parse, while an object around 64 arrays makes 65 and is sent raw.
  const std::string nested64 = std::string(63, '[') + "{\"type\":\"error\"}" + std::string(63, ']');
  const std::string deep65 = "{\"a\":" + std::string(64, '[') + std::string(64, ']') + "}";
  const std::string out = std::string(R"({"type":"stage","step":"frame"})") + "\n" +
                          R"({"type":"error","type":"notice"})" + "\n" +      // the last type is a notice
                          R"({"type":"notice","type":"error","code":"a"})" + "\n" +  // the last type is an error
                          R"({"x":{"type":"error"},"y":[{"type":"done"}]})" + "\n" +  // not the root's members
                          R"({"type":"stage","step":"render","step":5})" + "\n" +  // the last step is no text
                          R"({"type":["error"]})" + "\n" + nested64 + "\n" + deep65 + "\n" +
                          R"({"type":"stage"} x)" + "\n" + R"({"type":"stage",})" + "\n" +
                          R"({"type":"notice","m":123456789012345678901234567890})" + "\n" +  // beyond 64 bits
                          R"({"type":"notice","n":1e400})" + "\n" +                          // beyond a double
                          R"({"type":"notice","t":"\u00e9\n"})" + "\n" + R"({"type":"notice","t":"\ud800"})" + "\n" +
                          R"({"type":"error","code":"b"})" + "\n";
  job_stdout_reader(StdoutReaderInput{data_, "proj", feed(out, writers), ring, s, std::make_shared<core::ChildSlot>(), {}, {}, {}});
  for (auto& w : writers) w.join();
  // Fifteen lines went in: seven come out here and eight as events below, so none is lost or sent
  // twice.
  EXPECT_EQ(*texts, (std::vector<std::string>{R"({"type":"stage","step":"frame"})", R"({"type":"error","type":"notice"})",
                                              R"({"x":{"type":"error"},"y":[{"type":"done"}]})",
                                              R"({"type":"stage","step":"render","step":5})", R"({"type":["error"]})",
                                              R"({"type":"notice","m":123456789012345678901234567890})",
                                              R"({"type":"notice","t":"\u00e9\n"})"}));
  auto events = protocol();
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events[0].value("code", ""), "a");
  EXPECT_EQ(events[0].value("stage", ""), "frame");  // the step of a text-sent line counts, a number does not
  EXPECT_TRUE(events[0].contains("report"));
  EXPECT_EQ(events[1], json::parse(nested64));  // not an object: printed from its parse
  EXPECT_EQ(events[2], (json{{"type", "raw"}, {"line", deep65}}));
  EXPECT_EQ(events[3], (json{{"type", "raw"}, {"line", R"({"type":"stage"} x)"}}));
  EXPECT_EQ(events[4], (json{{"type", "raw"}, {"line", R"({"type":"stage",})"}}));
  // The 30-digit integer above passes because a double can still hold it roughly; 1e400 is beyond
  // a double's range, so the line does not count as JSON.
  EXPECT_EQ(events[5], (json{{"type", "raw"}, {"line", R"({"type":"notice","n":1e400})"}}));
  EXPECT_EQ(events[6], (json{{"type", "raw"}, {"line", R"({"type":"notice","t":"\ud800"})"}}));  // a lone surrogate
  EXPECT_EQ(events[7].value("code", ""), "b");
  // The line with two steps ends on the number 5, so the stage is neither "render" nor 5 but still
  // the earlier "frame".
  EXPECT_EQ(events[7].value("stage", ""), "frame");
}

// Copying or dumping a value nested this deep would overflow the reader's stack.
TEST_F(JobReaders, ADeeplyNestedLineIsSentRaw) {
  // At 100,000 bytes the line is far below the length cap, so it must come back whole.
  const std::string deep(100000, '[');
  run(deep + "\n{\"type\":\"stage\",\"step\":\"after\"}\n", "", 0);
  auto p = protocol();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0], (json{{"type", "raw"}, {"line", deep}}));
  EXPECT_EQ(p[1]["step"], "after");
}

TEST_F(JobReaders, AnOverlongLineIsCutAndSentRaw) {
  // Digits: the first 16 MiB alone would still parse as a JSON number.
  std::string huge(kMaxLineBytes + 1000, '7');
  run(huge + "\n{\"type\":\"stage\",\"step\":\"after\"}\n", "", 0);
  auto p = protocol();
  // Two messages, not three: the 1000 digits past the cap are thrown away up to the LF, not read
  // as a line of their own.
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0]["type"], "raw");
  EXPECT_EQ(p[0]["line"].get<std::string>().size(), kMaxLineBytes);
  EXPECT_EQ(p[1]["step"], "after");
}

TEST_F(JobReaders, AnOverlongLineIsCutOnACharacterBoundary) {
  // The single leading byte puts each two-byte "é" at an odd offset. The cap is even, so a cut
  // exactly there would split a character, and the line ends one byte sooner.
  std::string huge = "x";
  while (huge.size() < kMaxLineBytes + 10) huge += "é";
  run(huge + "\n", "", 0);
  auto p = protocol();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0]["line"].get<std::string>().size(), kMaxLineBytes - 1);
}

TEST_F(JobReaders, StderrIsCutAndTheRingKeepsForty) {
  std::string err;
  for (int i = 1; i <= 41; ++i) err += "line " + std::to_string(i) + "\n";
  std::string accents;
  for (int i = 0; i < 2500; ++i) accents += "é";
  err += accents + "\r\n\n";
  // Exit code 3 with no protocol at all files a crash incident, which is how the test gets to see
  // the ring.
  run("", err, 3);
  std::vector<std::string> lines;
  for (const auto& e : rec_->events)
    if (e.value("type", "") == "stderr") lines.push_back(e["line"]);
  ASSERT_EQ(lines.size(), 43u);  // empty lines are forwarded too
  EXPECT_EQ(lines[0], "line 1");
  EXPECT_EQ(lines[41], std::string(accents, 0, 4000));  // 2000 characters of two bytes
  EXPECT_EQ(lines[42], "");
  ASSERT_EQ(rec_->reports.size(), 1u);
  // The incident carries the whole ring: the 40 newest lines.
  std::string ring;
  for (int i = 4; i <= 41; ++i) ring += "line " + std::to_string(i) + "\n";
  ring += std::string(accents, 0, 4000) + "\n";
  EXPECT_EQ(rec_->reports[0].stack, ring);
}

TEST_F(JobReaders, FailuresGetStageAndReport) {
  std::string err;
  for (int i = 1; i <= 20; ++i) err += "e" + std::to_string(i) + "\n";
  const std::string out = R"({"type":"stage","step":"render"})"
                          "\n"
                          R"({"type":"clip-failed","clipIndex":2,"detail":"ffmpeg a échoué"})"
                          "\n"
                          R"({"type":"error","code":"quota","message":"trop","retryAfter":30,"report":"old"})"
                          "\n"
                          R"({"type":"error","error":"e2","stage":"mine"})"
                          "\n"
                          R"({"type":"done","status":"failed","clips":[],"reason":"r"})"
                          "\n"
                          R"({"type":"done","status":"failed","clips":[{"index":1}]})"
                          "\n";
  run(out, err, 1);
  auto p = protocol();
  ASSERT_EQ(p.size(), 6u);
  std::string last15;
  // Report texts quote only the last 15 of the 20 stderr lines, e6 to e20, with no LF at the end.
  for (int i = 6; i <= 20; ++i) last15 += (i > 6 ? "\n" : "") + std::string("e") + std::to_string(i);
  EXPECT_FALSE(p[1].contains("report"));  // clip-failed is recorded, not reported
  EXPECT_EQ(p[2]["stage"], "render");
  // The "report" the line brought with it, "old", is replaced.
  EXPECT_EQ(p[2]["report"], "report quota/render/trop/" + last15 + "/none");
  EXPECT_EQ(p[2]["retryAfter"], 30);
  EXPECT_EQ(p[3]["stage"], "mine");  // its own stage stays
  // Without a "code" the "error" member serves as one. The report names the stage the job had
  // reached, "render", even though the message keeps its own.
  EXPECT_EQ(p[3]["report"], "report e2/render/-/" + last15 + "/none");
  // A failed "done" without clips gets a report with its reason as the code; the next one lists a
  // clip and gets none.
  EXPECT_EQ(p[4]["report"], "report r/render/-/" + last15 + "/none");
  EXPECT_FALSE(p[5].contains("report"));
  // The incident filed at the end is the first failure: the clip's.
  ASSERT_EQ(rec_->reports.size(), 1u);
  const Incident& i = rec_->reports[0];
  EXPECT_EQ(i.code, "render_failed");
  EXPECT_EQ(i.step, "render");
  EXPECT_EQ(i.message, "ffmpeg a échoué");
  EXPECT_EQ(i.job_id, "proj");
  EXPECT_TRUE(rec_->stats.empty());
}

// Covers the fallbacks: with no stage seen the step is "prepare", with no code it is "unknown",
// and the message stays absent rather than empty.
TEST_F(JobReaders, ErrorBeforeAnyStageIsPrepare) {
  run(R"({"type":"error"})"
      "\n",
      "", 1);
  auto p = protocol();
  EXPECT_EQ(p[0]["stage"], "prepare");
  ASSERT_EQ(rec_->reports.size(), 1u);
  EXPECT_EQ(rec_->reports[0].code, "unknown");
  EXPECT_EQ(rec_->reports[0].step, "prepare");
  EXPECT_FALSE(rec_->reports[0].message);
}

// The mode is "cloud" only when cloud.json is an object whose "enabled" is the boolean true; the
// text "true", an array, broken JSON or no file at all give "local".
TEST_F(JobReaders, CompletionFilesStatistics) {
  struct Case {
    const char* cloud;  // cloud.json, nullptr for none
    const char* mode;
  } cases[] = {{nullptr, "local"},
               {R"({"enabled":true})", "cloud"},
               {R"({"enabled":"true"})", "local"},
               {"[true]", "local"},
               {"{", "local"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cloud ? c.cloud : "none");
    // The folder is shared by all cases, so the file of the case before must go first.
    fs::remove(data_ / "cloud.json");
    if (c.cloud) std::ofstream(data_ / "cloud.json") << c.cloud;
    rec_ = std::make_shared<Record>();
    run(R"({"type":"done","status":"done","stats":{"a":1}})"
        "\n"
        R"({"type":"done","status":"partial","stats":{"b":2},"clips":[]})"
        "\n",
        "", 0);
    // Two "done" lines give one filing, made from the last: its status "partial" and its stats,
    // not the first line's.
    ASSERT_EQ(rec_->stats.size(), 1u);
    EXPECT_EQ(rec_->stats[0], (json{{"jobId", "proj"},
                                    {"stats", {{"b", 2}}},
                                    {"extra", {{"status", "partial"}, {"mode", c.mode}, {"exitCode", 0}}}}));
    EXPECT_TRUE(rec_->reports.empty());
  }
}

// Without a "done" line, a nonzero code is a crash, and so is a missing child, which counts as -1.
// The incident takes its step from the last stage seen and its stack from the stderr ring.
TEST_F(JobReaders, ExitWithoutDone) {
  struct Case {
    std::optional<int> exit;
    bool crash;
  } cases[] = {{3, true}, {0, false}, {std::nullopt, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exit.value_or(-1));
    rec_ = std::make_shared<Record>();
    run(R"({"type":"stage","step":"select"})"
        "\n",
        "boom\n", c.exit);
    if (!c.crash) {
      EXPECT_TRUE(rec_->reports.empty());
      continue;
    }
    ASSERT_EQ(rec_->reports.size(), 1u);
    EXPECT_EQ(rec_->reports[0].code, "pipeline_crash");
    EXPECT_EQ(rec_->reports[0].step, "select");
    EXPECT_EQ(rec_->reports[0].message,
              "le pipeline s'est arrêté (code " + std::to_string(c.exit.value_or(-1)) + ") sans rapport");
    EXPECT_EQ(rec_->reports[0].stack, "boom");
  }
}

TEST_F(JobReaders, CancelledJobsSettleAndReportNothing) {
  const json library = json::parse(R"({"projects":[{"id":"proj","status":"rendering",
      "clips":[{"index":1,"status":"done","output":"/o"},{"index":2,"status":"rendering"}]}]})");
  // `own`: this job's cancel flag; `global`: the process-wide one, which a start right after a
  // cancel clears and a cancel of another job sets. Only the job's own flag counts.
  struct Case {
    const char* name;
    int exit;
    bool own, global;
    const char* status;
  } cases[] = {{"exit 130", 130, false, false, "cancelled"},
               {"cancelled", 0, true, true, "cancelled"},
               {"cancelled, then a new job started", 0, true, false, "cancelled"},
               {"failed", 1, false, false, "failed"},
               {"failed while another job was cancelled", 1, false, true, "failed"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rec_ = std::make_shared<Record>();
    // Written anew for each case, since the end of a job settles the statuses and leaves nothing
    // "rendering" for the next.
    ASSERT_TRUE(library_rewrite(data_, library));
    JOB_CANCELLED = c.global;
    // The protocol reports success in every case, so the settled status can come only from the
    // exit code and the flags. Exit code 130 counts as cancelled with both flags down; code 1
    // gives "failed".
    run(R"({"type":"done","status":"done","stats":{}})"
        "\n",
        "", c.exit, std::make_shared<std::atomic<bool>>(c.own));
    EXPECT_EQ(JOB_CANCELLED.load(), c.global);  // the job end only reads its own flag
    json p = base::read_json_file(library_path(data_)).value()["projects"][0];
    EXPECT_EQ(p["status"], c.status);
    EXPECT_EQ(p["clips"][1]["status"], c.status);
    // Only unfinished clips take the job's final status; one already done stays done.
    EXPECT_EQ(p["clips"][0]["status"], "done");
    const bool cancelled = std::string(c.status) == "cancelled";
    // A job that said "done" and then exited with 1 still files its statistics; a cancelled one
    // drops them.
    EXPECT_EQ(rec_->stats.empty(), cancelled);
    EXPECT_TRUE(rec_->reports.empty());
  }
}

}  // namespace
