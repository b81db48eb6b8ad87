// library_list and library rewrites on a library of 5,000 clips (500 projects of 10).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "base/json_file.h"
#include "clips/library.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace zentoria;

namespace {

constexpr int kProjects = 500;
constexpr int kClipsPerProject = 10;

struct BenchLibrary {
  fs::path root;
  fs::path data;
  BenchLibrary() {
    char tmpl[] = "/tmp/clips-bench-XXXXXX";
    root = mkdtemp(tmpl);
    data = root / "data";
    json projects = json::array();
    for (int p = 0; p < kProjects; ++p) {
      const std::string id = "local-17000000" + std::to_string(10000 + p);
      const fs::path dir = data / "projects" / id;
      fs::create_directories(dir / "media");
      if (p % 2 == 0) std::ofstream(dir / "media" / "transcript.json") << std::string(200, ' ');
      json clips = json::array();
      for (int c = 1; c <= kClipsPerProject; ++c) {
        const std::string nn = (c < 10 ? "0" : "") + std::to_string(c);
        clips.push_back({{"index", c},
                         {"status", c % 7 ? "done" : "failed"},
                         {"output", (dir / "clips" / ("clip-" + nn + ".mp4")).string()},
                         {"thumbnail", (dir / "clips" / ("clip-" + nn + ".jpg")).string()},
                         {"title", "Un moment fort de la vidéo numéro " + std::to_string(c)},
                         {"caption", std::string(160, 'c')},
                         {"hashtags", {"#clip", "#zentoria", "#moment"}},
                         {"startSec", c * 31.5},
                         {"endSec", c * 31.5 + 29.25},
                         {"emotion", "joy"},
                         {"emotionAsked", false}});
      }
      projects.push_back({{"id", id},
                          {"status", "done"},
                          {"source", (root / "videos" / ("source " + std::to_string(p) + ".mp4")).string()},
                          {"title", "source " + std::to_string(p)},
                          {"prompt", "les meilleurs passages"},
                          {"clipsRequested", kClipsPerProject},
                          {"createdAt", "2024-11-20T10:00:00.000Z"},
                          {"updatedAt", "2024-11-" + std::to_string(10 + p % 20) + "T10:00:00.000Z"},
                          {"canMore", true},
                          {"clips", clips}});
    }
    (void)clips::library_rewrite(data, json{{"schemaVersion", 1}, {"projects", projects}});
  }
  ~BenchLibrary() { fs::remove_all(root); }
};

BenchLibrary& library() {
  static BenchLibrary lib;
  return lib;
}

void BM_LibraryList(benchmark::State& state) {
  const fs::path data = library().data;
  for (auto _ : state) {
    json list = clips::library_list(data);
    benchmark::DoNotOptimize(list);
  }
  state.counters["clips"] = kProjects * kClipsPerProject;
  state.counters["bytes"] = static_cast<double>(fs::file_size(clips::library_path(data)));
}
BENCHMARK(BM_LibraryList)->Unit(benchmark::kMillisecond);

// One whole command: read, parse, change one clip, write library.json.tmp, fsync, rename.
void BM_LibraryKeepClip(benchmark::State& state) {
  const fs::path data = library().data;
  for (auto _ : state) {
    auto kept = clips::library_keep_clip(data, "local-1700000010250", 3);
    if (!kept) state.SkipWithError(kept.error().c_str());
  }
}
BENCHMARK(BM_LibraryKeepClip)->Unit(benchmark::kMillisecond);

// The rewrite alone (serialise, write, fsync, rename) of an in-memory library.
void BM_LibraryRewrite(benchmark::State& state) {
  const fs::path data = library().data;
  const json root = base::read_json_file(clips::library_path(data)).value();
  for (auto _ : state) {
    std::lock_guard lock(clips::library_mutex());
    auto written = clips::library_rewrite(data, root);
    if (!written) state.SkipWithError(written.error().c_str());
  }
}
BENCHMARK(BM_LibraryRewrite)->Unit(benchmark::kMillisecond);

}  // namespace
