// job_start through the dispatcher, on the stand-in pipeline: what the child is given, and
// every refusal with the report it files (or not) at the stand-in service.
#include <gtest/gtest.h>
#include <sodium.h>

#include <regex>
#include <set>

#include "account/session_files.h"
#include "clips/child_env.h"
#include "clips/job.h"
#include "job_harness.h"

namespace fs = std::filesystem;
using nlohmann::json;
using zentoria::test::JobHarness;
using namespace zentoria;

namespace {

// The buffer is as long as the base64 text, which is more than the decoded bytes need, and is cut
// to the real length afterwards. With no end pointer given, sodium rejects text that has anything
// left over after the valid part. A failed decode answers a marker instead of throwing, so the
// comparison that uses it fails and shows the marker.
std::string unbase64(const std::string& b64) {
  std::string out(b64.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(), b64.size(), nullptr, &len,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return "<bad base64>";
  out.resize(len);
  return out;
}

class JobStart : public test::JobTest {
 protected:
  // A fatal failure in the base set-up only returns from that function, so the macro stops here
  // too, before the state is touched. JOB_CANCELLED is shared by the whole process and
  // OneJobAtATime cancels a job, so each test starts with it cleared.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(JobTest::SetUp());
    h.state->online = false;
    clips::JOB_CANCELLED = false;
  }
  // A run that records what it got and stops at once, as if interrupted.
  void recording_run() { h.scenario(json{{"record", true}, {"mode", "exit130"}, {"at", "prepare"}}); }
  // Gives null when the record cannot be read, so check for an object before indexing.
  json record() { return base::read_json_file(h.data / "standin-record.json").value_or(json()); }
  // Creates the folder as well as naming it, because an edit is refused when the project has no
  // media folder.
  fs::path media(const std::string& id) {
    fs::create_directories(h.data / "projects" / id / "media");
    return h.data / "projects" / id / "media";
  }
};

// Each case sets the scenario and the online flag, starts a job, waits for its exit and compares
// the child's own record with the expected command line and environment. The wait also matters for
// the next case, as a start during a running job is refused as busy.
TEST_F(JobStart, ArgumentsAndEnvironmentReachThePipeline) {
  const std::string src = h.source.string();
  // Expected form of the style argument: keys in byte order, the colour #ff00aa in capitals, and
  // the request's font key dropped.
  const std::string style = R"({"accentColor":"#FF00AA","emojis":true,"id":"karaoke-pop","maxWords":3})";
  // Sections and subtitles travel together in one JSON argument, with é unescaped. maxClips is 10
  // here while the same request asks for 12 clips and --clips carries 12, so the two values are
  // not interchangeable.
  const std::string launch =
      R"({"maxClips":10,"sections":[{"ref":"é","start":1.5}],"subtitles":{"on":true,"size":"L"}})";
  const std::string edit_file = (media("p-edit") / "edit-07.json").string();
  // Numbers out of range are pulled in, not refused: clips 0 becomes 1 and 25 becomes 20,
  // clipLength 200 becomes 90 and 3 becomes 5. The key short replaces the number, while Long is
  // ignored. Text is trimmed, so " fr " gives fr; a blank prompt and the language f_r give no
  // option at all.
  struct Case {
    // A passage keeps two decimals, 11.456 giving 11.46. A plain range is rounded to whole
    // seconds, 2.5 to 59.5 giving 3 to 60, and 0 to 86400 gives no range options. The passage flag
    // without a range is dropped, and so is the malformed entry of montageFrom.
    json request;
    std::vector<std::string> argv;  // "<id>": the generated project identifier
    // Set before the start and inverted right after it; the child must report the first value, as
    // 1 or 0 in ZENTORIA_AI.
    bool online;
  } cases[] = {
      {{{"sourcePath", src}}, {"--source", src, "--project", "<id>", "--clips", "1", "--clip-length", "30"}, false},
      {{{"sourcePath", src},
        {"projectId", "p-clamp"},
        {"clips", 0},
        {"clipLength", 200},
        {"prompt", "  « le moment »\n"},
        {"language", " fr "},
        {"subtitleLanguage", "pt-BR"},
        {"aiBroll", "video"},
        {"siteProjectId", "site_9"},
        {"resume", true},
        {"unknownKey", {1, 2}}},
       {"--source", src, "--project", "p-clamp", "--clips", "1", "--clip-length", "90", "--resume", "--prompt",
        "« le moment »", "--site-project", "site_9", "--ai-broll", "video", "--language", "fr", "--subtitle-language",
        "pt-BR"},
       true},
      {{{"sourcePath", src}, {"clips", 25}, {"clipLength", 3}, {"clipLengthKey", "Long"}, {"language", "f_r"}},
       {"--source", src, "--project", "<id>", "--clips", "20", "--clip-length", "5"},
       false},
      {{{"sourcePath", src},
        {"clipLength", 3},
        {"clipLengthKey", "short"},
        {"passage", true},
        {"rangeStartSec", 10},
        {"rangeEndSec", 11.456}},
       {"--source", src, "--project", "<id>", "--clips", "1", "--clip-length", "short", "--passage", "--from", "10.00",
        "--to", "11.46"},
       false},
      {{{"sourcePath", src}, {"rangeStartSec", 2.5}, {"rangeEndSec", 59.5}},
       {"--source", src, "--project", "<id>", "--clips", "1", "--clip-length", "30", "--from", "3", "--to", "60"},
       false},
      {{{"sourcePath", src}, {"rangeStartSec", 0}, {"rangeEndSec", 86400}, {"prompt", "   "}},
       {"--source", src, "--project", "<id>", "--clips", "1", "--clip-length", "30"},
       false},
      {{{"sourcePath", src},
        {"clips", 12},
        {"style",
         {{"id", "karaoke-pop"}, {"accentColor", "#ff00aa"}, {"maxWords", 3}, {"emojis", true}, {"font", "x"}}},
        {"sections", {{{"start", 1.5}, {"ref", "é"}}}},
        {"subtitles", {{"size", "L"}, {"on", true}}}},
       {"--source", src, "--project", "<id>", "--clips", "12", "--clip-length", "30", "--style", style, "--launch",
        launch},
       false},
      {{{"sourcePath", src},
        {"batchId", "lot-1"},
        {"montageFrom", {"local-1", "bad id", "local-2"}},
        {"cleanup", true},
        {"passage", true}},
       {"--source", src, "--project", "<id>", "--clips", "1", "--clip-length", "30", "--cleanup", "--batch", "lot-1",
        "--montage-from", "local-1,local-2"},
       false},
      {{{"sourcePath", src}, {"projectId", "p-more"}, {"more", 3}},
       {"--source", src, "--project", "p-more", "--clips", "1", "--clip-length", "30", "--more", "3"},
       false},
      {{{"sourcePath", src}, {"projectId", "p-edit"}, {"editClip", 7}, {"edit", {{"title", "nouveau"}}}},
       {"--source", src, "--project", "p-edit", "--clips", "1", "--clip-length", "30", "--edit", "7", "--edit-file",
        edit_file},
       false},
  };
  // The expected count comes from the clips functions themselves, so the test holds whatever the
  // machine's thread count. It checks that the value arrives, not that it is well chosen.
  const std::string threads = std::to_string(clips::model_thread_count(clips::available_threads()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.dump());
    recording_run();
    h.state->online = c.online;
    auto a = h.call("job_start", {{"request", c.request}});
    ASSERT_TRUE(a.ok) << a.value;
    // A later change of the flag does not reach a started job.
    h.state->online = !c.online;
    const std::string id = a.value["projectId"];
    h.wait_exit();
    json rec = record();
    ASSERT_TRUE(rec.is_object()) << "the pipeline wrote no record";

    std::vector<std::string> argv = c.argv;
    // Only generated identifiers are checked against the pattern; p-clamp, p-more and p-edit stand
    // in the expected list as the request gave them.
    for (auto& arg : argv)
      if (arg == "<id>") {
        EXPECT_TRUE(std::regex_match(id, std::regex("local-[0-9]{13}"))) << id;
        arg = id;
      }
    EXPECT_EQ(rec["argv"].get<std::vector<std::string>>(), argv);
    // Byte for byte, as the child received them.
    std::vector<std::string> raw;
    // A failed decode puts the marker text in the list, so a damaged record fails the comparison
    // too.
    for (const auto& b : rec["argvRaw"]) raw.push_back(unbase64(b));
    EXPECT_EQ(raw, argv);
    EXPECT_EQ(rec["script"], ZENTORIA_DEV_PIPELINE);
    EXPECT_EQ(rec["stdin"], "/dev/null");
    // A process whose group id equals its own pid leads that group, so a signal to the negative
    // pid also reaches the processes it started that stay in the group.
    EXPECT_EQ(rec["pgid"], rec["pid"]) << "the pipeline runs in its own process group";

    const json& env = rec["env"];
    // Indexing a const json with an absent key is undefined, so contains comes first. The <unset>
    // marker keeps an absent variable apart from one that is set but empty.
    auto var = [&](const char* name) {
      return env.contains(name) ? env[name].get<std::string>() : std::string("<unset>");
    };
    EXPECT_EQ(var("DESKTOP_DATA_DIR"), h.data.string());
    EXPECT_EQ(var("ZENTORIA_H264_ENCODER"), "platform");
    EXPECT_EQ(var("ZENTORIA_SESSION_TOKEN"), "jeton-de-test-123");
    EXPECT_EQ(var("ZENTORIA_DEVICE_ID"), account::device_id());
    EXPECT_EQ(var("ZENTORIA_AI"), c.online ? "1" : "0");
    EXPECT_EQ(var("ZENTORIA_GATEWAY_URL"), h.gw->base());
    // Node reads NODE_OPTIONS at start-up, so an inherited value could change how the pipeline
    // runs.
    EXPECT_EQ(var("NODE_OPTIONS"), "<unset>");
    EXPECT_EQ(var("HOME"), h.home.string());
    EXPECT_EQ(var("ASSETS_DIR"), h.assets_dir.string());
    EXPECT_EQ(var("YUNET_MODEL_PATH"), (h.assets_dir / "models" / "yunet.onnx").string());
    EXPECT_EQ(var("SEGMENTER_MODEL_PATH"), (h.assets_dir / "models" / "selfie-segmenter.onnx").string());
    EXPECT_EQ(var("WHISPER_BIN"), h.whisper.string());
    EXPECT_EQ(var("WHISPER_MODEL_PATH"), (h.assets_dir / "models" / "whisper.bin").string());
    for (const char* gone :
         {"FACE_MODEL_PATH", "ASD_MODEL_PATH", "YAMNET_MODEL_PATH", "DEEPSEEK_API_KEY", "LIVE_SEMANTIC_DIR"})
      EXPECT_EQ(var(gone), "<unset>") << gone;
    for (const char* n : {"FACE_THREADS", "SEGMENTER_THREADS", "YAMNET_THREADS"}) EXPECT_EQ(var(n), threads) << n;
    // The ffmpeg folder comes first, so its programs win over others of the same name on the
    // core's PATH.
    EXPECT_EQ(var("PATH"), h.ffmpeg_dir.string() + ":" + h.core_env.get("PATH").value_or(""));
    EXPECT_EQ(var("FFMPEG_PATH"), (h.ffmpeg_dir / "ffmpeg").string());
    // Each variable once.
    std::set<std::string> names;
    for (const auto& e : rec["envRaw"]) {
      std::string entry = unbase64(e);
      EXPECT_TRUE(names.insert(entry.substr(0, entry.find('='))).second) << entry;
    }
  }
  // Nothing of it reached the core's own environment.
  EXPECT_EQ(std::getenv("ZENTORIA_SESSION_TOKEN"), nullptr);
  EXPECT_EQ(std::getenv("DESKTOP_DATA_DIR"), nullptr);
}

// Each row must be refused with its exact error text, leave no child in the job, and file either
// one launch report or none. Some rows pin the order of the checks: without a session the answer
// is session_required even when the source is absent, and a bad project name in edit mode gives
// project_invalid, not edit_invalid.
TEST_F(JobStart, Refusals) {
  const std::string src = h.source.string();
  const std::string missing = (h.root / "absent.mp4").string();
  const std::string arg_error = "invalid args `request` for command `job_start`: ";
  // Refused values include edit clips 0 and 100, more 21, a project name of 81 characters and a
  // passage of 0.5 seconds; a passage of 1.456 seconds starts in the test above.
  struct Case {
    const char* what;
    json request;
    std::string error;
    // Argument, session and edit refusals file nothing. Source, project, more and passage refusals
    // file a report whose code equals the error.
    const char* report;  // code of the "launch" report filed, nullptr for none
    bool token = true;
  } cases[] = {
      {"empty request", json::object(), arg_error + "missing field `sourcePath`", nullptr},
      {"null clips",
       {{"sourcePath", src}, {"clips", nullptr}},
       arg_error + "invalid type: null, expected u32 at `clips`",
       nullptr},
      {"fraction",
       {{"sourcePath", src}, {"more", 1.5}},
       arg_error + "invalid type: floating point `1.5`, expected u32 at `more`",
       nullptr},
      {"no session, no source", {{"sourcePath", missing}}, "session_required", nullptr, false},
      {"no session", {{"sourcePath", src}}, "session_required", nullptr, false},
      {"no source", {{"sourcePath", missing}}, "source_missing", "source_missing"},
      {"slash in project", {{"sourcePath", src}, {"projectId", "a/b"}}, "project_invalid", "project_invalid"},
      {"dot-dot project", {{"sourcePath", src}, {"projectId", ".."}}, "project_invalid", "project_invalid"},
      {"empty project", {{"sourcePath", src}, {"projectId", ""}}, "project_invalid", "project_invalid"},
      {"long project",
       {{"sourcePath", src}, {"projectId", std::string(81, 'p')}},
       "project_invalid",
       "project_invalid"},
      {"project in edit mode",
       {{"sourcePath", src}, {"projectId", "x y"}, {"editClip", 1}, {"edit", json::object()}},
       "project_invalid",
       "project_invalid"},
      {"project in more mode",
       {{"sourcePath", src}, {"projectId", "a.b"}, {"more", 2}},
       "project_invalid",
       "project_invalid"},
      {"edit clip 0",
       {{"sourcePath", src}, {"projectId", "p-edit"}, {"editClip", 0}, {"edit", json::object()}},
       "edit_invalid",
       nullptr},
      {"edit clip 100",
       {{"sourcePath", src}, {"projectId", "p-edit"}, {"editClip", 100}, {"edit", json::object()}},
       "edit_invalid",
       nullptr},
      {"edit array",
       {{"sourcePath", src}, {"projectId", "p-edit"}, {"editClip", 2}, {"edit", {1}}},
       "edit_invalid",
       nullptr},
      {"edit without project",
       {{"sourcePath", src}, {"editClip", 2}, {"edit", json::object()}},
       "edit_invalid",
       nullptr},
      {"edit without clip",
       {{"sourcePath", src}, {"projectId", "p-edit"}, {"edit", json::object()}},
       "edit_invalid",
       nullptr},
      {"no media folder",
       {{"sourcePath", src}, {"projectId", "p-none"}, {"editClip", 2}, {"edit", json::object()}},
       "edit_invalid",
       nullptr},
      {"more 21", {{"sourcePath", src}, {"projectId", "p-more"}, {"more", 21}}, "more_invalid", "more_invalid"},
      {"more without project", {{"sourcePath", src}, {"more", 2}}, "more_invalid", "more_invalid"},
      {"more in edit mode",
       {{"sourcePath", src}, {"projectId", "p-edit"}, {"more", 2}, {"editClip", 4}, {"edit", json::object()}},
       "more_invalid",
       "more_invalid"},
      {"short passage",
       {{"sourcePath", src}, {"passage", true}, {"rangeStartSec", 10}, {"rangeEndSec", 10.5}},
       "passage_invalid",
       "passage_invalid"},
      {"passage without end",
       {{"sourcePath", src}, {"passage", true}, {"rangeStartSec", 10}},
       "passage_invalid",
       "passage_invalid"},
  };
  // Without this folder the p-edit rows would be refused for the folder rather than for the fault
  // they name. p-none has no folder, which is what its row tests.
  media("p-edit");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Reports of an earlier row would otherwise be counted for this one.
    h.gw->clear_requests();
    h.set_token(c.token);
    auto a = h.call("job_start", {{"request", c.request}});
    ASSERT_FALSE(a.ok) << a.value;
    EXPECT_EQ(a.value, c.error);
    {
      std::lock_guard lock(h.state->job->mutex);
      EXPECT_FALSE(h.state->job->child);
    }
    auto reports = h.reports();
    if (!c.report) {
      EXPECT_TRUE(reports.empty()) << reports.size() << " report(s)";
      continue;
    }
    // ASSERT, since the lines below index the first report.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["code"], c.report);
    EXPECT_EQ(reports[0]["step"], "launch");
    // The version is compared with a literal, so a change of the reported version has to be made
    // here as well.
    EXPECT_EQ(reports[0]["version"], "0.5.168");
    EXPECT_FALSE(reports[0].contains("message"));
    EXPECT_FALSE(reports[0].contains("stack"));
    EXPECT_FALSE(reports[0].contains("jobId"));
  }
  // The edit file of the refused more request was written first, and stays.
  EXPECT_TRUE(fs::exists(h.data / "projects" / "p-edit" / "media" / "edit-04.json"));
  EXPECT_FALSE(fs::exists(h.data / "projects" / "p-none"));

  // A runtime that cannot be started.
  const std::string node = h.state->paths.node;
  h.state->paths.node = (h.root / "no-such-node").string();
  h.gw->clear_requests();
  auto a = h.call("job_start", {{"request", {{"sourcePath", src}}}});
  h.state->paths.node = node;
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "install_broken");
  auto reports = h.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["code"], "install_broken");
  EXPECT_EQ(reports[0]["step"], "launch");
  // The local report text is there too.
  bool text_file = false;
  for (const auto& e : fs::directory_iterator(h.data / "logs"))
    text_file |= e.path().filename().string().starts_with("rapport-") && e.path().extension() == ".txt";
  EXPECT_TRUE(text_file);
}

// The edit reaches the pipeline as a file named after the clip, 7 giving edit-07.json. In the
// first part, é typed directly and é given as an escape must end as the same UTF-8 bytes.
TEST_F(JobStart, EditFile) {
  const fs::path dir = media("p-size");
  const fs::path file = dir / "edit-07.json";
  h.scenario(json{{"mode", "exit130"}, {"at", "prepare"}});
  auto start = [&](const json& edit) {
    return h.call(
        "job_start",
        {{"request", {{"sourcePath", h.source.string()}, {"projectId", "p-size"}, {"editClip", 7}, {"edit", edit}}}});
  };
  // Compact, keys in byte order, UTF-8 as it is.
  auto a = start(json::parse(R"({"b": "é\u00e9 ✓", "a": {"y": [true, null, 1.5], "x": -1}})"));
  ASSERT_TRUE(a.ok) << a.value;
  h.wait_exit();
  EXPECT_EQ(base::read_file(file), std::optional<std::string>(R"({"a":{"x":-1,"y":[true,null,1.5]},"b":"éé ✓"})"));

  // The frame is 8 bytes, so size - 8 letters make a dump of exactly size bytes. The loop tries
  // the limit itself, which is accepted, and one byte more, which is refused.
  const std::string frame = R"({"a":""})";
  for (std::size_t size : {clips::kEditMaxBytes, clips::kEditMaxBytes + 1}) {
    SCOPED_TRACE(size);
    // On the second pass this is the file of the accepted run, so a refused edit must neither
    // truncate nor replace it.
    const std::string before = base::read_file(file).value_or("");
    json edit = {{"a", std::string(size - frame.size(), 'z')}};
    a = start(edit);
    if (size == clips::kEditMaxBytes) {
      ASSERT_TRUE(a.ok) << a.value;
      h.wait_exit();
      EXPECT_EQ(fs::file_size(file), size);
      EXPECT_EQ(base::read_file(file), std::optional<std::string>(edit.dump()));
    } else {
      EXPECT_EQ(a.value, "edit_invalid");
      EXPECT_EQ(base::read_file(file), std::optional<std::string>(before));
    }
  }
  // The refusal filed nothing; the runs' own reports are the pipeline's (no clip 7 there).
  for (const auto& r : h.reports()) EXPECT_NE(r["step"], "launch") << r.dump();
}

TEST_F(JobStart, OneJobAtATime) {
  h.scenario(json{{"mode", "hang"}, {"at", "prepare"}});
  auto first = h.call("job_start", {{"request", {{"sourcePath", h.source.string()}, {"projectId", "p-busy"}}}});
  ASSERT_TRUE(first.ok) << first.value;
  EXPECT_EQ(first.value, (json{{"projectId", "p-busy"}}));
  // The notice shows that the child is up and stuck, so the second start meets a running job and
  // the cancel has something to stop.
  h.wait_event([](const json& e) { return e.value("type", "") == "notice" && e.value("code", "") == "hang"; });
  h.gw->clear_requests();
  // The source is absent here, so busy instead of source_missing shows that the running job is
  // checked before the source.
  auto second = h.call("job_start", {{"request", {{"sourcePath", (h.root / "absent").string()}}}});
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.value, "busy");
  EXPECT_TRUE(h.reports().empty());
  // The running job is untouched by the refusal.
  {
    std::lock_guard lock(h.state->job->mutex);
    ASSERT_TRUE(h.state->job->child);
    // try_wait gives nothing while the process still runs.
    EXPECT_FALSE(h.state->job->child->try_wait());
  }
  EXPECT_EQ(h.call("job_cancel", json::object()).value, true);
  auto events = h.wait_exit();
  // A cancelled job ends with code -1, and the exit must be the last event.
  EXPECT_EQ(events.back(), (json{{"type", "exit"}, {"code", -1}}));
  // Free again: the next start runs.
  h.scenario(json{{"mode", "exit130"}, {"at", "prepare"}});
  auto third = h.call("job_start", {{"request", {{"sourcePath", h.source.string()}}}});
  ASSERT_TRUE(third.ok) << third.value;
  h.wait_exit();
}

}  // namespace
