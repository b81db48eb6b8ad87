/*
 * Checks the set of media files that may be used, which keeps one resolved path per file. Most of
 * these tests add to ALLOWED_MEDIA, which is shared by the whole process and not emptied here, so
 * they compare its size with the one read at the start.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "clips/allowed_media.h"

namespace fs = std::filesystem;
using namespace zentoria;

namespace {

// A temporary folder holding one file and a link to it.
class AllowedMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/clips-allowed-XXXXXX";
    // Resolved first, because the set stores resolved paths and a temporary folder reached through
    // a link would not compare equal.
    dir = fs::canonical(mkdtemp(tmpl));
    file = dir / "source.mp4";
    std::ofstream(file) << "v";
    fs::create_symlink(file, dir / "link.mp4");
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir, file;
};

}  // namespace

TEST_F(AllowedMediaTest, EmptyUntilTheFirstAddition) {
  clips::AllowedMedia fresh;
  EXPECT_FALSE(fresh.holds(file));
  EXPECT_EQ(fresh.size(), 0u);
}

TEST_F(AllowedMediaTest, OneEntryPerFileWhateverTheRoad) {
  const std::size_t before = clips::ALLOWED_MEDIA.size();
  clips::allow_media_file(file);
  clips::allow_media_file(file);
  clips::allow_media_file(dir / "link.mp4");
  clips::allow_media_file(dir / "." / ".." / dir.filename() / "source.mp4");
  EXPECT_EQ(clips::ALLOWED_MEDIA.size(), before + 1);
  EXPECT_TRUE(clips::ALLOWED_MEDIA.holds(file));
  // The lookup does not follow links: adding through the link stored its target, and only that
  // path is held.
  EXPECT_FALSE(clips::ALLOWED_MEDIA.holds(dir / "link.mp4"));
}

TEST_F(AllowedMediaTest, AFileAllowedBeforeItExistsIsNotAdded) {
  const fs::path later = dir / "later.mp4";
  const std::size_t before = clips::ALLOWED_MEDIA.size();
  clips::allow_media_file(later);
  EXPECT_EQ(clips::ALLOWED_MEDIA.size(), before);
  std::ofstream(later) << "v";
  // The earlier call left nothing pending, so the file has to be allowed again once it exists.
  EXPECT_FALSE(clips::ALLOWED_MEDIA.holds(later));
  clips::allow_media_file(later);
  EXPECT_TRUE(clips::ALLOWED_MEDIA.holds(later));
}
