// The publishable-clip check over real files: links, `..`, sibling folders and sparse files at
// the size limit.
#include "workspace/publishable_clip.h"

#include "gateway_standin.h"
#include "publish_fixture.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace zentoria;
using nlohmann::json;
namespace fs = std::filesystem;

// Each clip record varies one condition, or two when the order of checks matters. Clip 11 is both
// over the size limit and 900 s long, and the size message wins.
TEST(PublishableClip, Table) {
  test::TempDir tmp;
  const fs::path data = tmp / "Zentoria";
  const fs::path media = data / "projects" / "p1";
  test::make_sized_file(media / "clip.mp4", 1000);
  test::make_sized_file(media / "max.mp4", workspace::kMaxPublishBytes);
  // One byte past the limit. Together with max.mp4 this pins the bound as inclusive.
  test::make_sized_file(media / "over.mp4", workspace::kMaxPublishBytes + 1);
  // This sibling's path begins with the same text as the data folder's, so comparing plain string
  // prefixes would take it for an inside file.
  test::make_sized_file(tmp / "Zentoria-old" / "clip.mp4", 10);
  test::make_sized_file(tmp / "outside.mp4", 10);
  // The link sits inside the data folder while its target does not; clip 3 expects a refusal, so
  // the target's place counts.
  fs::create_symlink(tmp / "outside.mp4", media / "link.mp4");

  // The defaults run from 10 to 40, which gives the 30 s that Case expects unless a row says
  // otherwise.
  auto clip = [](int index, json output, double start = 10, double end = 40, json status = "done") {
    return json{{"index", index}, {"status", status}, {"output", output}, {"startSec", start}, {"endSec", end}};
  };
  const std::string d = data.string();
  // Clip 4's dots stay inside the folder, while clip 13 climbs from p1 past projects and Zentoria
  // to the real outside.mp4. Index 14.0 is a float and is not matched. Clip 15 has no times and
  // lasts 0; clip 10 runs backwards, 20 - 50 = -30, and is also held at 0. Clip 8 lasts 610 - 10 =
  // 600 s and passes; clip 9 at 600.5 does not. Clip 16 names a folder, not a file.
  json projects = json::array({
      {{"id", "p1"},
       {"clips", json::array({
                     clip(0, d + "/projects/p1/clip.mp4"),
                     clip(1, d + "/projects/p1/clip.mp4", 10, 40, "rendering"),
                     clip(2, d + "/projects/p1/missing.mp4"),
                     clip(3, d + "/projects/p1/link.mp4"),
                     clip(4, d + "/projects/p1/../p1/./clip.mp4"),
                     clip(5, (tmp / "Zentoria-old" / "clip.mp4").string()),
                     clip(6, d + "/projects/p1/max.mp4"),
                     clip(7, d + "/projects/p1/over.mp4"),
                     clip(8, d + "/projects/p1/clip.mp4", 10, 610),
                     clip(9, d + "/projects/p1/clip.mp4", 10, 610.5),
                     clip(10, d + "/projects/p1/clip.mp4", 50, 20),
                     clip(11, d + "/projects/p1/over.mp4", 0, 900),
                     clip(12, nullptr),
                     clip(13, d + "/projects/p1/../../../outside.mp4"),
                     {{"index", 14.0}, {"status", "done"}, {"output", d + "/projects/p1/clip.mp4"}},
                     {{"index", 15}, {"status", "done"}, {"kept", true}, {"output", d + "/projects/p1/clip.mp4"}},
                     clip(16, d + "/projects/p1"),
                 })}},
      {{"id", "p1"}, {"clips", json::array({clip(20, d + "/projects/p1/clip.mp4")})}},
  });

  const std::string outside = "fichier du clip hors des dossiers de Zentoria";
  struct Case {
    std::string project;
    std::uint32_t index;
    std::string error;  // empty: publishable
    double duration = 30;
  } cases[] = {
      {"p1", 0, ""},
      {"p2", 0, "projet introuvable"},
      {"p1", 99, "clip introuvable"},
      {"p1", 20, "clip introuvable"},  // only the first project of an id is looked at
      {"p1", 1, "ce clip n'est pas terminé"},
      {"p1", 2, "fichier du clip introuvable sur le disque"},
      {"p1", 3, outside},
      {"p1", 4, ""},
      {"p1", 5, outside},
      {"p1", 6, ""},
      {"p1", 7, "clip trop lourd pour la publication (500 Mo maximum)"},
      {"p1", 8, "", 600},
      {"p1", 9, "clip trop long pour la publication (10 min maximum)"},
      {"p1", 10, "", 0},
      {"p1", 11, "clip trop lourd pour la publication (500 Mo maximum)"},
      {"p1", 12, "fichier du clip absent"},
      {"p1", 13, outside},
      {"p1", 14, "clip introuvable"},
      {"p1", 15, "", 0},
      {"p1", 16, "fichier du clip introuvable sur le disque"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.project + "/" + std::to_string(c.index));
    auto result = workspace::publishable_clip(projects, data, c.project, c.index);
    if (!c.error.empty()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
      continue;
    }
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->duration_sec, c.duration);
    EXPECT_TRUE(result->path.is_absolute());
    // The path handed out must already be resolved, so clip 4 comes back without its dot segments.
    EXPECT_EQ(result->path, fs::canonical(result->path));
    EXPECT_EQ(result->path.string().find(".."), std::string::npos);
  }
  auto max = workspace::publishable_clip(projects, data, "p1", 6);
  ASSERT_TRUE(max);
  EXPECT_EQ(max->size, workspace::kMaxPublishBytes);

  EXPECT_EQ(workspace::publishable_clip(json::array(), data, "p1", 0).error(), "projet introuvable");
  // The record and its file are both good here; the data folder passed in does not exist, and the
  // error names that folder.
  EXPECT_EQ(workspace::publishable_clip(projects, tmp / "absent", "p1", 0).error(), "dossier de Zentoria introuvable");
}
