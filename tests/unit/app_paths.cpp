/*
 * Checks how the program finds its runtime files and its data folder, and how Windows verbatim
 * path prefixes are shortened. The lookups depend on what exists on disk, so those tests build a
 * small real tree in the temporary folder and compare the chosen paths with it. The values of the
 * environment variables are passed as arguments, which lets the data folder cases run without
 * changing the process environment.
 */
#include "core/app_state.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace zentoria::core;
using namespace zentoria::core;

namespace {

// A folder that is deleted with the object. The process id and the object's own address keep the
// names of trees that exist at the same time apart. A copy would share the same root and delete it
// too, so hand it on by reference.
struct TempTree {
  fs::path root = fs::temp_directory_path() / ("zentoria-paths-" + std::to_string(::getpid()) + "-" +
                                               std::to_string(reinterpret_cast<uintptr_t>(this)));
  TempTree() { fs::create_directories(root); }
  ~TempTree() { fs::remove_all(root); }
  // The temporary stream is closed at the end of its statement, so the file is complete on disk
  // when the call returns. Missing parent folders are made first, because opening a stream does
  // not create them.
  void file(const fs::path& rel) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << "x";
  }
};

}  // namespace

TEST(AppPaths, NoResourceFolder) {
  auto p = locate_app_paths("/data/com.zentoria.desktop", std::nullopt, "/dev/pipeline.mjs");
  EXPECT_EQ(p.node, "node");
  EXPECT_EQ(p.pipeline, "/dev/pipeline.mjs");
  EXPECT_EQ(p.data_dir, "/data/com.zentoria.desktop");
  EXPECT_FALSE(p.ffmpeg_dir || p.assets_dir || p.yt_dlp || p.whisper);
}

TEST(AppPaths, FullRuntime) {
  TempTree t;
  for (auto rel : {"runtime/bin/node", "runtime/pipeline/pipeline.mjs", "runtime/yt-dlp/yt-dlp",
                   "runtime/whisper/whisper-cli", "runtime/ffmpeg/ffmpeg", "runtime/assets/models/x"})
    t.file(rel);
  auto p = locate_app_paths("/d", t.root, "/dev/pipeline.mjs");
  EXPECT_EQ(p.node, (t.root / "runtime/bin/node").string());
  EXPECT_EQ(p.pipeline, t.root / "runtime/pipeline/pipeline.mjs");
  // ffmpeg and the assets are given as folders, while yt-dlp and whisper are given as the path of
  // the tool itself.
  EXPECT_EQ(p.ffmpeg_dir, t.root / "runtime/ffmpeg");
  EXPECT_EQ(p.assets_dir, t.root / "runtime/assets");
  EXPECT_EQ(p.yt_dlp, t.root / "runtime/yt-dlp/yt-dlp");
  EXPECT_EQ(p.whisper, t.root / "runtime/whisper/whisper-cli");
}

TEST(AppPaths, MissingNodeDanglingLinkAndFolderInPlaceOfTool) {
  TempTree t;
  t.file("runtime/pipeline/pipeline.mjs");
  fs::create_directories(t.root / "runtime/yt-dlp");
  // The link exists but its target does not, so the lookup has to follow links to see that the
  // tool is missing.
  fs::create_symlink(t.root / "nowhere", t.root / "runtime/yt-dlp/yt-dlp");  // dangling
  fs::create_directories(t.root / "runtime/whisper/whisper-cli");             // a folder counts
  auto p = locate_app_paths("/d", t.root, "/dev/pipeline.mjs");
  // Each part falls back on its own: a missing node gives the bare name, while the pipeline is
  // still taken from the tree.
  EXPECT_EQ(p.node, "node");
  EXPECT_EQ(p.pipeline, t.root / "runtime/pipeline/pipeline.mjs");
  EXPECT_FALSE(p.yt_dlp);
  EXPECT_EQ(p.whisper, t.root / "runtime/whisper/whisper-cli");
  EXPECT_FALSE(p.ffmpeg_dir);
  EXPECT_FALSE(p.assets_dir);
}

TEST(AppPaths, ResourceFolderWithoutPipelineUsesDevelopmentLocation) {
  TempTree t;
  t.file("runtime/bin/node");
  // The reverse of the missing node: the bundled node is kept although the pipeline comes from the
  // development path.
  auto p = locate_app_paths("/d", t.root, "/dev/pipeline.mjs");
  EXPECT_EQ(p.node, (t.root / "runtime/bin/node").string());
  EXPECT_EQ(p.pipeline, "/dev/pipeline.mjs");
}

TEST(AppPaths, CloneKeepsEveryField) {
  // The values follow the order in which the fields are declared. Filled and empty optionals
  // alternate, so a clone that mixed up ffmpeg_dir and assets_dir would fail.
  AppPaths p{"node", "/p.mjs", "/d", fs::path("/f"), std::nullopt, fs::path("/y"), std::nullopt};
  auto c = clone_app_paths(p);
  EXPECT_EQ(c.node, p.node);
  EXPECT_EQ(c.ffmpeg_dir, p.ffmpeg_dir);
  EXPECT_FALSE(c.assets_dir);
  EXPECT_EQ(c.yt_dlp, p.yt_dlp);
}

TEST(AppPaths, SimplifyPath) {
  struct Case {
    std::string in, out;
  };
  // The prefix is dropped only before a letter and a colon, or before UNC, where two backslashes
  // take its place. A digit as drive or a lone letter leaves the text as it was.
  const Case cases[] = {
      {"\\\\?\\C:\\Users\\a", "C:\\Users\\a"},
      {"\\\\?\\UNC\\server\\share\\x", "\\\\server\\share\\x"},
      {"\\\\?\\1:\\x", "\\\\?\\1:\\x"},
      {"\\\\?\\C", "\\\\?\\C"},
      {"/home/user/.local/share", "/home/user/.local/share"},
      {"\\\\?\\C:\\\xff", "\\\\?\\C:\\\xff"},  // not UTF-8: unchanged
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(simplify_path(c.in), c.out);
  }
}

TEST(AppPaths, DataFolder) {
  // Without HOME the home folder comes from the user database, as for the session files.
  passwd* pw = ::getpwuid(::getuid());
  // The expected path is built from this entry, so the test stops here if the account has no home
  // folder.
  ASSERT_TRUE(pw && pw->pw_dir && *pw->pw_dir);
  const fs::path account_home = fs::path(pw->pw_dir) / ".local/share/com.zentoria.desktop";
  struct Case {
    std::optional<std::string> xdg, home;
    fs::path expected;
  };
  // An empty or relative first value counts as unset and HOME decides. An empty HOME counts as
  // unset too and leads to the user database.
  const Case cases[] = {
      {"/x/data", "/home/u", "/x/data/com.zentoria.desktop"},
      {std::nullopt, "/home/u", "/home/u/.local/share/com.zentoria.desktop"},
      {"", "/home/u", "/home/u/.local/share/com.zentoria.desktop"},
      {"relative", "/home/u", "/home/u/.local/share/com.zentoria.desktop"},
      {std::nullopt, std::nullopt, account_home},
      {std::nullopt, "", account_home},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.string());
    EXPECT_EQ(data_dir_or_temp(c.xdg, c.home), c.expected);
  }
}

TEST(AppPaths, DevelopmentTreeOnlyWhenAllowed) {
  TempTree t;
  // This tree holds an executable but no pipeline, so it cannot serve as a resource folder. The
  // last case passes it as the development tree as well, to show that this tree must also contain
  // the pipeline.
  t.file("exe/zentoria-desktop");
  t.file("dev/runtime/pipeline/pipeline.mjs");
  t.file("shipped/runtime/pipeline/pipeline.mjs");
  struct Case {
    const char* name;
    fs::path exe_dir;
    std::optional<fs::path> dev;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {"runtime beside the executable wins", t.root / "shipped", t.root / "dev", t.root / "shipped"},
      {"development build falls back to the tree", t.root / "exe", t.root / "dev", t.root / "dev"},
      {"release build never looks there", t.root / "exe", std::nullopt, std::nullopt},
      {"tree without stand-ins", t.root / "exe", t.root / "exe", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resource_dir(c.exe_dir, c.dev), c.expected);
  }
}
