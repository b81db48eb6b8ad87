/*
 * Checks the rules applied around publishing a clip: which ids and post links are accepted, how
 * progress is written as JSON, how text is cut, how a file is split into chunks and how its bytes
 * are read. Most tests run a table of inputs through one function, with SCOPED_TRACE naming the
 * row that fails. Only the clip range test touches the disk, and it removes its own file.
 */
#include "publish/account_data.h"
#include "publish/publication.h"
#include "publish/uploads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

using namespace zentoria;
using nlohmann::json;

TEST(PublicationId, Rule) {
  // The rows bound the rule: 1 to 64 characters, with ASCII letters, digits, underscore and hyphen
  // accepted. Dots, slashes, spaces, question marks and accented letters are refused.
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {
      {std::string(64, 'a'), true}, {std::string(65, 'a'), false}, {"", false},     {"post 1", false},
      {"post.1", false},            {"post/1", false},             {"pöst", false}, {"Post_1-x", true},
      {"a?b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(publish::valid_publication_id(c.id), c.ok);
  }
}

TEST(PublishProgressJson, KeyOrderAndNulls) {
  publish::PublishProgress r;
  r.projectId = "p1";
  r.clipIndex = 3;
  r.postId = "post_1";
  r.platform = "tiktok";
  r.state = "uploading";
  // Comparing the dumped text also fixes the key order, which a comparison of JSON values would
  // not. An unset accountId stays an empty string, while the unset optional fields become null.
  EXPECT_EQ(publish::progress_json(r).dump(),
            R"({"projectId":"p1","clipIndex":3,"postId":"post_1","platform":"tiktok","accountId":"",)"
            R"("state":"uploading","ratio":0.0,"url":null,"error":null,"tiktokPrivacy":null,"tiktokFallback":null})");
  // JSON has no form for NaN or infinity. The value itself must already be null, before any dump.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    r.ratio = bad;
    EXPECT_TRUE(publish::progress_json(r)["ratio"].is_null());
  }
  r.ratio = 0.5;
  r.url = "https://www.tiktok.com/@c/video/1";
  r.tiktokFallback = "inbox";
  auto j = publish::progress_json(r);
  EXPECT_EQ(j["ratio"], 0.5);
  EXPECT_EQ(j["url"], "https://www.tiktok.com/@c/video/1");
  EXPECT_EQ(j["tiktokFallback"], "inbox");
  EXPECT_TRUE(j["error"].is_null());
}

TEST(PublishText, CutByCodePoints) {
  // "é" is two bytes and "😀" four: each counts as one character.
  const std::string emoji = "\xF0\x9F\x98\x80";
  std::string long_text;
  for (int i = 0; i < 2300; ++i) long_text += i % 2 ? emoji : "é";
  // Even positions hold the two-byte letter and odd ones the four-byte emoji, so the 2200th
  // character, at index 2199, is an emoji. The cut is 6600 bytes long.
  auto cut = publish::first_code_points(long_text, 2200);
  std::size_t chars = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx; counting the others counts the characters.
  for (unsigned char c : cut) chars += (c & 0xC0) != 0x80;
  EXPECT_EQ(chars, 2200u);
  EXPECT_EQ(cut, long_text.substr(0, cut.size()));
  EXPECT_TRUE(cut.ends_with(emoji));
  EXPECT_EQ(publish::first_code_points("abc", 100), "abc");
  EXPECT_EQ(publish::first_code_points("", 2200), "");
}

TEST(TiktokLayout, ServiceAndFallback) {
  // The service's layout is used only if both values are positive JSON integers; 5000000.0 and 5e6
  // are floats and fall back. The fallback is one chunk up to 67108864 bytes, then chunks of
  // 10485760 with the count rounded down: 67108865 gives 6, not 7. A given layout is refused if
  // its last chunk starts at or past the end: 3 chunks of 6000000 put the last at 12000000. With a
  // chunk size of 2^63, the third start would wrap to 0 in 64 bits, so the check must not
  // overflow.
  struct Case {
    const char* upload;
    std::uint64_t size;
    std::uint64_t chunk_size, chunk_count;  // 0, 0: refused
  } cases[] = {
      {R"({"chunkSize":5000000,"chunkCount":3})", 12'000'000, 5'000'000, 3},
      {R"({})", 67'108'864, 67'108'864, 1},
      {R"({})", 67'108'865, 10'485'760, 6},
      {R"({"chunkSize":5000000})", 1000, 1000, 1},
      {R"({"chunkSize":5000000.0,"chunkCount":3})", 12'000'000, 12'000'000, 1},
      {R"({"chunkSize":5e6,"chunkCount":3})", 12'000'000, 12'000'000, 1},
      {R"({"chunkSize":-5,"chunkCount":3})", 12'000'000, 12'000'000, 1},
      {R"({"chunkSize":0,"chunkCount":3})", 12'000'000, 12'000'000, 1},
      {R"({"chunkSize":"5000000","chunkCount":3})", 12'000'000, 12'000'000, 1},
      // Layouts whose chunks would start at or past the end of the file, or wrap around.
      {R"({"chunkSize":5000000,"chunkCount":4})", 12'000'000, 0, 0},
      {R"({"chunkSize":6000000,"chunkCount":3})", 12'000'000, 0, 0},
      {R"({"chunkSize":12000001,"chunkCount":1})", 12'000'000, 12'000'001, 1},
      {R"({"chunkSize":64000000,"chunkCount":1})", 1000, 64'000'000, 1},
      {R"({"chunkSize":12000000,"chunkCount":2})", 12'000'000, 0, 0},
      {R"({"chunkSize":9223372036854775808,"chunkCount":3})", 12'000'000, 0, 0},
      {R"({"chunkSize":4,"chunkCount":9223372036854775807})", 12'000'000, 0, 0},
      {R"({"chunkSize":12000000,"chunkCount":1})", 12'000'000, 12'000'000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.upload) + " / " + std::to_string(c.size));
    auto layout = publish::tiktok_layout(json::parse(c.upload), c.size);
    if (c.chunk_count == 0) {
      ASSERT_FALSE(layout);
      EXPECT_EQ(layout.error(), "découpage TikTok refusé");
    } else {
      ASSERT_TRUE(layout) << layout.error();
      EXPECT_EQ(layout->chunk_size, c.chunk_size);
      EXPECT_EQ(layout->chunk_count, c.chunk_count);
    }
  }
}

TEST(RangeHeader, HeldBytes) {
  // The header names the last byte held, so the count is one more: 8388607 gives 8388608. Text
  // that is not a number gives 0, as does 18446744073709551615, where adding one would overflow.
  struct Case {
    std::optional<std::string> header;
    std::uint64_t held;
  } cases[] = {
      {std::nullopt, 0},
      {"bytes=0-8388607", 8'388'608},
      {"bytes=0- 41 ", 42},
      {"bytes=0-+41", 42},
      {"bytes=0-", 0},
      {"bytes=0-+", 0},
      {"bytes=0--5", 6},  // only the text after the last dash counts
      {"bytes=0-4x", 0},
      {"nothing", 0},
      {"bytes=0-18446744073709551614", 18446744073709551615ull},
      {"bytes=0-18446744073709551615", 0},
      {"bytes=0-99999999999999999999", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header.value_or("(none)"));
    EXPECT_EQ(publish::parse_range_end(c.header), c.held);
  }
}

TEST(ClipRange, ReadsExactlyOrExplains) {
  // The process id keeps test processes running side by side from sharing the file.
  auto path = std::filesystem::temp_directory_path() / ("clip-range-" + std::to_string(::getpid()));
  std::ofstream(path) << "0123456789";
  auto part = publish::read_clip_range(path, 3, 4);
  ASSERT_TRUE(part) << part.error();
  EXPECT_EQ(*part, "3456");
  // Only two of the four bytes asked for exist after offset 8, and that must be an error, not a
  // shorter string.
  auto short_read = publish::read_clip_range(path, 8, 4);
  ASSERT_FALSE(short_read);
  EXPECT_TRUE(short_read.error().starts_with("lecture du clip impossible : ")) << short_read.error();
  std::filesystem::remove(path);
  auto missing = publish::read_clip_range(path, 0, 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "lecture du clip impossible : No such file or directory");
}

TEST(OpenPost, Prefixes) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://www.tiktok.com/@camille/video/1", true},
      {"https://www.youtube.com/shorts/abc", true},
      {"https://youtube.com/shorts/abc", true},
      {"https://www.instagram.com/reel/x", true},
      {"http://www.youtube.com/shorts/abc", false},
      {"https://m.youtube.com/shorts/abc", false},
      {"HTTPS://WWW.YOUTUBE.COM/shorts/abc", false},
      {"https://www.facebook.com/reel/1", false},
      {"https://www.youtube.com.evil.test/", false},
      {"https://www.youtube.com/a\x01" "b", false},
      {"https://www.youtube.com/a b", false},
      {"https://www.youtube.com/a\nb", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(publish::post_url_allowed(c.url), c.ok);
  }
}
