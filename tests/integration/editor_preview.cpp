// clip_preview_make as the page calls it: a probe script standing in for the pipeline, then the
// stand-in pipeline itself on a real video (node and ffmpeg).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "app/dispatch.h"
#include "base/json_file.h"
#include "clips/allowed_media.h"
#include "clips/clip_commands.h"
#include "core/app_state.h"
#include "editor/editor_commands.h"
#include "editor/preview_render.h"
#include "page_call.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace zentoria;
using test::Answer;

namespace {

// Records what it was given, then ends as probe-mode says: "exit3", "kill", or exit 0.
constexpr const char* kProbe = R"JS(
const fs = require('node:fs');
const path = require('node:path');
const dir = process.env.DESKTOP_DATA_DIR;
const argv = process.argv.slice(2);
const editFile = argv[argv.indexOf('--edit-file') + 1];
let edit = null;
try { edit = fs.readFileSync(editFile, 'utf8'); } catch {}
const fd = (n) => { try { return fs.readlinkSync('/proc/self/fd/' + n); } catch { return null; } };
fs.writeFileSync(path.join(dir, 'probe-record.json'), JSON.stringify({
  argv, script: process.argv[1], env: process.env, edit, stdio: [fd(0), fd(1), fd(2)] }));
let mode = 'ok';
try { mode = fs.readFileSync(path.join(dir, 'probe-mode'), 'utf8').trim(); } catch {}
if (mode === 'exit3') process.exit(3);
if (mode === 'kill') process.kill(process.pid, 'SIGKILL');
)JS";

// The folder, application state and job services are set up once for the suite, since they are
// registered for the whole process. SetUp puts back the values tests change: the token, the
// runtime, the pipeline and the probe's files.
class EditorPreview : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/editor-preview-XXXXXX";
    // Resolves links in the path, so it compares equal to paths the program or the child has
    // resolved.
    dir_ = fs::canonical(mkdtemp(tmpl));
    data_ = dir_ / "data";
    probe_ = dir_ / "probe.cjs";
    std::ofstream(probe_) << kProbe;
    // Only p-probe gets its folder here; p-nowhere stays absent for the refusal case.
    fs::create_directories(data_ / "projects" / "p-probe" / "media");

    state_ = std::make_shared<core::AppState>();
    state_->paths.node = "node";
    state_->paths.pipeline = probe_;
    state_->paths.data_dir = data_;
    state_->online = true;
    core::register_state(state_);
    ASSERT_EQ(core::state(), state_);

    clips::JobServices services;
    // Reads token_ at each call, so a test can change the token after the services have been
    // installed.
    services.read_session_token = [] { return token_; };
    services.device_id = [] { return std::string("device-preview-01"); };
    services.gateway_url = [] { return std::string("http://127.0.0.1:9"); };
    // Plants values that must not reach the child as they are. The encoder variable is removed
    // here so that its expected absence does not depend on the machine running the test.
    services.environment = [] {
      base::Env env = base::Env::current();
      env.set("NODE_OPTIONS", "--require=/nonexistent/hook.js");
      env.set("ZENTORIA_AI", "1");
      env.set("WHISPER_BIN", "/stale/whisper");
      env.remove("ZENTORIA_H264_ENCODER");
      return env;
    };
    clips::set_job_services(std::move(services));
    core::CommandBodies bodies;
    editor::add_editor_commands(bodies);
    app::install_command_bodies(std::move(bodies));
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  void SetUp() override {
    // The surrounding blanks must be trimmed: the child is expected to see "jeton-apercu".
    token_ = " jeton-apercu \n";
    state_->paths.node = "node";
    state_->paths.pipeline = probe_;
    // A record left by an earlier run would look as if the pipeline had been started.
    fs::remove(data_ / "probe-record.json");
    fs::remove(data_ / "probe-mode");
  }

  static Answer make(const std::string& project, json index) {
    return test::dispatch_and_wait("clip_preview_make", {{"projectId", project}, {"clipIndex", index}});
  }
  static void mode(const std::string& m) { std::ofstream(data_ / "probe-mode") << m; }
  static std::optional<json> record() { return base::read_json_file(data_ / "probe-record.json"); }

  static inline fs::path dir_, data_, probe_;
  static inline std::shared_ptr<core::AppState> state_;
  static inline std::optional<std::string> token_;
};

}  // namespace

TEST_F(EditorPreview, RunsThePipelineInPreviewModeWithItsOwnEnvironment) {
  // The clip number is padded to two digits in the file name, while the --edit argument stays a
  // plain "7".
  const fs::path edit = data_ / "projects" / "p-probe" / "media" / "preview-07.json";
  Answer a = make("p-probe", 7);
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_TRUE(a.value.is_null());
  // The edit file lives only as long as the run; the probe has read its content by then, as the
  // "{}" below shows.
  EXPECT_FALSE(fs::exists(edit));

  auto r = record();
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["argv"], (json{"--project", "p-probe", "--edit", "7", "--preview-only", "--edit-file", edit.string()}));
  EXPECT_EQ((*r)["script"], probe_.string());
  EXPECT_EQ((*r)["edit"], "{}");
  // The links of the child's three standard streams show that it neither reads the program's input
  // nor writes to its output.
  EXPECT_EQ((*r)["stdio"], (json{"/dev/null", "/dev/null", "/dev/null"}));
  const json& env = (*r)["env"];
  struct Var {
    const char* name;
    std::optional<std::string> value;  // nullopt: absent
  };
  // ZENTORIA_AI was "1" in the base environment and must arrive as "0", so the preview's own
  // values win over inherited ones.
  const Var vars[] = {
      {"DESKTOP_DATA_DIR", data_.string()},
      {"ZENTORIA_SESSION_TOKEN", "jeton-apercu"},
      {"ZENTORIA_DEVICE_ID", "device-preview-01"},
      {"ZENTORIA_AI", "0"},
      {"ZENTORIA_GATEWAY_URL", "http://127.0.0.1:9"},
      {"NODE_OPTIONS", std::nullopt},
      {"ZENTORIA_H264_ENCODER", std::nullopt},
      {"WHISPER_BIN", std::nullopt},
  };
  for (const auto& v : vars) {
    SCOPED_TRACE(v.name);
    if (v.value)
      EXPECT_EQ(env.value(v.name, "<absent>"), *v.value);
    else
      EXPECT_FALSE(env.contains(v.name)) << env[v.name];
  }
  EXPECT_TRUE(env.contains("FACE_THREADS")) << "the model variables are set as for every Node child";
}

TEST_F(EditorPreview, FailuresAndRefusals) {
  const fs::path edit = data_ / "projects" / "p-probe" / "media" / "preview-01.json";
  struct Case {
    const char* name;
    std::string project;
    json index;
    std::string probe_mode;
    std::optional<std::string> token;
    std::string node;
    std::string error;
    bool started;
  };
  // Clips 0 and 100 lie just outside the accepted range. A token of " \n" is empty once trimmed
  // and counts as signed out. The runtime is tried both as a full path and as a name searched on
  // the PATH, with the same error text for both.
  const Case cases[] = {
      {"clip 0", "p-probe", 0, "", "jeton", "node", "edit_invalid", false},
      {"clip 100", "p-probe", 100, "", "jeton", "node", "edit_invalid", false},
      {"bad project identifier", "p probe", 1, "", "jeton", "node", "edit_invalid", false},
      {"signed out", "p-probe", 1, "", std::nullopt, "node", "session_required", false},
      {"blank token", "p-probe", 1, "", " \n", "node", "session_required", false},
      {"project without a folder", "p-nowhere", 1, "", "jeton", "node", "edit_invalid", false},
      {"pipeline exits with 3", "p-probe", 1, "exit3", "jeton", "node", "preview_failed (exit status: 3)", true},
      {"pipeline killed", "p-probe", 1, "kill", "jeton", "node", "preview_failed (signal: 9 (SIGKILL))", true},
      {"no runtime", "p-probe", 1, "", "jeton", (dir_ / "no-node").string(), "No such file or directory (os error 2)",
       false},
      {"no runtime on the PATH", "p-probe", 1, "", "jeton", "zentoria-no-such-node",
       "No such file or directory (os error 2)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the record and mode of the previous case and restores the paths; the case's own
    // values must be set after this, or they would be overwritten.
    SetUp();
    token_ = c.token;
    state_->paths.node = c.node;
    if (!c.probe_mode.empty()) mode(c.probe_mode);
    Answer a = make(c.project, c.index);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, c.error);
    // The probe writes its record before it exits or kills itself, so the record separates a
    // refusal from a run that failed.
    EXPECT_EQ(record().has_value(), c.started);
    EXPECT_FALSE(fs::exists(edit));
    // Refusing an unknown project must not create its folder.
    EXPECT_FALSE(fs::exists(data_ / "projects" / "p-nowhere"));
  }
}

TEST_F(EditorPreview, ReplacesALinkAtTheEditFileName) {
  const fs::path media = data_ / "projects" / "p-probe" / "media";
  const fs::path victim = dir_ / "victim.json";
  std::ofstream(victim) << "keep";
  // Writing straight to this name would follow the link and overwrite the file behind it.
  fs::create_symlink(victim, media / "preview-02.json");
  ASSERT_TRUE(make("p-probe", 2).ok);
  EXPECT_EQ((*record())["edit"], "{}");
  EXPECT_EQ(base::read_file(victim).value_or(""), "keep");
  // symlink_status looks at the entry itself; a plain exists() would answer for the target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(media / "preview-02.json")));
}

// The stand-in pipeline's preview on a real video, then the edit state that hands it on.
TEST_F(EditorPreview, StandInPipelineWritesAPreviewTheEditStateOpens) {
  const fs::path project = data_ / "projects" / "p-real";
  const fs::path media = project / "media";
  fs::create_directories(media);
  const fs::path source = dir_ / "source.mp4";
  // Generates six seconds of test picture with a tone, long enough for the clip from 1 to 5 s.
  const std::string make_source = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=duration=6:size=640x360:rate=25 "
                                  "-f lavfi -i sine=frequency=440:duration=6 -shortest -c:v libx264 -preset ultrafast "
                                  "-c:a aac '" + source.string() + "'";
  ASSERT_EQ(std::system(make_source.c_str()), 0);
  std::ofstream(project / "job.json") << json{{"id", "p-real"}, {"source", source.string()}}.dump();
  const json record = {{"index", 3},
                       {"startSec", 1},
                       {"endSec", 5},
                       {"captions", {{{"text", "bonjour"}, {"start", 0.2}, {"end", 0.6}},
                                     {{"text", "voici"}, {"start", 0.7}, {"end", 1.1}}}}};
  // The clip file has a two-digit number, but the plan file beside it uses the plain "3".
  std::ofstream(media / "clip-03.json") << record.dump();
  std::ofstream(media / "plan-3.json") << R"({"version":1,"inputs":{"plan":{"layout":null}}})";
  // SetUp restores the probe before the next test.
  state_->paths.pipeline = ZENTORIA_DEV_PIPELINE;

  Answer a = make("p-real", 3);
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_FALSE(fs::exists(media / "preview-03.json"));

  Answer s = test::dispatch_at_once("clip_edit_state", {{"projectId", "p-real"}, {"clipIndex", 3}});
  ASSERT_TRUE(s.ok) << s.value;
  EXPECT_EQ(s.value["source"], source.string());
  EXPECT_EQ(s.value["planned"], true);
  const json& preview = s.value["preview"];
  ASSERT_TRUE(preview.is_object()) << s.value;
  const fs::path proxy = preview["source"].get<std::string>();
  // The page gets a smaller copy in the project's media folder, not the original, and that copy
  // must be on the list of media it may load.
  EXPECT_EQ(proxy.parent_path(), media);
  EXPECT_NE(proxy, source);
  EXPECT_TRUE(clips::ALLOWED_MEDIA.holds(fs::canonical(proxy)));
  EXPECT_TRUE(preview["version"].is_number());
  const json& plan = preview["plan"];
  EXPECT_EQ(plan["version"], 1);
  // The plan repeats the clip's own bounds, startSec 1 and endSec 5, from the record written
  // above.
  EXPECT_EQ(plan["clip"], (json{{"start", 1}, {"end", 5}}));
  EXPECT_EQ(plan["proxy"]["width"], 360);
  EXPECT_GT(plan["proxy"]["height"].get<int>(), 0);
  EXPECT_TRUE(preview["liveBase"].is_object());
}

namespace {

// True once the process is gone or a zombie, within a few seconds.
bool ends(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The process name in parentheses may itself contain spaces or a ')', so the state letter is
    // found two places after the last one: "12 (node) Z 1" gives "Z". A zombie counts as ended
    // because it has merely not been collected by its parent.
    if (!stat || text.empty() || text.substr(text.rfind(')') + 2, 1) == "Z") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Tries for about ten seconds, 200 times 50 ms, and gives nullopt if no readable JSON appeared.
std::optional<json> wait_json(const fs::path& file) {
  for (int i = 0; i < 200; ++i) {
    if (auto j = base::read_json_file(file)) return j;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

}  // namespace

// The stand-in pipeline told never to answer a preview: the run ends at its deadline with its
// whole group, a second run of the same clip is refused meanwhile, and the program's way out
// stops a run at once.
TEST_F(EditorPreview, APipelineThatNeverAnswersIsEndedWithItsGroup) {
  const fs::path media = data_ / "projects" / "p-hang" / "media";
  fs::create_directories(media);
  std::ofstream(data_ / "standin-scenario.json") << R"({"mode":"ok","previewHang":true})";
  state_->paths.pipeline = ZENTORIA_DEV_PIPELINE;
  const fs::path hang_file = data_ / "standin-hang.json";
  const core::AppPaths paths = core::clone_app_paths(state_->paths);
  const clips::JobServices services = clips::job_services();

  // A file from an earlier run would let wait_json return before this run has started.
  fs::remove(hang_file);
  auto first = std::async(std::launch::async, [&] {
    // Called directly and not through the dispatcher, so that the test can choose the deadline. It
    // blocks until the run ends, hence the separate thread.
    return editor::clip_preview_make(paths, "p-hang", 4, services, std::chrono::milliseconds(2500));
  });
  // Once this file exists the first run holds its clip, so the call below is certain to be the
  // second one.
  auto hung = wait_json(hang_file);
  ASSERT_TRUE(hung) << "the stand-in did not start its hang";
  EXPECT_TRUE(fs::exists(media / "preview-04.json"));
  // Same project and same clip: the call is refused without waiting for the first run to finish.
  auto again = editor::clip_preview_make(paths, "p-hang", 4, services, std::chrono::milliseconds(2500));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "preview_busy");
  auto r = first.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "preview_timeout");
  EXPECT_TRUE(ends((*hung)["pid"].get<pid_t>()));
  EXPECT_TRUE(ends((*hung)["grandchild"].get<pid_t>())) << "the pipeline's own child is ended with it";
  EXPECT_FALSE(fs::exists(media / "preview-04.json"));

  fs::remove(hang_file);
  auto second = std::async(std::launch::async, [&] {
    // Five minutes cannot pass within this test, so an end within ten seconds must come from
    // stop_previews().
    return editor::clip_preview_make(paths, "p-hang", 4, services, std::chrono::minutes(5));
  });
  // Getting this far proves that the timed-out run released the clip; otherwise this call would
  // have been answered "preview_busy" and no hang file written.
  hung = wait_json(hang_file);
  ASSERT_TRUE(hung) << "the clip's place was not given back";
  editor::stop_previews();
  // If this check fails, the future's destructor still waits for the run, because std::async joins
  // its thread there.
  ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  r = second.get();
  ASSERT_FALSE(r.has_value());
  // A run that is stopped reports the signal that killed it, which sets it apart from
  // "preview_timeout".
  EXPECT_EQ(r.error(), "preview_failed (signal: 9 (SIGKILL))");
  EXPECT_TRUE(ends((*hung)["grandchild"].get<pid_t>()));
  fs::remove(data_ / "standin-scenario.json");
}
