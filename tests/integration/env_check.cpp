/*
 * Checks how ffmpeg's version line is found and turned into a report with warnings. Small shell
 * scripts in a fresh folder play ffmpeg, so each case sets the output, exit status, permissions
 * and run time. The core count is passed in by the test, which keeps the report independent of the
 * machine. The last test searches PATH instead and needs a real ffmpeg for its second half.
 */
#include "app/env_check.h"
#include "base/child.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace zentoria::app;
using namespace zentoria::core;
using namespace zentoria;
using namespace std::chrono_literals;

namespace {

// Long enough for a loaded machine; only the hanging tool gets a short one.
constexpr auto kGenerous = 60s;

struct TempDir {
  fs::path root;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zentoria-env-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(root); }
};

// The permissions come after the stream has closed. A newly created file has no execute bit, so
// the script can't run until this sets it.
void write_tool(const fs::path& path, const std::string& body, fs::perms perms) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, perms);
}

// The scripts call cat and sleep by bare name, so PATH must list the system folders.
base::Env tool_env() {
  base::Env env;
  env.set("PATH", "/usr/bin:/bin");
  return env;
}

AppPaths paths_with_ffmpeg(const std::optional<fs::path>& dir) {
  AppPaths p;
  p.node = "node";
  p.data_dir = "/tmp";
  p.ffmpeg_dir = dir;
  return p;
}

}  // namespace

// The version is the first line of standard output, cut to 120 characters. The exit status doesn't
// matter, not even a kill, but passing the deadline discards a line already printed.
TEST(EnvCheck, FakeFfmpeg) {
  const std::string long_line = "ffmpeg version 7.0 " + std::string(281, 'x');
  ASSERT_EQ(long_line.size(), 300u);
  constexpr auto kExec = fs::perms::owner_all;
  struct Case {
    const char* what;
    std::optional<std::string> script;  // nullopt: no ffmpeg file at all
    std::optional<std::string> version;
    fs::perms perms = kExec;
    std::chrono::milliseconds deadline = kGenerous;
  };
  // In the last row the background sleep inherits the script's output and can hold it open after
  // the shell dies, so the call must not wait for the output to close.
  const Case cases[] = {
      {"gets -version as its only argument", R"(echo "ffmpeg version 6.1 [$#:$1]"; echo "built with gcc")",
       "ffmpeg version 6.1 [1:-version]"},
      {"300-character line", "printf '%s\\n' '" + long_line + "'", long_line.substr(0, 120)},
      {"error status with output", "echo 'ffmpeg version 5.0'; exit 3", "ffmpeg version 5.0"},
      {"killed by a signal after printing", "echo 'ffmpeg version 5.1'; kill -9 $$", "ffmpeg version 5.1"},
      {"no output", "exit 0", std::nullopt},
      {"only standard error", "echo 'libavcodec missing' >&2; exit 1", std::nullopt},
      {"reads standard input", "cat; echo 'ffmpeg version 8.0'", "ffmpeg version 8.0"},
      {"missing", std::nullopt, std::nullopt},
      {"not executable", "echo 'ffmpeg version 6.1'", std::nullopt, fs::perms::owner_read | fs::perms::owner_write},
      {"never ends, killed at the deadline", "echo 'ffmpeg version 9.0'; exec sleep 600", std::nullopt, kExec, 300ms},
      {"never ends behind a child", "sleep 600 & echo 'ffmpeg version 9.0'; wait", std::nullopt, kExec, 300ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.script) write_tool(dir.root / "ffmpeg", *c.script, c.perms);
    EXPECT_EQ(ffmpeg_version(dir.root, tool_env(), c.deadline), c.version);
  }
}

TEST(EnvCheck, ReportFromTheFfmpegFolder) {
  TempDir dir;
  write_tool(dir.root / "ffmpeg", "echo 'ffmpeg version 6.1'", fs::perms::owner_all);
  EXPECT_EQ(to_json(env_check(paths_with_ffmpeg(dir.root), tool_env(), 2, kGenerous)),
            (nlohmann::json{{"cores", 2},
                            {"ffmpeg", "ffmpeg version 6.1"},
                            {"ok", false},
                            {"warnings", {"2 cœurs : le minimum conseillé est 4 (clips ~2× plus lents)."}}}));

  // A folder without ffmpeg is not a reason to take another one from PATH.
  TempDir empty;
  // The real environment may well offer an ffmpeg on PATH, which gives the null its meaning. Eight
  // cores keep the core warning out of the list.
  EXPECT_EQ(to_json(env_check(paths_with_ffmpeg(empty.root), base::Env::current(), 8, kGenerous)),
            (nlohmann::json{{"cores", 8},
                            {"ffmpeg", nullptr},
                            {"ok", false},
                            {"warnings", {"ffmpeg introuvable : réinstallez Zentoria."}}}));
}

TEST(EnvCheck, FfmpegOnPath) {
  base::Env none;
  none.set("PATH", "/nonexistent");
  EXPECT_EQ(ffmpeg_version(std::nullopt, none, kGenerous), std::nullopt);

  const base::Env env = base::Env::current();
  if (!base::find_program("ffmpeg", env)) GTEST_SKIP() << "no ffmpeg on PATH";
  auto version = ffmpeg_version(std::nullopt, env, kGenerous);
  ASSERT_TRUE(version);
  EXPECT_TRUE(version->starts_with("ffmpeg version")) << *version;
  // The cut counts characters, and one takes up to 4 bytes in UTF-8, hence 480 bytes at most.
  EXPECT_LE(version->size(), 120u * 4);
  // Four cores is the advised minimum, so it brings no warning.
  EXPECT_TRUE(env_check(paths_with_ffmpeg(std::nullopt), env, 4, kGenerous).ok);
}
