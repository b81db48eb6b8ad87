/*
 * Checks the environment built for the clip pipeline's child process. A core environment is filled
 * with stale values, then the model settings are applied to it directly or through the pipeline
 * builder, and the result is compared name by name. What is set depends on the files present in a
 * temporary folder made for each test, on the known paths and on the number of hardware threads.
 * Stale values must be replaced or removed, so that a child is not pointed at a model that is
 * absent.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "clips/child_env.h"

namespace fs = std::filesystem;
using zentoria::core::AppPaths;
using zentoria::base::Env;
using namespace zentoria::clips;

namespace {

// A name added to the model settings should be added here too, or the tests won't notice a stale
// value of it passing through.
const char* kStale[] = {"YUNET_MODEL_PATH",   "FACE_MODEL_PATH", "ASD_MODEL_PATH",    "SEGMENTER_MODEL_PATH",
                        "YAMNET_MODEL_PATH",  "YAMNET_THREADS",  "DEEPSEEK_API_KEY",  "WHISPER_BIN",
                        "WHISPER_MODEL_PATH", "FACE_THREADS",    "SEGMENTER_THREADS", "LIVE_SEMANTIC_DIR"};

class ChildEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X characters, so the template must be a writable
    // array and not a pointer to a literal.
    char tmpl[] = "/tmp/clips-env-XXXXXX";
    root_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(root_); }
  // The file holds one byte and is no real model: the settings under test are expected to depend
  // on its presence, not its content.
  fs::path touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "m";
    return p;
  }
  // An environment holding a stale value for every variable the models use.
  static Env stale_env() {
    Env env;
    for (const char* name : kStale) env.set(name, "/stale");
    env.set("PATH", "/usr/bin:/bin");
    return env;
  }
  fs::path root_;
};

// Half is rounded down and then held to the range: 5 gives 2, 1 gives 0 and is raised to 1, 64
// gives 32 and is lowered to 4. An unknown count gives 1.
TEST(ModelThreads, HalfTheHardwareHeldToOneToFour) {
  struct Case {
    std::optional<unsigned> hw;
    unsigned threads;
  } cases[] = {{std::nullopt, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 3}, {7, 3}, {8, 4}, {64, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hw.value_or(0));
    EXPECT_EQ(model_thread_count(c.hw), c.threads);
  }
}

// The thread counts are set even when no model is known, here to 4 from 8 hardware threads. The
// other stale names must be gone, not merely emptied, and PATH stays as it was because no ffmpeg
// folder is given.
TEST_F(ChildEnv, NoAssetsNoFfmpegLeavesOnlyThreads) {
  Env env = stale_env();
  set_model_env(env, AppPaths{}, 8);
  for (const char* name : kStale) {
    std::string n = name;
    if (n.ends_with("_THREADS"))
      EXPECT_EQ(env.get(name), "4") << name;
    else
      EXPECT_FALSE(env.contains(name)) << name;
  }
  EXPECT_FALSE(env.contains("ASSETS_DIR"));
  EXPECT_FALSE(env.contains("FFMPEG_PATH"));
  EXPECT_EQ(env.get("PATH"), "/usr/bin:/bin");
}

TEST_F(ChildEnv, ModelsAreSetOnlyWhenTheirFilesExist) {
  const fs::path assets = root_ / "assets";
  const fs::path models = assets / "models";
  touch(models / "yunet.onnx");
  touch(models / "light-asd.onnx");
  touch(models / "yamnet.onnx");
  touch(models / "whisper.bin");
  fs::create_directories(models / "live-semantic");
  AppPaths paths;
  paths.assets_dir = assets;

  // The order of the cases matters: the second one creates model.bin, which stays on disk
  // afterwards, so a case that needs the folder without it must come earlier.
  struct Case {
    const char* what;
    bool whisper_program;
    bool semantic_model;
  } cases[] = {{"model without program", false, false}, {"both", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    paths.whisper = c.whisper_program ? std::optional<fs::path>(root_ / "whisper-cli") : std::nullopt;
    if (c.semantic_model) touch(models / "live-semantic" / "model.bin");
    // A new stale environment for each pass keeps the values set by one case from satisfying the
    // next.
    Env env = stale_env();
    set_model_env(env, paths, 2);
    EXPECT_EQ(env.get("ASSETS_DIR"), assets.string());
    EXPECT_EQ(env.get("YUNET_MODEL_PATH"), (models / "yunet.onnx").string());
    EXPECT_FALSE(env.contains("FACE_MODEL_PATH"));  // the stale value never passes
    EXPECT_EQ(env.get("ASD_MODEL_PATH"), (models / "light-asd.onnx").string());
    EXPECT_FALSE(env.contains("SEGMENTER_MODEL_PATH"));
    EXPECT_EQ(env.get("YAMNET_MODEL_PATH"), (models / "yamnet.onnx").string());
    EXPECT_FALSE(env.contains("DEEPSEEK_API_KEY"));
    EXPECT_EQ(env.get("FACE_THREADS"), "1");
    if (c.whisper_program) {
      EXPECT_EQ(env.get("WHISPER_BIN"), (root_ / "whisper-cli").string());
      EXPECT_EQ(env.get("WHISPER_MODEL_PATH"), (models / "whisper.bin").string());
      EXPECT_EQ(env.get("LIVE_SEMANTIC_DIR"), (models / "live-semantic").string());
    } else {
      EXPECT_FALSE(env.contains("WHISPER_BIN"));
      EXPECT_FALSE(env.contains("WHISPER_MODEL_PATH"));
      EXPECT_FALSE(env.contains("LIVE_SEMANTIC_DIR"));  // a folder without model.bin
    }
  }
  // The program without the model sets neither either.
  fs::remove(models / "whisper.bin");
  // The paths still name the whisper program from the last pass, so the missing model file alone
  // decides here.
  Env env = stale_env();
  set_model_env(env, paths, 2);
  EXPECT_FALSE(env.contains("WHISPER_BIN"));
  EXPECT_FALSE(env.contains("WHISPER_MODEL_PATH"));
}

// The folder is put in front so that its ffmpeg is found before the system's. A colon separates
// entries in PATH, so "/opt/f:f" would be read as two folders; PATH is then left alone, while
// FFMPEG_PATH still names the program in full. An absent PATH and an empty one give the same
// result.
TEST_F(ChildEnv, FfmpegFolderGoesFirstOnThePath) {
  struct Case {
    const char* ffmpeg;
    std::optional<std::string> path;  // the core's PATH
    std::optional<std::string> child_path;
  } cases[] = {
      {"/opt/ff", "/usr/bin:/bin", "/opt/ff:/usr/bin:/bin"},
      {"/opt/ff", std::nullopt, "/opt/ff:"},
      {"/opt/ff", "", "/opt/ff:"},
      {"/opt/f:f", "/usr/bin", "/usr/bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ffmpeg);
    Env env;
    if (c.path) env.set("PATH", *c.path);
    AppPaths paths;
    paths.ffmpeg_dir = fs::path(c.ffmpeg);
    set_model_env(env, paths, 4);
    EXPECT_EQ(env.get("PATH"), c.child_path);
    EXPECT_EQ(env.get("FFMPEG_PATH"), std::string(c.ffmpeg) + "/ffmpeg");
  }
}

// The core starts with ZENTORIA_AI set to "1", so the offline pass shows that the value is
// overwritten with "0" and not inherited. NODE_OPTIONS must go because Node.js would load the
// module it names, whereas HOME passes through.
TEST_F(ChildEnv, PipelineEnvironment) {
  AppPaths paths;
  paths.data_dir = root_ / "data";
  paths.ffmpeg_dir = root_ / "ff";
  Env core = stale_env();
  core.set("NODE_OPTIONS", "--require /evil.js");
  core.set("HOME", "/home/u");
  core.set("ZENTORIA_AI", "1");
  for (bool online : {false, true}) {
    SCOPED_TRACE(online);
    PipelineEnvInput in;
    // The input holds a pointer to the paths, so they must outlive the call.
    in.paths = &paths;
    // White space goes from the ends of the token only: the blank inside "tok en" stays.
    in.session_token = " \ttok en\n";
    in.device_id = std::string(64, 'a');
    in.online = online;
    in.gateway_base = "http://127.0.0.1:9";
    in.hardware_threads = 6;
    Env env = pipeline_env(core, in);
    EXPECT_EQ(env.get("DESKTOP_DATA_DIR"), paths.data_dir.string());
    EXPECT_EQ(env.get("ZENTORIA_H264_ENCODER"), "platform");
    EXPECT_EQ(env.get("ZENTORIA_SESSION_TOKEN"), "tok en");
    EXPECT_EQ(env.get("ZENTORIA_DEVICE_ID"), std::string(64, 'a'));
    EXPECT_EQ(env.get("ZENTORIA_AI"), online ? "1" : "0");
    EXPECT_EQ(env.get("ZENTORIA_GATEWAY_URL"), "http://127.0.0.1:9");
    EXPECT_FALSE(env.contains("NODE_OPTIONS"));
    EXPECT_EQ(env.get("HOME"), "/home/u");
    EXPECT_EQ(env.get("SEGMENTER_THREADS"), "3");
    EXPECT_EQ(env.get("PATH"), (root_ / "ff").string() + ":/usr/bin:/bin");
    EXPECT_FALSE(env.contains("YUNET_MODEL_PATH"));
  }
  // The core's own environment is never touched.
  EXPECT_EQ(core.get("NODE_OPTIONS"), "--require /evil.js");
  // This looks at the test process itself, not at the core object: the token must reach the child
  // without being exported here. It relies on the tests being started without that variable.
  EXPECT_EQ(getenv("ZENTORIA_SESSION_TOKEN"), nullptr);
}

}  // namespace
