// Shared by the link and yt-dlp tests: a temporary HOME with a data folder, application paths
// that point at the yt-dlp stand-in, and helpers to read what a run left behind.
#pragma once

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "core/app_state.h"
#include "app/dispatch.h"
#include "clips/clip_commands.h"

namespace zentoria::test {

namespace fs = std::filesystem;

inline fs::path ytdlp_standin() { return fs::path(ZENTORIA_SOURCE_DIR) / "dev/runtime/yt-dlp/yt-dlp"; }

// Percent-encodes a query value for the stand-in's address.
inline std::string url_encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

inline std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.insert(it->path().filename().string());
  return out;
}

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Orphaned grandchildren come back to this process, so waiting for every child proves that none
// of them is left running (a survivor would hold this call, and the test, up).
inline void reap_every_child() {
  int status = 0;
  while (::waitpid(-1, &status, 0) > 0 || errno == EINTR) {
  }
  EXPECT_EQ(errno, ECHILD);
}

class LinkTest : public ::testing::Test {
 protected:
  fs::path root, home, data;
  core::AppPaths paths;

  void SetUp() override {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::string tmpl = (fs::temp_directory_path() / "zentoria-link-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    home = root / "home";
    data = home / ".local/share/com.zentoria.desktop";
    fs::create_directories(data);
    paths.node = "/usr/bin/node";
    paths.data_dir = data;
    paths.yt_dlp = ytdlp_standin();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Registers a process state on these paths; the caller checks it took.
  std::shared_ptr<core::AppState> register_paths_state() const {
    auto state = std::make_shared<core::AppState>();
    state->paths = core::clone_app_paths(paths);
    core::register_state(state);
    return state;
  }
  static void install_clip_commands() {
    core::CommandBodies bodies;
    clips::add_clip_commands(bodies);
    app::install_command_bodies(std::move(bodies));
  }

  // The arguments the stand-in received on its last run; null when it never ran.
  nlohmann::json last_args() const {
    auto text = slurp(data / "cache/yt-dlp/last-args.json");
    return text.empty() ? nlohmann::json() : nlohmann::json::parse(text, nullptr, false);
  }
};

}  // namespace zentoria::test
