/*
 * Checks, with tables of inputs and wanted results, how locale tags, error bodies, retry waits,
 * video addresses, partial-file names, image types and Base64 text are interpreted. The tests
 * share no state and can run in any order. SCOPED_TRACE names the row, and EXPECT_EQ lets the rows
 * after a failure still run.
 */
#include "workspace/edit_refs.h"
#include "workspace/video_download.h"
#include "workspace/workspace_client.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace zentoria::workspace;
using nlohmann::json;

TEST(WorkspaceRules, LocaleLetters) {
  // ASCII letters are kept in their case and the result stops at five: "zh_Hant_TW" gives
  // zhHantTW, then "zhHan". Digits, separators and both UTF-8 bytes of "é" drop out.
  const std::pair<const char*, const char*> cases[] = {
      {"fr", "fr"},       {"fr-FR", "frFR"}, {"zh_Hant_TW", "zhHan"}, {"es-419", "es"},
      {"", ""},           {"é-pt_BR", "ptBR"}, {"123", ""},           {"abcdefgh", "abcde"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(locale_letters(in), want);
  }
}

TEST(WorkspaceRules, ErrorCode) {
  // An empty code is still a string and comes back as it is. A missing or non-string code, or one
  // outside "error", becomes "server_error".
  const std::pair<const char*, std::string> cases[] = {
      {R"({"error":{"code":"quota_exceeded","message":"m"}})", "quota_exceeded"},
      {R"({"error":{"code":""}})", ""},
      {R"({"error":{"message":"seulement un message"}})", "server_error"},
      {R"({"error":{"code":42}})", "server_error"},
      {R"({"code":"top_level"})", "server_error"},
      {R"([1,2])", "server_error"},
  };
  for (const auto& [body, want] : cases) {
    SCOPED_TRACE(body);
    EXPECT_EQ(espace_error_code(json::parse(body)), want);
  }
  EXPECT_EQ(espace_error_code(std::nullopt), "server_error");
}

TEST(WorkspaceRules, RenderRetryWait) {
  struct Case {
    const char* body;
    long seconds;
  };
  // Whole numbers are held between 5 and 30 seconds, so 2 gives 5 and 90 gives 30. Negative
  // numbers, fractions and other types give the default of 15 instead of a bound; 12.0 counts as a
  // fraction because JSON parsing stores it as a float.
  const Case cases[] = {
      {R"({"error":{"retryAfter":2}})", 5},     {R"({"error":{"retryAfter":0}})", 5},
      {R"({"error":{"retryAfter":5}})", 5},     {R"({"error":{"retryAfter":6}})", 6},
      {R"({"error":{"retryAfter":12}})", 12},   {R"({"error":{"retryAfter":29}})", 29},
      {R"({"error":{"retryAfter":30}})", 30},   {R"({"error":{"retryAfter":90}})", 30},
      {R"({"error":{"retryAfter":12.5}})", 15}, {R"({"error":{"retryAfter":12.0}})", 15},
      {R"({"error":{"retryAfter":-3}})", 15},   {R"({"error":{"retryAfter":"12"}})", 15},
      {R"({"error":{"retryAfter":null}})", 15}, {R"({"error":{"code":"render_needed"}})", 15},
      {R"({"error":{},"retryAfter":12})", 12},  // only at the top level
      {R"({"error":{"retryAfter":"x"},"retryAfter":12})", 15},  // the error's member wins
      {R"({"error":"texte","retryAfter":8})", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(render_retry_wait(retry_after_of(json::parse(c.body))), std::chrono::seconds(c.seconds));
  }
  EXPECT_EQ(render_retry_wait(retry_after_of(std::nullopt)), std::chrono::seconds(15));
}

TEST(WorkspaceRules, VideoPathAndPartPath) {
  zentoria::account::GatewayContext ctx{"https://zentoria.test", {}, "d", std::chrono::seconds(30)};
  // The kind must match exactly, case included; an unknown kind is left out of the address and
  // raises no error.
  const std::pair<std::optional<std::string>, std::string> kinds[] = {
      {"pub", "?type=pub"}, {"clip", "?type=clip"}, {"Clip", ""}, {"pubs", ""}, {"", ""}, {std::nullopt, ""},
  };
  for (const auto& [kind, query] : kinds) {
    SCOPED_TRACE(kind.value_or("(none)"));
    EXPECT_EQ(video_path("/videos/v1", kind, ctx), "https://zentoria.test/api/desktop/v1/espace/videos/v1" + query);
  }
  // Just the last extension is replaced, so "a.b.mp4" becomes "a.b.part". The leading dot of
  // ".cache" starts no extension, so the suffix is appended there.
  const std::pair<const char*, const char*> parts[] = {
      {"/d/Clip.mp4", "/d/Clip.part"}, {"/d/sans", "/d/sans.part"}, {"/d/a.b.mp4", "/d/a.b.part"},
      {"/d/.cache", "/d/.cache.part"}, {"/d/Clip.part", "/d/Clip.part"},
  };
  for (const auto& [dest, part] : parts) {
    SCOPED_TRACE(dest);
    EXPECT_EQ(part_path(dest), part);
  }
}

TEST(WorkspaceRules, ContentTypes) {
  // The comparison is exact: case, a parameter after the type or a leading space makes it fail.
  const std::pair<const char*, bool> cases[] = {
      {"image/png", true},  {"image/jpeg", true},  {"image/webp", true},
      {"image/jpg", false}, {"IMAGE/PNG", false},  {"image/png; charset=binary", false},
      {" image/png", false}, {"image/gif", false}, {"", false},
  };
  for (const auto& [type, want] : cases) {
    SCOPED_TRACE(type);
    EXPECT_EQ(edit_content_type(type), want);
  }
}

TEST(WorkspaceRules, StrictBase64) {
  // One byte string has one accepted spelling. In "QR==" the R is 010001, whose last four bits
  // belong to no byte; ignoring them would give "A", the same as "QQ==". Empty text is valid and
  // decodes to an empty string, which differs from nullopt.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"QUJD", "ABC"},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"", ""},
      {"QQ", std::nullopt},          // padding left out
      {"QR==", std::nullopt},        // unused bits not zero
      {"QU\nJD", std::nullopt},      // a line break inside
      {"QUJD\n", std::nullopt},
      {" QUJD", std::nullopt},
      {"QU-_", std::nullopt},        // the URL-safe alphabet
      {"data:image/png;base64,QUJD", std::nullopt},
      {"QQ==QUJD", std::nullopt},    // padding in the middle
      {"Q===", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(decode_base64_strict(text), want);
  }
}
