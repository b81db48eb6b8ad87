// library_list, keeps and rewrites on libraries of 5,000 and 50,000 clips (projects of 10), beside
// the bare parsers on the same file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/json_file.h"
#include "clips/library.h"

#include <simdjson.h>

#include <algorithm>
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

// Another version of the library, as another program writes it: a new file renamed into place,
// dated in the past as a settled version is.
void write_version(const fs::path& file, const std::string& text, fs::file_time_type when) {
  const fs::path tmp = file.string() + ".other";
  std::ofstream(tmp, std::ios::binary | std::ios::trunc) << text;
  fs::last_write_time(tmp, when);
  fs::rename(tmp, file);
}

// Where one byte of each project's prompt stands in the library's text: flipping its case makes
// another version of that project, of the same size and layout.
std::vector<std::size_t> prompt_bytes(const std::string& text) {
  std::vector<std::size_t> at;
  constexpr std::string_view kPrompt = "\"les meilleurs passages\"";
  for (std::size_t p = text.find(kPrompt); p != std::string::npos; p = text.find(kPrompt, p + 1))
    at.push_back(p + kPrompt.size() - 2);
  return at;
}

// The same after every change of library.json, when every project changed: each call reads and
// prepares the file anew. Two versions, each project different in the other, take turns.
void BM_LibraryListCold(benchmark::State& state) {
  const fs::path data = library(static_cast<int>(state.range(0))).data;
  const fs::path file = clips::library_path(data);
  auto when = fs::last_write_time(file) - std::chrono::hours(1);
  const std::string first = base::read_file(file).value();
  std::string second = first;
  for (std::size_t at : prompt_bytes(first)) second[at] ^= 0x20;
  // The program has listed the library before it changes: the first look at every project's
  // folders (the watches set up) is the first list's cost, not this row's.
  (void)clips::library_list_shared(data);
  bool turn = false;
  for (auto _ : state) {
    state.PauseTiming();
    when += std::chrono::seconds(1);
    turn = !turn;
    write_version(file, turn ? second : first, when);
    state.ResumeTiming();
    auto list = clips::library_list_shared(data);
    benchmark::DoNotOptimize(list);
  }
  write_version(file, first, when + std::chrono::seconds(1));
  counters(state, data);
}
// Beside the two sizes, two that show how the time grows once the file and the list outgrow the
// processor's last-level cache (32 MiB here), as they do from some 20,000 clips on.
BENCHMARK(BM_LibraryListCold)->Arg(5000)->Arg(20000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same when another program changed one project, as the pipeline does while a job runs.
void BM_LibraryListOneChanged(benchmark::State& state) {
  const fs::path data = library(static_cast<int>(state.range(0))).data;
  const fs::path file = clips::library_path(data);
  auto when = fs::last_write_time(file) - std::chrono::hours(1);
  const std::string first = base::read_file(file).value();
  std::string text = first;
  const std::vector<std::size_t> prompts = prompt_bytes(first);
  (void)clips::library_list_shared(data);
  std::size_t next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    when += std::chrono::seconds(1);
    text[prompts[next]] ^= 0x20;
    next = (next + 1) % prompts.size();
    write_version(file, text, when);
    state.ResumeTiming();
    auto list = clips::library_list_shared(data);
    benchmark::DoNotOptimize(list);
  }
  write_version(file, first, when + std::chrono::seconds(1));
  counters(state, data);
}
BENCHMARK(BM_LibraryListOneChanged)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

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

// The honest peer of a list after a change: simdjson loading and parsing the same file and making
// from its tree what library_list answers (the projects newest first, each printed compact with
// `transcribed` added, the finished clips' files gathered to look at). What is on disk is given
// to it as known, as the watched folders give it to the list. Parser kept (0) or made anew (1).
void BM_SimdjsonList(benchmark::State& state) {
  const fs::path data = library(static_cast<int>(state.range(0))).data;
  const bool fresh = state.range(1) != 0;
  std::unordered_set<std::string> transcribed;
  {
    simdjson::dom::parser parser;
    simdjson::padded_string text = simdjson::padded_string::load(clips::library_path(data).string()).value();
    simdjson::dom::array projects = parser.parse(text)["projects"].get_array().value();
    for (simdjson::dom::element p : projects) {
      std::string_view id_text;
      if (p["id"].get_string().get(id_text)) continue;
      const std::string id(id_text);
      std::error_code ec;
      const auto size = fs::file_size(data / "projects" / id / "media" / "transcript.json", ec);
      if (!ec && size >= 61) transcribed.insert(id);
    }
  }
  simdjson::dom::parser kept;
  struct Entry {
    std::string_view updated;
    simdjson::dom::element value;
  };
  std::vector<Entry> entries;
  std::vector<std::pair<std::uint64_t, std::string_view>> outputs;
  for (auto _ : state) {
    simdjson::padded_string text = simdjson::padded_string::load(clips::library_path(data).string()).value();
    std::optional<simdjson::dom::parser> made;
    simdjson::dom::parser& parser = fresh ? made.emplace() : kept;
    simdjson::dom::array projects;
    if (parser.parse(text)["projects"].get_array().get(projects)) state.SkipWithError("unreadable");
    entries.clear();
    outputs.clear();
    for (simdjson::dom::element p : projects) {
      Entry& e = entries.emplace_back(Entry{{}, p});
      if (p["updatedAt"].get_string().get(e.updated)) e.updated = {};
      simdjson::dom::array clips;
      if (p["clips"].get_array().get(clips)) continue;
      for (simdjson::dom::element c : clips) {
        std::string_view status, output;
        std::uint64_t index;
        if (!c["status"].get_string().get(status) && status == "done" && !c["index"].get_uint64().get(index) &&
            !c["output"].get_string().get(output))
          outputs.emplace_back(index, output);
      }
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return b.updated < a.updated; });
    std::string out;
    out.reserve(text.size());
    out += '[';
    for (const Entry& e : entries) {
      if (out.size() > 1) out += ',';
      out += simdjson::minify(e.value);
      out.pop_back();
      std::string_view id;
      if (e.value["id"].get_string().get(id)) id = {};
      out += transcribed.contains(std::string(id)) ? ",\"transcribed\":true}" : ",\"transcribed\":false}";
    }
    out += ']';
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(outputs);
  }
  counters(state, data);
}
BENCHMARK(BM_SimdjsonList)->ArgsProduct({{5000, 50000}, {0, 1}})->Unit(benchmark::kMillisecond);

// A lower bound beside it: simdjson On Demand reading the fields the list needs and copying each
// project's own text without its white space. It checks only what it reads (a value it skips may
// be malformed), which the list may not do, so it does less than the list must.
void BM_SimdjsonListOnDemand(benchmark::State& state) {
  const fs::path data = library(static_cast<int>(state.range(0))).data;
  struct Entry {
    std::string_view updated;
    std::string_view raw;
  };
  std::vector<Entry> entries;
  std::vector<std::pair<std::uint64_t, std::string_view>> outputs;
  for (auto _ : state) {
    simdjson::padded_string text = simdjson::padded_string::load(clips::library_path(data).string()).value();
    simdjson::ondemand::parser parser;
    simdjson::ondemand::document doc;
    simdjson::ondemand::array projects;
    if (parser.iterate(text).get(doc) || doc["projects"].get_array().get(projects)) state.SkipWithError("unreadable");
    entries.clear();
    outputs.clear();
    for (auto element : projects) {
      simdjson::ondemand::object p;
      if (element.get_object().get(p)) break;
      Entry& e = entries.emplace_back();
      const char* start = p.raw_json().value().data();  // the span, then the object again from its start
      p.reset().value();
      for (auto field : p) {
        std::string_view key = field.unescaped_key().value();
        if (key == "updatedAt") {
          if (field.value().get_string().get(e.updated)) e.updated = {};
        } else if (key == "clips") {
          simdjson::ondemand::array clips;
          if (field.value().get_array().get(clips)) continue;
          for (auto ce : clips) {
            simdjson::ondemand::object c;
            if (ce.get_object().get(c)) continue;
            std::string_view status, output;
            std::uint64_t index = 0;
            bool has_index = false;
            for (auto cf : c) {
              std::string_view k = cf.unescaped_key().value();
              if (k == "status") (void)!cf.value().get_string().get(status);
              else if (k == "index") has_index = !cf.value().get_uint64().get(index);
              else if (k == "output") (void)!cf.value().get_string().get(output);
            }
            if (status == "done" && has_index && !output.empty()) outputs.emplace_back(index, output);
          }
        }
      }
      e.raw = std::string_view(start, static_cast<std::size_t>(doc.current_location().value() - start));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return b.updated < a.updated; });
    std::string out;
    out.reserve(text.size());
    out += '[';
    for (const Entry& e : entries) {
      if (out.size() > 1) out += ',';
      std::size_t length = 0;
      const std::size_t at = out.size();
      out.resize(at + e.raw.size());
      (void)!simdjson::minify(e.raw.data(), e.raw.size(), out.data() + at, length);
      out.resize(at + length - 1);
      out += ",\"transcribed\":false}";
    }
    out += ']';
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(outputs);
  }
  counters(state, data);
}
BENCHMARK(BM_SimdjsonListOnDemand)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

// One whole command: read, change one clip, write library.json.tmp, fsync, rename.
void BM_LibraryKeepClip(benchmark::State& state) {
  const fs::path data = library(static_cast<int>(state.range(0))).data;
  // As in the program: the board has listed the library, and a keep also turns that list into
  // the next version's.
  (void)clips::library_keep_clip(data, "local-1700000010250", 3);
  (void)clips::library_list_text(data);
  for (auto _ : state) {
    auto kept = clips::library_keep_clip(data, "local-1700000010250", 3);
    if (!kept) state.SkipWithError(kept.error().c_str());
  }
  counters(state, data);
}
BENCHMARK(BM_LibraryKeepClip)->Arg(5000)->Arg(50000)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// A keep right after another program (the pipeline, at a job's end) wrote the library: the whole
// file is read and printed again.
void BM_LibraryKeepClipAfterAnotherWriter(benchmark::State& state) {
  const fs::path data = library(static_cast<int>(state.range(0))).data;
  const fs::path file = clips::library_path(data);
  auto when = fs::last_write_time(file) - std::chrono::hours(1);
  for (auto _ : state) {
    state.PauseTiming();
    when += std::chrono::seconds(1);  // another version, not written here
    fs::last_write_time(file, when);
    state.ResumeTiming();
    auto kept = clips::library_keep_clip(data, "local-1700000010250", 3);
    if (!kept) state.SkipWithError(kept.error().c_str());
  }
  counters(state, data);
}
BENCHMARK(BM_LibraryKeepClipAfterAnotherWriter)->Arg(50000)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor of a keep: the same bytes written plainly, in one call to a temporary file, fsync,
// rename over the library, fsync of the folder. The keep rows and this one count the processor
// time of every thread: a keep closes the version it replaced on a worker.
void BM_LibraryWriteOnly(benchmark::State& state) {
  const fs::path data = library(static_cast<int>(state.range(0))).data;
  const fs::path file = clips::library_path(data);
  const fs::path tmp = file.string() + ".floor.tmp";
  const std::string text = base::read_file(file).value();
  for (auto _ : state) {
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(tmp.c_str(), file.c_str()) == 0;
    const int dir = ::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = ok && dir >= 0 && ::fsync(dir) == 0;
    if (dir >= 0) ::close(dir);
    if (!ok) state.SkipWithError("write failed");
  }
  counters(state, data);
}
BENCHMARK(BM_LibraryWriteOnly)->Arg(5000)->Arg(50000)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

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
