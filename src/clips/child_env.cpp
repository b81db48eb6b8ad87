/*
 * Prepares the environment variables handed to child processes. pipeline_env fills in its own copy
 * and ends with set_model_env, which first clears inherited model settings and then sets those
 * whose files are present. A child can thus tell a missing model by its absent variable.
 */
#include "clips/child_env.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "base/text.h"

namespace zentoria::clips {

namespace fs = std::filesystem;

namespace {

// Removed before anything is set, so an inherited value cannot stand in for a model the assets
// folder lacks.
constexpr const char* kStaleVariables[] = {
    "YUNET_MODEL_PATH",   "FACE_MODEL_PATH", "ASD_MODEL_PATH",    "SEGMENTER_MODEL_PATH",
    "YAMNET_MODEL_PATH",  "YAMNET_THREADS",  "DEEPSEEK_API_KEY",  "WHISPER_BIN",
    "WHISPER_MODEL_PATH", "FACE_THREADS",    "SEGMENTER_THREADS", "LIVE_SEMANTIC_DIR",
};

struct ModelFile {
  const char* variable;
  const char* file;
};

constexpr ModelFile kModels[] = {
    {"YUNET_MODEL_PATH", "yunet.onnx"},   {"FACE_MODEL_PATH", "face-detector.onnx"},
    {"ASD_MODEL_PATH", "light-asd.onnx"}, {"SEGMENTER_MODEL_PATH", "selfie-segmenter.onnx"},
    {"YAMNET_MODEL_PATH", "yamnet.onnx"},
};

// An entry is there, links followed.
bool entry_exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

void set_gateway_env(base::Env& env, const std::string& gateway_base) { env.set("ZENTORIA_GATEWAY_URL", gateway_base); }

std::optional<unsigned> available_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts the CPUs this process may run on, which can be fewer than the machine
  // has. If the call fails, the general count is used, where 0 means unknown.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  unsigned hw = std::thread::hardware_concurrency();
  return hw ? std::optional<unsigned>(hw) : std::nullopt;
}

unsigned model_thread_count(std::optional<unsigned> hardware_threads) {
  // The lower bound matters for one thread, where 1 / 2 is 0 and becomes 1; 12 threads give 6,
  // held to 4; an unknown count gives 2 / 2 = 1.
  return std::clamp(hardware_threads.value_or(2) / 2, 1u, 4u);
}

void set_model_env(base::Env& env, const core::AppPaths& paths, std::optional<unsigned> hardware_threads) {
  for (const char* name : kStaleVariables) env.remove(name);

  const std::string threads = std::to_string(model_thread_count(hardware_threads));
  for (const char* name : {"FACE_THREADS", "SEGMENTER_THREADS", "YAMNET_THREADS"}) env.set(name, threads);

  if (paths.assets_dir) {
    env.set("ASSETS_DIR", paths.assets_dir->string());
    const fs::path models = *paths.assets_dir / "models";
    for (const auto& m : kModels)
      if (entry_exists(models / m.file)) env.set(m.variable, (models / m.file).string());
    const fs::path whisper_model = models / "whisper.bin";
    // The program and its model are set together or not at all.
    if (paths.whisper && entry_exists(whisper_model)) {
      env.set("WHISPER_BIN", paths.whisper->string());
      env.set("WHISPER_MODEL_PATH", whisper_model.string());
    }
    // The test is on the model file, but the variable names its folder.
    if (entry_exists(models / "live-semantic" / "model.bin"))
      env.set("LIVE_SEMANTIC_DIR", (models / "live-semantic").string());
  }

  if (paths.ffmpeg_dir) {
    const std::string dir = paths.ffmpeg_dir->string();
    // PATH separates folders with ":", so a folder containing one cannot be listed there;
    // FFMPEG_PATH still names the program. Placed first, this folder wins over the inherited ones.
    if (dir.find(':') == std::string::npos) env.set("PATH", dir + ":" + env.get("PATH").value_or(""));
    env.set("FFMPEG_PATH", (*paths.ffmpeg_dir / "ffmpeg").string());
  }
}

// `in.paths` must be set by the caller, as it is read straight away.
base::Env pipeline_env(base::Env env, const PipelineEnvInput& in) {
  env.set("DESKTOP_DATA_DIR", in.paths->data_dir.string());
  env.set("ZENTORIA_H264_ENCODER", "platform");
  env.set("ZENTORIA_SESSION_TOKEN", std::string(base::trim(in.session_token)));
  env.set("ZENTORIA_DEVICE_ID", in.device_id);
  env.set("ZENTORIA_AI", in.online ? "1" : "0");
  set_gateway_env(env, in.gateway_base);
  // Node.js takes extra flags from this variable; removing it keeps inherited ones from the child.
  env.remove("NODE_OPTIONS");
  set_model_env(env, *in.paths, in.hardware_threads);
  return env;
}

}  // namespace zentoria::clips
