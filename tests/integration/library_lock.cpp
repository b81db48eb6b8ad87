// The library lock is one contract for this program and the pipeline: keeps made while the
// stand-in pipeline rewrites library.json over and over are never undone.
#include "base/child.h"
#include "base/json_file.h"
#include "clips/library.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::json;
using namespace zentoria;

namespace {

constexpr int kKeeps = 64;

fs::path temp_dir() {
  char tmpl[] = "/tmp/library-lock-XXXXXX";
  return fs::path(mkdtemp(tmpl));
}

}  // namespace

TEST(LibraryLock, KeepsSurviveThePipelinesRewrites) {
  const fs::path data = temp_dir();
  json clips = json::array();
  for (int i = 1; i <= kKeeps; ++i) clips.push_back({{"index", i}, {"status", "done"}});
  // A large neighbour makes each rewrite slow enough for the two writers to overlap.
  json filler = json::array();
  for (int i = 1; i <= 3000; ++i) filler.push_back({{"index", i}, {"status", "done"}, {"title", std::string(200, 't')}});
  ASSERT_TRUE(clips::library_rewrite(
      data, {{"projects", {{{"id", "p"}, {"status", "done"}, {"clips", clips}}, {{"id", "q"}, {"clips", filler}}}}}));

  // The pipeline's own read-modify-write, as fast as it can, on another project.
  const std::string script =
      "import { Library } from " + json(std::string(ZENTORIA_SOURCE_DIR) + "/dev/runtime/pipeline/library.mjs").dump() +
      ";\nconst lib = new Library(process.argv[1]);\n"
      "for (let i = 0; i < 200; i++) lib.update('q', (p) => ({ ...p, n: i }));\n";
  base::SpawnOptions options{.program = "node", .args = {"--input-type=module", "-e", script, data.string()}};
  options.out = base::Stdio::null;
  options.err = base::Stdio::inherit;
  auto pipeline = base::Child::spawn(options);
  ASSERT_TRUE(pipeline) << pipeline.error();

  // Each keep waits for the pipeline's next rewrite, so every keep falls between two of them.
  auto pipeline_step = [&] {
    auto root = base::read_json_file(clips::library_path(data));
    if (!root) return -2;
    for (const auto& p : (*root)["projects"])
      if (p["id"] == "q") return p.value("n", -1);
    return -1;
  };
  for (int i = 1; i <= kKeeps; ++i) {
    ASSERT_TRUE(clips::library_keep_clip(data, "p", i)) << i;
    const int seen = pipeline_step();
    while (pipeline_step() == seen && !pipeline->try_wait()) std::this_thread::yield();
  }
  EXPECT_TRUE(pipeline->wait().success());

  auto root = base::read_json_file(clips::library_path(data));
  ASSERT_TRUE(root);
  int kept = 0;
  for (const auto& p : (*root)["projects"])
    if (p["id"] == "p")
      for (const auto& c : p["clips"]) kept += c.value("kept", false) ? 1 : 0;
  EXPECT_EQ(kept, kKeeps);
  fs::remove_all(data);
}
