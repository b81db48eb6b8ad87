// A writer killed at any moment of a library rewrite leaves the old or the new library, whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>

#include "base/json_file.h"
#include "clips/library.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace zentoria;

namespace {

// Large enough that a rewrite takes a while, so kills land inside writes too.
json generation(std::int64_t gen) {
  json projects = json::array();
  for (int i = 0; i < 400; ++i)
    projects.push_back({{"id", "local-" + std::to_string(i)},
                        {"status", i % 2 ? "done" : "rendering"},
                        {"title", std::string(64, static_cast<char>('a' + gen % 26))},
                        {"clips", {{{"index", 1}, {"status", "done"}, {"gen", gen}}}}});
  return json{{"gen", gen}, {"schemaVersion", 1}, {"projects", projects}};
}

[[noreturn]] void writer_loop(const fs::path& data_dir, std::int64_t first, int ready_fd) {
  for (std::int64_t gen = first;; ++gen) {
    {
      std::lock_guard lock(clips::library_mutex());
      if (!clips::library_rewrite(data_dir, generation(gen))) _exit(3);
    }
    if (gen == first) {
      char c = 'x';
      if (::write(ready_fd, &c, 1) != 1) _exit(4);
    }
  }
}

class LibraryCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/clips-crash-XXXXXX";
    data = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(data); }
  fs::path data;
};

TEST_F(LibraryCrash, KilledWritersNeverLeaveAPartialLibrary) {
  ASSERT_TRUE(clips::library_rewrite(data, generation(0)));

  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<long> delay_us(0, 3000);
  std::int64_t last = 0;
  constexpr int kRuns = 250;
  for (int run = 1; run <= kRuns; ++run) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const std::int64_t first = static_cast<std::int64_t>(run) * 1000000;
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ready[0]);
      writer_loop(data, first, ready[1]);
    }
    ::close(ready[1]);
    // Half the kills wait for one finished rewrite, half may land before or in the first.
    if (run % 2 == 0) {
      char c;
      ASSERT_EQ(::read(ready[0], &c, 1), 1);
    }
    // A random moment, not a synchronisation: the writer is mid-loop whenever it lands.
    timespec ts{0, delay_us(rng) * 1000};
    ::nanosleep(&ts, nullptr);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed with " << WEXITSTATUS(status);
    ::close(ready[0]);

    auto text = base::read_file(clips::library_path(data));
    ASSERT_TRUE(text) << "run " << run;
    json parsed = json::parse(*text, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << "run " << run << ": library.json is not whole";
    const std::int64_t gen = parsed["gen"].get<std::int64_t>();
    // The previous content, or one this writer completed.
    ASSERT_TRUE(gen == last || (gen >= first && gen < first + 1000000)) << gen;
    ASSERT_EQ(*text, clips::library_text(generation(gen)));
    last = gen;
  }
}

}  // namespace
