// Shared by the job integration tests: a temporary HOME/XDG tree and data folder, the stand-in
// service, the registered application state and the command bodies, and a recorder of the
// job:message events (there is no window to send them to).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "account/report_upload.h"
#include "account/session_files.h"
#include "core/app_state.h"
#include "app/dispatch.h"
#include "base/child.h"
#include "base/json_file.h"
#include "clips/clip_commands.h"
#include "clips/job_services.h"
#include "gateway_standin.h"
#include "harness_home.h"
#include "page_call.h"

namespace zentoria::test {

namespace fs = std::filesystem;
using nlohmann::json;

// Variables that a user's own environment may hold and that must never reach the pipeline.
inline const char* const kStaleVariables[] = {"YUNET_MODEL_PATH",     "FACE_MODEL_PATH",   "ASD_MODEL_PATH",
                                              "SEGMENTER_MODEL_PATH", "YAMNET_MODEL_PATH", "YAMNET_THREADS",
                                              "DEEPSEEK_API_KEY",     "WHISPER_BIN",       "WHISPER_MODEL_PATH",
                                              "FACE_THREADS",         "SEGMENTER_THREADS", "LIVE_SEMANTIC_DIR"};

class JobHarness : public HarnessHome {
 public:
  static JobHarness& get() {
    static JobHarness* h = new JobHarness();  // lives until exit: reader threads may outlive a test
    return *h;
  }

  fs::path source, ffmpeg_dir, assets_dir, whisper;
  std::unique_ptr<GatewayStandin> gw;
  std::shared_ptr<core::AppState> state;
  base::Env core_env;  // what the core's own environment holds in these tests

  // Saves a session token (with blanks around it, as a careless writer might), or removes it.
  void set_token(bool present) {
    if (present)
      account::save_session_token("  jeton-de-test-123\n", session_dir);
    else
      account::clear_session(session_dir);
  }

  void scenario(const std::optional<json>& s) {
    fs::remove(data / "standin-scenario.json");
    fs::remove(data / "standin-record.json");
    fs::remove(data / "standin-hang.json");
    if (s) std::ofstream(data / "standin-scenario.json") << s->dump();
  }

  Answer call(const std::string& name, json args) { return dispatch_at_once(name, std::move(args)); }

  // The events of the running job up to and with its `exit`, which must come.
  std::vector<json> wait_exit() {
    std::unique_lock lock(m_mutex);
    // A guard against a hung job, not a speed check.
    bool ended = m_cv.wait_for(lock, std::chrono::minutes(2), [&] { return exit_seen(); });
    EXPECT_TRUE(ended) << "the job never sent its exit message";
    std::vector<json> out;
    while (!m_events.empty()) {
      json e = std::move(m_events.front());
      m_events.erase(m_events.begin());
      const bool exit = e.is_object() && e.value("type", "") == "exit";
      out.push_back(std::move(e));
      if (exit) break;
    }
    return out;
  }

  // Blocks until an event matching `pred` arrived (kept in the queue).
  json wait_event(const std::function<bool(const json&)>& pred) {
    std::unique_lock lock(m_mutex);
    json found;
    bool seen = m_cv.wait_for(lock, std::chrono::minutes(2), [&] {
      for (const auto& e : m_events)
        if (pred(e)) {
          found = e;
          return true;
        }
      return false;
    });
    EXPECT_TRUE(seen) << "event never came";
    return found;
  }

  std::vector<json> reports() {
    std::vector<json> out;
    for (const auto& r : gw->requests("/api/desktop/v1/rapport")) out.push_back(json::parse(r.body));
    return out;
  }

  json library() { return base::read_json_file(data / "library.json").value_or(json()); }

 private:
  JobHarness() : HarnessHome("clips-job") {
    for (const auto& d : {data / "projects", data / "imports"}) fs::create_directories(d);

    source = root / "source video.mp4";
    base::SpawnOptions ff;
    ff.program = "ffmpeg";
    ff.args = {"-hide_banner", "-loglevel", "error",   "-y",
               "-f",           "lavfi",     "-i",      "testsrc=duration=8:size=320x240:rate=25",
               "-f",           "lavfi",     "-i",      "sine=frequency=440:duration=8",
               "-shortest",    "-c:v",      "libx264", "-preset",
               "ultrafast",    "-c:a",      "aac",     source.string()};
    auto made = base::run_with_timeout(ff, std::chrono::seconds(60));
    if (!made || !made->status.success()) ADD_FAILURE() << "could not make the source video";

    // A shipped-tools layout: ffmpeg, models and whisper.
    ffmpeg_dir = root / "runtime" / "ffmpeg";
    fs::create_directories(ffmpeg_dir);
    auto env = base::Env::current();
    fs::create_symlink(*base::find_program("ffmpeg", env), ffmpeg_dir / "ffmpeg");
    fs::create_symlink(*base::find_program("ffprobe", env), ffmpeg_dir / "ffprobe");
    assets_dir = root / "runtime" / "assets";
    fs::create_directories(assets_dir / "models");
    for (const char* f : {"yunet.onnx", "selfie-segmenter.onnx", "whisper.bin"})
      std::ofstream(assets_dir / "models" / f) << "model";
    whisper = root / "runtime" / "whisper" / "whisper-cli";
    fs::create_directories(whisper.parent_path());
    std::ofstream(whisper) << "#!/bin/sh\n";

    gw = std::make_unique<GatewayStandin>();
    if (!gw->ok()) ADD_FAILURE() << "stand-in service: " << gw->error();

    state = std::make_shared<core::AppState>();
    state->paths.node = "node";
    state->paths.pipeline = ZENTORIA_DEV_PIPELINE;
    state->paths.data_dir = data;
    state->paths.ffmpeg_dir = ffmpeg_dir;
    state->paths.assets_dir = assets_dir;
    state->paths.whisper = whisper;
    core::register_state(state);
    if (core::state() != state) ADD_FAILURE() << "another state was registered first";

    core_env = base::Env::current();
    core_env.set("NODE_OPTIONS", "--require=/nonexistent/hook.js");
    for (const char* name : kStaleVariables) core_env.set(name, "/stale/value");

    account::ReportEnv report_env = account::ReportEnv::current();
    report_env.gateway =
        account::GatewayContext{gw->base(), session_dir, account::device_id(), std::chrono::seconds(30)};
    report_env.home = home.string();
    // Sends run inline: a report has reached the service once the call that filed it returned.
    report_env.start_thread = [](std::function<void()> f) { f(); };
    clips::JobServices services = clips::account_job_services(report_env, [this](const json& m) {
      {
        std::lock_guard lock(m_mutex);
        m_events.push_back(m);
      }
      m_cv.notify_all();
    });
    services.environment = [this] { return core_env; };
    clips::set_job_services(std::move(services));

    core::CommandBodies bodies;
    clips::add_clip_commands(bodies);
    app::install_command_bodies(std::move(bodies));
  }

  bool exit_seen() const {
    for (const auto& e : m_events)
      if (e.is_object() && e.value("type", "") == "exit") return true;
    return false;
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<json> m_events;
};

// Each job test starts signed in, with the stand-in's request log emptied.
class JobTest : public ::testing::Test {
 protected:
  JobHarness& h = JobHarness::get();
  void SetUp() override {
    ASSERT_TRUE(h.gw->ok());
    h.set_token(true);
    h.gw->clear_requests();
  }
};

}  // namespace zentoria::test
