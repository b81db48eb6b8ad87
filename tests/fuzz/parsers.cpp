// Bounded mutation runs over the parsers of outside bytes, from the seeds in tests/fuzz/seeds/.
// Meant for the sanitizer build, where a memory fault or an overflow stops the run. The generator
// has a fixed seed, so a run can be repeated; ZENTORIA_FUZZ_RUNS and ZENTORIA_FUZZ_SECONDS (per
// parser) make it longer (the fuzz_long target). An input that breaks a parser is kept as a new
// seed beside the others once the fault is mended.
#include <gtest/gtest.h>
#include <simdjson.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <functional>
#include <random>
#include <thread>

#include "base/json_file.h"
#include "clips/job_readers.h"
#include "clips/library.h"
#include "live/live_reader.h"
#include "net/loopback_server.h"
#include "publish/uploads.h"
#include "update/minisign.h"
#include "update/rules.h"
#include "workspace/cloud_settings.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace zentoria;

namespace {

constexpr std::uint64_t kGeneratorSeed = 0x7a656e746f726961;  // "zentoria"

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  if (!value || !*value) return fallback;
  return std::strtoull(value, nullptr, 10);
}

std::vector<std::string> seeds_of(const std::string& target) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(fs::path(ZENTORIA_SOURCE_DIR) / "tests/fuzz/seeds" / target))
    out.push_back(base::read_file(entry.path()).value_or(""));
  std::sort(out.begin(), out.end());  // directory order is not stable
  return out;
}

// One input made from the seeds: byte flips, cuts, repeats, splices and tokens that parsers
// treat specially.
std::string mutate(std::mt19937_64& rng, const std::vector<std::string>& seeds) {
  static const std::string kTokens[] = {"[", "{", "]", "}", "\"", "\\", "\\u", "\r\n", "\n", "\r\n\r\n", ":",
                                        "\xff", "\xc3", "\xe2\x80\xae", "%", "%00", "-", "9999999999999999999999",
                                        "\0", " ", "=", "&", "?", "bytes=", "HTTP/1.1", "\t"};
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
  std::string s = seeds[pick(seeds.size())];
  const int edits = 1 + static_cast<int>(pick(8));
  for (int e = 0; e < edits; ++e) {
    switch (pick(7)) {
      case 0:
        if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1u << pick(8));
        break;
      case 1:
        if (!s.empty()) s[pick(s.size())] = static_cast<char>(rng());
        break;
      case 2: {
        const std::string& t = kTokens[pick(std::size(kTokens))];
        s.insert(pick(s.size() + 1), t.empty() ? std::string(1, '\0') : t);
        break;
      }
      case 3:
        if (!s.empty()) {
          std::size_t at = pick(s.size());
          s.erase(at, 1 + pick(std::min<std::size_t>(64, s.size() - at)));
        }
        break;
      case 4:
        if (!s.empty()) {
          std::size_t at = pick(s.size()), len = 1 + pick(std::min<std::size_t>(32, s.size() - at));
          std::string piece = s.substr(at, len);
          // Now and then a deep run (100,000 brackets took down a reader once).
          std::size_t times = pick(16) == 0 && len <= 2 ? 1 + pick(100000) : 1 + pick(200);
          std::string run;
          for (; times > 0; --times) run += piece;
          s.insert(at, run);
        }
        break;
      case 5: {
        const std::string& other = seeds[pick(seeds.size())];
        std::size_t from = pick(other.size() + 1);
        s = s.substr(0, pick(s.size() + 1)) + other.substr(from);
        break;
      }
      default:
        s.resize(pick(s.size() + 1));
        break;
    }
  }
  if (s.size() > (1u << 20)) s.resize(1u << 20);
  return s;
}

// Writes `bytes` into a pipe from a thread of its own and hands the read end to `read`.
void through_pipe(const std::string& bytes, const std::function<void(base::UniqueFd)>& read) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::thread writer([&] {
    std::string_view rest = bytes;
    while (!rest.empty()) {
      ssize_t n = ::write(fds[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fds[1]);
  });
  read(base::UniqueFd(fds[0]));
  writer.join();
}

struct Target {
  const char* name;
  std::function<void(const std::string&)> run;
};

void run_target(const Target& target) {
  const auto seeds = seeds_of(target.name);
  ASSERT_FALSE(seeds.empty());
  const std::uint64_t runs = env_number("ZENTORIA_FUZZ_RUNS", 100000);
  const auto budget = std::chrono::seconds(env_number("ZENTORIA_FUZZ_SECONDS", 8));
  std::mt19937_64 rng(kGeneratorSeed);
  const auto start = std::chrono::steady_clock::now();
  for (const auto& seed : seeds) target.run(seed);
  std::uint64_t done = 0;
  while (done < runs && std::chrono::steady_clock::now() - start < budget) {
    target.run(mutate(rng, seeds));
    ++done;
  }
  ::testing::Test::RecordProperty("runs", static_cast<int>(done));
}

TEST(Fuzz, LoopbackHead) {
  run_target({"head", [](const std::string& input) {
                auto head = net::parse_request_head(input);
                if (!head) return;
                (void)net::find_header(head->headers, "host");
                (void)net::parse_form(net::target_query(head->target));
                (void)net::form_value(net::target_query(head->target), "code");
                (void)net::form_decode(net::target_path(head->target));
              }});
}

TEST(Fuzz, PipelineLines) {
  run_target({"pipeline", [](const std::string& input) {
                through_pipe(input, [](base::UniqueFd fd) {
                  clips::LineReader reader(fd.get(), 4096);
                  while (auto line = reader.next_any()) {
                    json value = line->cut ? json(json::value_t::discarded) : base::parse_untrusted_json(line->text);
                    if (!value.is_discarded()) (void)value.dump(-1, ' ', false, json::error_handler_t::replace);
                  }
                });
              }});
}

TEST(Fuzz, WatcherLines) {
  run_target({"watcher", [](const std::string& input) {
                auto shared = std::make_shared<live::LiveShared>();
                shared->data_dir = "/nonexistent";
                shared->services.emit = [](const json& v) {
                  (void)v.dump(-1, ' ', false, json::error_handler_t::replace);
                };
                shared->services.submit_report = [](const fs::path&, const clips::Incident&) {};
                shared->services.submit_stats_report = [](const fs::path&, const std::string&, const json& s,
                                                          const json&) { (void)s.dump(); };
                through_pipe(input, [&](base::UniqueFd fd) {
                  std::promise<bool> ready;
                  live::live_reader(std::move(ready), shared, std::move(fd));
                });
              }});
}

TEST(Fuzz, Minisign) {
  run_target({"minisign", [](const std::string& input) {
                auto key = update::parse_public_key(input);
                auto sig = update::parse_signature(input);
                if (key && sig) (void)update::verify_signature(*key, *sig, {}, "zentoria-desktop 0.6.0 deb");
              }});
}

TEST(Fuzz, LibraryFile) {
  const fs::path data = fs::temp_directory_path() / ("fuzz-library-" + std::to_string(::getpid()));
  fs::create_directories(clips::projects_dir(data));
  run_target({"library", [&](const std::string& input) {
                {
                  std::ofstream out(clips::library_path(data), std::ios::binary | std::ios::trunc);
                  out << input;
                }
                // Every other file dated back, as a settled version: its list is kept, and the
                // next file's list takes from it the projects it still holds as they were.
                static std::uint64_t files = 0;
                if (++files % 2 == 0)
                  fs::last_write_time(clips::library_path(data),
                                      fs::file_time_type::clock::now() - std::chrono::hours(1) + std::chrono::seconds(files));
                {
                  std::lock_guard lock(clips::library_mutex());
                  (void)clips::load_library_projects(data);
                  // The page parses the list as it comes: whatever the file holds, it is JSON.
                  const std::string listed = clips::library_list_text(data);
                  if (!json::parse(listed, nullptr, false).is_array()) {
                    ADD_FAILURE() << "list not an array for " << input;
                    return;
                  }
                  // Nothing is listed from a file that is not JSON, broken wherever it is.
                  simdjson::dom::parser dom;
                  if (dom.parse(simdjson::padded_string(input)).error() && listed != "[]") {
                    ADD_FAILURE() << "list made of a file that is not JSON: " << input;
                    return;
                  }
                  // And what is listed is the file's projects, each as it stands there but for the
                  // members the list adds.
                  const json list = json::parse(listed);
                  const json file = json::parse(input, nullptr, false);
                  if (!list.empty() && file.is_object() && file.contains("projects")) {
                    std::vector<json> left;
                    const auto bare = [](json p) {
                      if (p.is_object()) {
                        p.erase("transcribed");
                        p.erase("missingClips");
                      }
                      return p;
                    };
                    for (const auto& p : file["projects"]) left.push_back(bare(p));
                    for (const auto& p : list) {
                      auto found = std::find(left.begin(), left.end(), bare(p));
                      if (found == left.end()) {
                        ADD_FAILURE() << "listed " << p.dump() << " not in " << input;
                        return;
                      }
                      left.erase(found);
                    }
                    if (!left.empty()) ADD_FAILURE() << "projects left out of the list for " << input;
                  }
                }
                // Keeps of whatever it holds: the first reprints it, the next ones change it where
                // it stands, after a list or not; the file stays JSON.
                bool kept = false;
                for (int i = 0; i < 3; ++i) {
                  const bool this_one = clips::library_keep_clip(data, "p1", 1 + i % 2).has_value();
                  if (this_one && i == 0) (void)clips::library_list_text(data);
                  kept = kept || this_one;
                }
                auto after = base::read_file(clips::library_path(data));
                if (kept && (!after || !json::parse(*after, nullptr, false).is_object()))
                  ADD_FAILURE() << "kept library not JSON for " << input;
              }});
  fs::remove_all(data);
}

TEST(Fuzz, ServiceAnswers) {
  run_target({"service", [](const std::string& input) {
                json value = base::parse_untrusted_json(input);
                (void)update::read_manifest(input, "0.5.0", "deb");
                (void)workspace::cloud_error_code(value.is_discarded() ? std::nullopt : std::optional<json>(value));
                if (value.is_object() && value.contains("data")) (void)publish::tiktok_layout(value["data"], 12'000'000);
                (void)publish::parse_range_end(input);
                if (!value.is_discarded()) (void)value.dump(-1, ' ', false, json::error_handler_t::replace);
              }});
}

}  // namespace
