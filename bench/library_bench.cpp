// library_list, keeps and rewrites on libraries of 5,000 and 50,000 clips (projects of 10), beside
// the bare parsers on the same file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/json_file.h"
#include "clips/library.h"

#include <simdjson.h>

#include <map>
#include <memory>

namespace fs = std::filesystem;
using nlohmann::json;
using namespace zentoria;

namespace {

constexpr int kClipsPerProject = 10;

struct BenchLibrary {
  fs::path root;
  fs::path data;
  int project_count;
  explicit BenchLibrary(int count) : project_count(count) {
    char tmpl[] = "/tmp/clips-bench-XXXXXX";
    root = mkdtemp(tmpl);
    data = root / "data";
    json projects = json::array();
    for (int p = 0; p < project_count; ++p) {
      const std::string id = "local-17000000" + std::to_string(10000 + p);
      const fs::path dir = data / "projects" / id;
      fs::create_directories(dir / "media");
      fs::create_directories(dir / "clips");
      if (p % 2 == 0) std::ofstream(dir / "media" / "transcript.json") << std::string(200, ' ');
      json clips = json::array();
      for (int c = 1; c <= kClipsPerProject; ++c) {
        const std::string nn = (c < 10 ? "0" : "") + std::to_string(c);
        // The clip files exist, as they do in a real library: the list looks at each one.
        std::ofstream(dir / "clips" / ("clip-" + nn + ".mp4"));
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
      // A library's folders are older than the clock's tick in use; fresh ones would be looked at
      // whole on every call, as folders that may still be changing.
      for (const char* sub : {"media", "clips"}) fs::last_write_time(dir / sub, fs::file_time_type::clock::now() - std::chrono::hours(1));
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

BenchLibrary& library(int clips) {
  static std::map<int, std::unique_ptr<BenchLibrary>> libraries;
  auto& lib = libraries[clips];
  if (!lib) lib = std::make_unique<BenchLibrary>(clips / kClipsPerProject);
  return *lib;
}

void counters(benchmark::State& state, const fs::path& data) {
  state.counters["clips"] = static_cast<double>(state.range(0));
  state.counters["bytes"] = static_cast<double>(fs::file_size(clips::library_path(data)));
}

// The command's answer: the compact JSON text the page parses, as a repeated call gets it (the
// library unchanged since the last list). The command answers the shared text itself; a copy of
// it is measured beside.
void BM_LibraryList(benchmark::State& state) {
  const fs::path data = library(static_cast<int>(state.range(0))).data;
  for (auto _ : state) {
    auto list = clips::library_list_shared(data);
    benchmark::DoNotOptimize(list);
  }
  counters(state, data);
}
BENCHMARK(BM_LibraryList)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_LibraryListCopied(benchmark::State& state) {
  const fs::path data = library(static_cast<int>(state.range(0))).data;
  for (auto _ : state) {
    std::string list = clips::library_list_text(data);
    benchmark::DoNotOptimize(list);
  }
  counters(state, data);
}
BENCHMARK(BM_LibraryListCopied)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

// The same after every change of library.json: each call reads and prepares the file anew.
void BM_LibraryListCold(benchmark::State& state) {
  const fs::path data = library(static_cast<int>(state.range(0))).data;
  const fs::path file = clips::library_path(data);
  auto when = fs::last_write_time(file) - std::chrono::hours(1);
  for (auto _ : state) {
    state.PauseTiming();
    when += std::chrono::seconds(1);  // another version, as a rewrite would make
    fs::last_write_time(file, when);
    state.ResumeTiming();
    auto list = clips::library_list_shared(data);
    benchmark::DoNotOptimize(list);
  }
  counters(state, data);
}
// Beside the two sizes, two that show how the time grows once the file and the list outgrow the
// processor's last-level cache (32 MiB here), as they do from some 20,000 clips on.
BENCHMARK(BM_LibraryListCold)->Arg(5000)->Arg(20000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The list right after a keep through the core, as the board asks for it then.
void BM_LibraryListAfterKeep(benchmark::State& state) {
  const fs::path data = library(static_cast<int>(state.range(0))).data;
  (void)clips::library_keep_clip(data, "local-1700000010250", 3);
  (void)clips::library_list_text(data);
  for (auto _ : state) {
    state.PauseTiming();
    auto kept = clips::library_keep_clip(data, "local-1700000010250", 3);
    if (!kept) state.SkipWithError(kept.error().c_str());
    state.ResumeTiming();
    auto list = clips::library_list_shared(data);
    benchmark::DoNotOptimize(list);
  }
  counters(state, data);
}
BENCHMARK(BM_LibraryListAfterKeep)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

// Beside it: the parse of the same file into a tree, as the list was made before.
void BM_TreeParse(benchmark::State& state) {
  const fs::path data = library(static_cast<int>(state.range(0))).data;
  for (auto _ : state) {
    auto root = base::read_json_file(clips::library_path(data));
    benchmark::DoNotOptimize(root);
  }
  counters(state, data);
}
BENCHMARK(BM_TreeParse)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

// And the floor: simdjson reading and validating the file, nothing else. With a parser kept from
// call to call (second argument 0), or made anew (1) as a read after a change has to: its memory
// is then touched afresh, which above malloc's 32 MB mapping threshold costs page faults each time.
void BM_SimdjsonParse(benchmark::State& state) {
  const fs::path data = library(static_cast<int>(state.range(0))).data;
  const bool fresh = state.range(1) != 0;
  simdjson::dom::parser kept;
  for (auto _ : state) {
    simdjson::padded_string text = simdjson::padded_string::load(clips::library_path(data).string()).value();
    std::optional<simdjson::dom::parser> made;
    simdjson::dom::parser& parser = fresh ? made.emplace() : kept;
    auto root = parser.parse(text);
    benchmark::DoNotOptimize(root);
  }
  counters(state, data);
}
BENCHMARK(BM_SimdjsonParse)->ArgsProduct({{5000, 20000, 50000, 100000}, {0, 1}})->Unit(benchmark::kMillisecond);

// One whole command: read, change one clip, write library.json.tmp, fsync, rename.
void BM_LibraryKeepClip(benchmark::State& state) {
  const fs::path data = library(static_cast<int>(state.range(0))).data;
  for (auto _ : state) {
    auto kept = clips::library_keep_clip(data, "local-1700000010250", 3);
    if (!kept) state.SkipWithError(kept.error().c_str());
  }
  counters(state, data);
}
BENCHMARK(BM_LibraryKeepClip)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

// The floor of a keep: writing the same bytes through the temporary file, fsync and rename.
void BM_LibraryWriteOnly(benchmark::State& state) {
  const fs::path data = library(static_cast<int>(state.range(0))).data;
  const std::string text = base::read_file(clips::library_path(data)).value();
  for (auto _ : state) {
    auto written = base::write_file_atomic(clips::library_path(data), text);
    if (!written) state.SkipWithError(written.error().c_str());
  }
  counters(state, data);
}
BENCHMARK(BM_LibraryWriteOnly)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

// The start-up scan of a library with nothing to settle.
void BM_SettleNothing(benchmark::State& state) {
  const fs::path data = library(static_cast<int>(state.range(0))).data;
  for (auto _ : state) {
    auto settled = clips::settle_library_statuses(data, std::nullopt, "cancelled");
    benchmark::DoNotOptimize(settled);
  }
  counters(state, data);
}
BENCHMARK(BM_SettleNothing)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace
