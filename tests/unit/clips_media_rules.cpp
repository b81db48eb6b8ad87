/*
 * Checks the small rules behind serving media over HTTP: reading a byte range, choosing a content
 * type, keeping a path inside a folder, comparing tokens and holding a text that is set once. They
 * are plain functions and one small class, tested without a running server or files on disk.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <regex>
#include <string>

#include "clips/media_server.h"

using namespace zentoria;
using clips::ByteRange;

TEST(MediaRange, ReadsTheFirstRange) {
  struct Case {
    const char* value;
    std::uint64_t length;
    std::optional<ByteRange> want;
  };
  // Both ends are inclusive and the end is clamped to the last byte: 500-2000 of 1000 gives 500 to
  // 999. A suffix counts from the end, so -100 gives 900 to 999, and one longer than the file
  // gives all of it. Only the first range is read, so junk after the comma is harmless but junk
  // before it is not. 18446744073709551615 is the largest 64-bit value and is still clamped as an
  // end; one more does not parse and refuses the range.
  const Case cases[] = {
      {"bytes=0-", 1000, ByteRange{0, 999}},
      {"bytes=500-2000", 1000, ByteRange{500, 999}},
      {"bytes=-100", 1000, ByteRange{900, 999}},
      {"bytes=-5000", 1000, ByteRange{0, 999}},
      {"bytes=-1000", 1000, ByteRange{0, 999}},
      {"bytes=999-", 1000, ByteRange{999, 999}},
      {"bytes=1000-", 1000, std::nullopt},
      {"bytes=-0", 1000, std::nullopt},
      {"bytes=5-2", 1000, std::nullopt},
      {"Bytes=0-1", 1000, std::nullopt},
      {"  bytes=0-1 \t", 1000, ByteRange{0, 1}},
      {"bytes= 0-1 ", 1000, ByteRange{0, 1}},
      {"bytes=0-1,5-9", 1000, ByteRange{0, 1}},
      {"bytes=0-1, junk", 1000, ByteRange{0, 1}},
      {"bytes=junk,0-1", 1000, std::nullopt},
      {"bytes=+0-+1", 1000, ByteRange{0, 1}},
      {"bytes=++0-1", 1000, std::nullopt},
      {"bytes=+-1", 1000, std::nullopt},
      {"bytes=0 - 1", 1000, std::nullopt},
      {"bytes=0", 1000, std::nullopt},
      {"bytes=-", 1000, std::nullopt},
      {"bytes=", 1000, std::nullopt},
      {"bytes", 1000, std::nullopt},
      {"bytes=0x10-", 1000, std::nullopt},
      {"bytes=1-2-3", 1000, std::nullopt},
      {"bytes=18446744073709551615-", 1000, std::nullopt},
      {"bytes=0-18446744073709551615", 1000, ByteRange{0, 999}},
      {"bytes=0-18446744073709551616", 1000, std::nullopt},
      {"bytes=-18446744073709551616", 1000, std::nullopt},
      {"bytes=0-", 0, std::nullopt},
      {"bytes=-5", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.value) + " of " + std::to_string(c.length));
    auto got = clips::parse_media_range(c.value, c.length);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->start, c.want->start);
      EXPECT_EQ(got->end, c.want->end);
    }
  }
}

TEST(MediaContentType, ByExtension) {
  struct Case {
    const char* file;
    const char* type;
  };
  // Only the last extension of the file name counts, in either case; a dot in a folder name or at
  // the start of the name does not make one. The "\xff" literal is split so that the "4" is not
  // read as part of the hex escape.
  const Case cases[] = {
      {"/p/a.webm", "video/webm"},
      {"/p/a.mp4", "video/mp4"},
      {"/p/a.MP4", "video/mp4"},
      {"/p/a.M4v", "video/mp4"},
      {"/p/a.mov", "video/quicktime"},
      {"/p/a.mkv", "video/x-matroska"},
      {"/p/a.m4a", "audio/mp4"},
      {"/p/a.mp3", "audio/mpeg"},
      {"/p/a.wav", "audio/wav"},
      {"/p/clip.tar.mp4", "video/mp4"},
      {"/p/a.mp4.txt", "application/octet-stream"},
      {"/p/.mp4", "application/octet-stream"},
      {"/p/mp4", "application/octet-stream"},
      {"/p/a.", "application/octet-stream"},
      {"/p.mp4/a", "application/octet-stream"},
      {"/p/a.m\xff" "4", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(clips::media_content_type(c.file), c.type);
  }
}

TEST(MediaContainment, ComparesWholeComponents) {
  struct Case {
    const char* path;
    const char* root;
    bool inside;
  };
  // A shared text prefix is not enough: "projects-old" starts with "projects" but is another
  // component. The root contains itself, and an empty or relative root contains nothing.
  const Case cases[] = {
      {"/d/projects/p1/a.mp4", "/d/projects", true},
      {"/d/projects/p1/a.mp4", "/d/projects/", true},
      {"/d/projects", "/d/projects", true},
      {"/d/projects-old/a.mp4", "/d/projects", false},
      {"/d/projectsa.mp4", "/d/projects", false},
      {"/d/a.mp4", "/d/projects", false},
      {"/", "/d/projects", false},
      {"/d/projects/a.mp4", "", false},
      {"/d/projects/a.mp4", "d/projects", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " in " + c.root);
    EXPECT_EQ(clips::path_inside(c.path, c.root), c.inside);
  }
}

TEST(MediaToken, FreshHexAndExactComparison) {
  const std::string a = clips::new_media_token(), b = clips::new_media_token();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{32}"))) << a;
  EXPECT_NE(a, b);

  struct Case {
    std::string given;
    bool same;
  };
  // The last row changes only the final character, to one sure to differ, so a comparison that
  // stopped early would be caught.
  const Case cases[] = {
      {a, true},
      {a + "/", false},
      {a.substr(0, 31), false},
      {"", false},
      {std::string(a).replace(31, 1, a[31] == '0' ? "1" : "0"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(clips::same_token(c.given, a), c.same);
  }
  std::string upper = "ABCDEF0123456789ABCDEF0123456789";
  EXPECT_FALSE(clips::same_token(upper, "abcdef0123456789abcdef0123456789"));
  // Two empty texts do not match, unlike in a plain string comparison, so an empty token opens
  // nothing.
  EXPECT_FALSE(clips::same_token("", ""));
}

// The first value stays: a later set returns false and changes nothing, so the caller can tell
// whether its text was taken.
TEST(MediaBaseText, SetOnce) {
  clips::OnceText text;
  EXPECT_FALSE(text.get());
  EXPECT_TRUE(text.set("http://127.0.0.1:1/a"));
  EXPECT_FALSE(text.set("http://127.0.0.1:2/b"));
  EXPECT_EQ(text.get(), "http://127.0.0.1:1/a");
}
