/*
 * Checks the text rules behind the file dialogs and exported clips: filter labels, safe file
 * names, numbered names for a taken one, folder addresses and readable paths. The tests are tables
 * of input and exact expected output, and nothing is written to disk. Limits are counted in
 * characters, so several cases use two-byte letters to tell characters from bytes.
 */
#include "clips/export.h"
#include "clips/pickers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zentoria::clips {
namespace {

// The string constructor repeats a single byte, which cannot build a run of "é", two bytes in
// UTF-8.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// An absent input is kept apart from an empty one, though both must lead to the default.
struct TextCase {
  const char* what;
  std::optional<std::string> in;
  std::string want;
};

// Control characters are dropped before the limit is applied: three line breaks and 41 letters
// give 40 letters, not 37. Blanks at the ends stay, yet a label of nothing but blanks becomes the
// default.
TEST(ClipsExportNames, FilterLabel) {
  const std::string sixty(60, 'x');
  const TextCase cases[] = {
      {"absent", std::nullopt, "Video"},
      {"empty", "", "Video"},
      {"only white space", " \t ", "Video"},
      {"only control characters", "\n\x01", "Video"},
      {"60 characters keep 40", sixty, std::string(40, 'x')},
      {"line break dropped", "Vid\néo", "Vidéo"},
      {"C1 control dropped", "a\u0085b\x7f" "c", "abc"},
      {"controls do not count toward the limit", "\n\n\n" + std::string(41, 'y'), std::string(40, 'y')},
      {"characters, not bytes", std::string(20, 'a') + repeat("é", 21), std::string(20, 'a') + repeat("é", 20)},
      {"blanks at the ends stay", "  Vidéo ", "  Vidéo "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(filter_label(c.in), c.want);
  }
}

TEST(ClipsExportNames, ExportFileName) {
  // Refused characters turn into blanks, runs shrink to one and the ends are trimmed: "a/b: c?"
  // becomes "a b c". Trimming must also follow the cut: 99 letters and " fin" are cut to 100
  // characters ending in a blank, which then goes. The limit leaves out the extension.
  const TextCase cases[] = {
      {"absent", std::nullopt, "clip.mp4"},
      {"empty", "", "clip.mp4"},
      {"refused characters become blanks", "a/b: c?", "a b c.mp4"},
      {"all nine refused", "1<2>3:4\"5/6\\7|8?9*0", "1 2 3 4 5 6 7 8 9 0.mp4"},
      {"controls and runs of white space", "\ta\n\nb\x7f  c ", "a b c.mp4"},
      {"bidi controls are blanks too", "\u202egnp.exe \u2066x\u200f", "gnp.exe x.mp4"},
      {"no-break space is white space", "a\u00a0\u00a0b", "a b.mp4"},
      {"nothing left", " ** // ", "clip.mp4"},
      {"trailing dots go, leading stay", "..name. . .", "..name.mp4"},
      {"only dots", "...", "clip.mp4"},
      {"extension always appended", "clip.mp4", "clip.mp4.mp4"},
      {"non-ASCII letters kept", "Ünïcödé — clip #1!", "Ünïcödé — clip #1!.mp4"},
      {"cut to 100 characters", std::string(120, 'e'), std::string(100, 'e') + ".mp4"},
      {"cut leaves a trailing blank", std::string(99, 'e') + " fin", std::string(99, 'e') + ".mp4"},
      {"cut counts characters", repeat("é", 101), repeat("é", 100) + ".mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(export_file_name(c.in), c.want);
  }
}

// The number goes before the last dot, so "x.tar.gz" becomes "x.tar (2).gz". A dot at the very
// start does not begin an extension, and one at the end counts as an empty extension.
TEST(ClipsExportNames, NumberedName) {
  struct Case {
    const char* name;
    int n;
    const char* want;
  } const cases[] = {
      {"a.mp4", 2, "a (2).mp4"},     {"x.tar.gz", 2, "x.tar (2).gz"}, {".hidden", 2, ".hidden (2)"},
      {"noext", 999, "noext (999)"}, {"a.", 3, "a (3)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(numbered_name(c.name, c.n), c.want);
  }
}

// The address ends in exactly one slash, whether or not the path had it. Escapes are made byte by
// byte, so "é" becomes %C3%A9, and "%" itself is escaped to keep it from being read as an escape.
// A relative path has no such address.
TEST(ClipsExportNames, FolderFileUrl) {
  struct Case {
    const char* path;
    std::optional<std::string> want;
  } const cases[] = {
      {"/home/u/Downloads", "file:///home/u/Downloads/"},
      {"/home/u/Downloads/", "file:///home/u/Downloads/"},
      {"/", "file:///"},
      {"/a b/é%#?", "file:///a%20b/%C3%A9%25%23%3F/"},
      {"Downloads", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(folder_file_url(c.path), c.want);
  }
}

TEST(ClipsExportNames, DialogFilters) {
  auto video = video_filter(std::nullopt);
  EXPECT_EQ(video.name, "Video");
  EXPECT_EQ(video.extensions, (std::vector<std::string>{"mp4", "mov", "mkv", "webm", "m4v", "avi", "mts", "m2ts", "3gp",
                                                        "wmv", "flv", "mpg", "mpeg"}));
  // The line break shows that the label passes through the same cleaning as filter_label.
  auto exported = export_filter("Vidéo\n");
  EXPECT_EQ(exported.name, "Vidéo");
  EXPECT_EQ(exported.extensions, std::vector<std::string>{"mp4"});
}

// Linux file names may hold bytes that are not UTF-8. 0xFF becomes U+FFFD, the three bytes EF BF
// BD. The literals are split because a hex escape would otherwise take in the "a" that follows.
TEST(ClipsExportNames, PathTextReplacesInvalidBytes) {
  EXPECT_EQ(path_text("/v/\xff" "a.mp4"), "/v/\xEF\xBF\xBD" "a.mp4");
  EXPECT_EQ(path_text("/v/é.mp4"), "/v/é.mp4");
}

}  // namespace
}  // namespace zentoria::clips
