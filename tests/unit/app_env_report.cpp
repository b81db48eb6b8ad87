/*
 * Tests how the environment check turns ffmpeg's output and the core count into a report.
 * version_line picks the line that describes ffmpeg, env_report derives warnings and the ok flag
 * from such an optional line and the cores, and to_json gives the final form.
 */
#include "app/env_check.h"

#include <gtest/gtest.h>

using namespace zentoria::app;
using namespace zentoria::core;

namespace {

std::string repeat(std::string_view piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

}  // namespace

TEST(EnvReport, VersionLine) {
  struct Case {
    const char* what;
    std::string out;
    std::optional<std::string> line;
  };
  // Invalid bytes are replaced before the cut, so 130 of them give 120 replacement characters.
  // Empty output gives nullopt, but an empty first line gives an empty string, which counts as a
  // found ffmpeg below.
  const Case cases[] = {
      {"empty output", "", std::nullopt},
      {"first of several lines", "ffmpeg version 6.1\nbuilt with gcc\n", "ffmpeg version 6.1"},
      {"no line feed", "ffmpeg version 6.1", "ffmpeg version 6.1"},
      {"CR before LF dropped", "ffmpeg version 6.1\r\nnext", "ffmpeg version 6.1"},
      {"bare CR kept", "v6\r", "v6\r"},
      {"empty first line", "\nffmpeg version 6.1\n", ""},
      {"exactly 120", repeat("x", 120) + "\n", repeat("x", 120)},
      {"121 cut", repeat("x", 121), repeat("x", 120)},
      {"characters, not bytes", repeat("é", 130) + "\n", repeat("é", 120)},
      {"four-byte characters", repeat("\xF0\x9F\x8E\xAC", 125), repeat("\xF0\x9F\x8E\xAC", 120)},
      {"invalid byte replaced", "v\xFFx\n", "v\uFFFDx"},
      {"truncated sequence replaced once", "a\xE2\x82z", "a\uFFFDz"},
      {"surrogate encoding replaced per byte", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"replacements count as characters", repeat("\xFF", 130), repeat("\uFFFD", 120)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(version_line(c.out), c.line);
  }
}

TEST(EnvReport, Warnings) {
  const std::string kCores2 = "2 cœurs : le minimum conseillé est 4 (clips ~2× plus lents).";
  const std::string kNoFfmpeg = "ffmpeg introuvable : réinstallez Zentoria.";
  struct Case {
    unsigned cores;
    std::optional<std::string> ffmpeg;
    std::vector<std::string> warnings;
  };
  // The core warning comes before the ffmpeg one. An empty version line still means ffmpeg was
  // found, so the last case warns of the cores alone.
  const Case cases[] = {
      {2, "ffmpeg version 6.1", {kCores2}},
      {4, std::nullopt, {kNoFfmpeg}},
      {2, std::nullopt, {kCores2, kNoFfmpeg}},
      {4, "ffmpeg version 6.1", {}},
      {1, "", {"1 cœurs : le minimum conseillé est 4 (clips ~2× plus lents)."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cores) + " cores, ffmpeg " + c.ffmpeg.value_or("(none)"));
    auto r = env_report(c.cores, c.ffmpeg);
    EXPECT_EQ(r.warnings, c.warnings);
    EXPECT_EQ(r.ok, c.warnings.empty());
    // A missing ffmpeg is written as null, so its key stays present.
    EXPECT_EQ(to_json(r), (nlohmann::json{{"cores", c.cores},
                                          {"ffmpeg", c.ffmpeg ? nlohmann::json(*c.ffmpeg) : nlohmann::json()},
                                          {"ok", c.warnings.empty()},
                                          {"warnings", c.warnings}}));
  }
}
