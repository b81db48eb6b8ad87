/*
 * Tests the text and JSON forms of a failure report, the redaction both rely on, and the cleaning
 * of job statistics. Identifiers, single words and whole texts come first, then report_text and
 * report_payload, which build their forms from one record and one redaction context. The
 * submit_report tests write into a temporary logs folder under a fixed clock, which makes the file
 * names predictable, and count the sends they collect.
 */
#include "account/reports.h"
#include "account/session_files.h"
#include "account/stats_report.h"
#include "base/json_file.h"
#include "base/text.h"

#include "gateway_standin.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace zentoria::account;
using zentoria::test::TempDir;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The token has 14 characters, long enough to be replaced; the short-token case below expects the
// 7 characters of abc1234 to stay.
const RedactContext kAna{"/home/ana", "tok-secret-123"};

// std::string(n, c) repeats a single byte, so it cannot build a run of "é", which takes two bytes
// in UTF-8.
std::string rep(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Lines of a report text.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Empty lines are kept: "a\n\nb" gives "a", "" and "b". The blank line between message and stack
  // is therefore part of the comparison.
  while (true) {
    auto nl = text.find('\n', start);
    out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) return out;
    start = nl + 1;
  }
}

}  // namespace

TEST(Reports, SanitizeId) {
  struct Case {
    std::string in, fallback, out;
  };
  // Unwanted characters are dropped before the cut to 64, and the fallback serves when nothing is
  // left. Cutting first would turn 70 "!" and "ok" into 64 "!" and so into "x".
  const Case cases[] = {
      {"", "unknown", "unknown"},
      {"é!!", "unknown", "unknown"},
      {"café_1", "x", "caf_1"},
      {"webview.main:2-a_b", "x", "webview.main:2-a_b"},
      {"a b/c\n", "x", "abc"},
      {std::string(100, 's'), "x", std::string(64, 's')},
      {std::string(70, '!') + "ok", "x", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(sanitize_id(c.in, c.fallback), c.out);
  }
}

TEST(Reports, RedactWord) {
  struct Case {
    std::string in, out;
  };
  // Trailing white space is kept, but a comma glued to a link or address goes with it. A link has
  // to start the word. An address needs a dot on either side of the @, so "v1.2@beta" is replaced
  // and "a@b" is not.
  const Case cases[] = {
      {"https://x.y/a, ", "<lien> "},  {"HTTP://X\n", "<lien>\n"},   {"WwW.site.fr\t", "<lien>\t"},
      {"www", "www"},                   {"www ", "www "},              {"v1.2@beta", "<e-mail>"},
      {"a@b", "a@b"},                   {"(https://x.y)", "(https://x.y)"}, {"ana@ex.fr,", "<e-mail>"},
      {" ", " "},                       {"", ""},                       {"ftp://x", "ftp://x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(redact_word(c.in), c.out);
  }
}

TEST(Reports, RedactText) {
  struct Case {
    const char* name;
    RedactContext ctx;
    std::string in, out;
  };
  // The home folder is replaced as plain text, not as a path component, hence "~bel/x". Separators
  // come back unchanged, Unicode ones included. "Bearer" hides the word after it, provided it is a
  // word of its own.
  const Case cases[] = {
      {"home", kAna, "/home/ana/videos/a.mp4 ok", "~/videos/a.mp4 ok"},
      {"home as prefix of a longer name", kAna, "/home/anabel/x", "~bel/x"},
      {"root home replaces nothing", {"/", std::nullopt}, "/x/y", "/x/y"},
      {"links and mail keep white space", kAna, "see https://a.b, then\tmail a@b.c\nend",
       "see <lien> then\tmail <e-mail>\nend"},
      {"runs of white space", kAna, "a  \n\nb ", "a  \n\nb "},
      {"unicode white space", kAna, "x\u00a0https://a\u3000y\u2028www.b", "x\u00a0<lien>\u3000y\u2028<lien>"},
      {"stored token", kAna, "jeton tok-secret-123 fin", "jeton <jeton> fin"},
      {"token inside a word", kAna, "x=tok-secret-123;", "x=<jeton>;"},
      {"bearer word", kAna, "authorization: Bearer xyz.abc\n", "authorization: Bearer <jeton>\n"},
      {"bearer any case and tab", kAna, "bearer\txyz", "bearer\t<jeton>"},
      {"bearer at the end", kAna, "Bearer", "Bearer"},
      {"bearer inside a word", kAna, "unbearer x", "unbearer x"},
      {"short token kept", {"/home/ana", "abc1234"}, "x abc1234 y", "x abc1234 y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redact_text(c.in, c.ctx), c.out);
  }
  // Without HOME the password database's folder is used.
  auto home = home_dir(std::nullopt);
  // A home may not be found, and a home of "/" is replaced nowhere, so neither can give the "~/x"
  // expected here.
  if (home && home->size() > 1) {
    EXPECT_EQ(redact_text(*home + "/x", RedactContext{}), "~/x");
  }
}

// A missing message or a blank stack leaves neither a line in the text nor a key in the payload,
// while an empty step becomes "prepare".
TEST(Reports, TextAndPayload) {
  const std::string long_stack = rep("é", 10000);
  // Cut then redact (text, and the payload's message) against redact then cut (payload's stack).
  const std::string stack_cut_order = "https://" + std::string(4000, 'a') + " tail";
  const std::string payload_stack = std::string(15990, 'x') + " https://" + std::string(100, 'a');
  // The first 4000 characters end in " h", too little to be recognised as a link, so both forms
  // keep that "h".
  const std::string message_cut_order = std::string(3998, 'a') + " https://x.y";
  struct Case {
    const char* name;
    ReportRecord record;
    std::vector<std::string> text_lines;
    json payload;
  };
  const json base = {{"version", "0.5.168"}, {"os", "linux x86_64"}};
  auto with = [&](json extra) {
    json p = base;
    p.update(extra);
    return p;
  };
  const Case cases[] = {
      {"defaults",
       {"é!!", "", std::nullopt, std::nullopt, std::nullopt},
       {"Zentoria 0.5.168 · linux x86_64", "Étape : prepare", "Code : unknown"},
       with({{"code", "unknown"}, {"step", "prepare"}})},
      {"accents and long step",
       {"café", std::string(100, 's'), std::nullopt, std::nullopt, "job.1:2_x-y"},
       {"Zentoria 0.5.168 · linux x86_64", "Étape : " + std::string(64, 's'), "Code : caf"},
       with({{"code", "caf"}, {"step", std::string(64, 's')}, {"jobId", "job12_x-y"}})},
      {"blank message, leading blanks kept",
       {"c", "s", "  hi", " \n\t ", "..::"},
       {"Zentoria 0.5.168 · linux x86_64", "Étape : s", "Code : c", "Message :   hi"},
       with({{"code", "c"}, {"step", "s"}, {"message", "  hi"}})},
      {"long stack counts characters",
       {"c", "s", std::nullopt, long_stack, std::nullopt},
       {"Zentoria 0.5.168 · linux x86_64", "Étape : s", "Code : c", "", rep("é", 4000)},
       with({{"code", "c"}, {"step", "s"}, {"stack", long_stack}})},
      {"truncation orders",
       {"c", "s", message_cut_order, stack_cut_order, std::nullopt},
       {"Zentoria 0.5.168 · linux x86_64", "Étape : s", "Code : c", "Message : " + std::string(3998, 'a') + " h", "",
        std::string(3995, 'a') + " tail"},
       with({{"code", "c"}, {"step", "s"}, {"message", std::string(3998, 'a') + " h"},
             {"stack", "<lien>" + std::string(" tail")}})},
      {"payload stack redacted then cut",
       {"c", "s", std::nullopt, payload_stack, std::nullopt},
       {"Zentoria 0.5.168 · linux x86_64", "Étape : s", "Code : c", "", std::string(3891, 'x') + " <lien>"},
       with({{"code", "c"}, {"step", "s"}, {"stack", std::string(15990, 'x') + " <lien>"}})},
      {"home, token and bearer",
       {"c", "s", "/home/ana/v.mp4 tok-secret-123 Bearer abc", "at /home/ana/x.js", std::nullopt},
       {"Zentoria 0.5.168 · linux x86_64", "Étape : s", "Code : c", "Message : ~/v.mp4 <jeton> Bearer <jeton>", "",
        "at ~/x.js"},
       with({{"code", "c"}, {"step", "s"}, {"message", "~/v.mp4 <jeton> Bearer <jeton>"}, {"stack", "at ~/x.js"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = report_text(c.record, kAna);
    EXPECT_EQ(lines(text), c.text_lines);
    EXPECT_EQ(report_payload(c.record, kAna), c.payload);
  }
}

TEST(Reports, SecretsNeverSurviveACut) {
  // The message is cut at 4000 characters right inside the token.
  ReportRecord r{"c", "s", std::string(3995, 'a') + " tok-secret-123", std::nullopt, std::nullopt};
  // 3995 a, a space and "tok-" fill the 4000 characters, and that fragment no longer matches the
  // stored token. The token therefore has to be dealt with before the cut, unlike a link in the
  // message.
  EXPECT_EQ(report_text(r, kAna).find("tok-"), std::string::npos);
  EXPECT_EQ(report_payload(r, kAna).dump().find("tok-"), std::string::npos);
}

TEST(Reports, PayloadKeysInByteOrderAndValidUtf8) {
  ReportRecord r{"c", "s", "bad \xff byte", "stack", "job"};
  // By default dump() throws on invalid UTF-8, so the payload must already hold U+FFFD in place of
  // the bad byte. Sorted keys make the whole string comparable.
  std::string dumped = report_payload(r, kAna).dump();
  EXPECT_EQ(dumped,
            R"({"code":"c","jobId":"job","message":"bad )"
            "\xEF\xBF\xBD"
            R"( byte","os":"linux x86_64","stack":"stack","step":"s","version":"0.5.168"})");
}

class SubmitReport : public ::testing::Test {
 protected:
  void SetUp() override {
    env.gateway.base = "http://127.0.0.1:9";
    env.gateway.session_dir = tmp / "Zentoria";
    env.home = "/home/ana";
    // The lambda reads now_ms at each call, so time stands still until a test assigns a new value.
    env.clock = [this] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(now_ms)); };
    // The sends are kept, not run: no network here.
    env.start_thread = [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
  }
  void put(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    // Directory order is unspecified, hence the sort below. Subfolders are listed too, so
    // "pending" counts as a name.
    for (const auto& e : fs::directory_iterator(tmp / "data" / "logs")) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir tmp;
  ReportEnv env;
  std::int64_t now_ms = 2000000000000;
  std::vector<std::function<void()>> jobs;
};

TEST_F(SubmitReport, KeepsTheNewestTwentyAndNothingElseIsTouched) {
  fs::path logs = tmp / "data" / "logs";
  // Starting at 10 keeps the suffix at two digits, so the names run from 1000000000010 to
  // 1000000000029, all older than the clock.
  for (int i = 0; i < 20; ++i) put(logs / ("rapport-10000000000" + std::to_string(10 + i) + ".txt"), "old");
  put(logs / "rapport-envoi.log", "[1] x : envoyé\n");
  put(logs / "other.txt", "x");
  fs::create_directories(logs / "pending");
  submit_report(tmp / "data", {"job_failed", "pipeline", "boom", std::nullopt, "p1"}, env);

  auto got = names();
  // The new report is the 21st, so the oldest goes. 20 reports, two other files and one folder
  // make 23; rapport-envoi.log shares the prefix but does not count as a report.
  EXPECT_EQ(got.size(), 23u);
  EXPECT_EQ(std::count(got.begin(), got.end(), "rapport-1000000000010.txt"), 0);
  EXPECT_EQ(std::count(got.begin(), got.end(), "rapport-1000000000011.txt"), 1);
  EXPECT_EQ(std::count(got.begin(), got.end(), "rapport-envoi.log"), 1);
  EXPECT_EQ(std::count(got.begin(), got.end(), "other.txt"), 1);
  EXPECT_EQ(*zentoria::base::read_file(logs / "rapport-2000000000000.txt"),
            "Zentoria 0.5.168 · linux x86_64\nÉtape : pipeline\nCode : job_failed\nMessage : boom");
  EXPECT_EQ(jobs.size(), 1u);
}

TEST_F(SubmitReport, SameMillisecondKeepsBothReports) {
  submit_report(tmp / "data", {"first", "s"}, env);
  submit_report(tmp / "data", {"second", "s"}, env);
  // The clock has not moved, so the second report finds its name taken and uses the next number
  // instead of overwriting the first.
  EXPECT_EQ(names(), (std::vector<std::string>{"rapport-2000000000000.txt", "rapport-2000000000001.txt"}));
  auto logs = tmp / "data" / "logs";
  EXPECT_NE(zentoria::base::read_file(logs / "rapport-2000000000000.txt")->find("Code : first"), std::string::npos);
  EXPECT_NE(zentoria::base::read_file(logs / "rapport-2000000000001.txt")->find("Code : second"), std::string::npos);
  EXPECT_EQ(jobs.size(), 2u);
}

TEST_F(SubmitReport, NoLogsFolderStillSends) {
  // A plain file here makes it impossible to create logs below it; the send must be queued all the
  // same.
  put(tmp / "data", "a file where the data folder should be");
  submit_report(tmp / "data", {"c", "s"}, env);
  EXPECT_EQ(jobs.size(), 1u);
}

TEST(StatsReport, Cleaning) {
  json fifty = json::object();
  // Zero padding makes text order equal number order; without it "k10" would sort before "k2" and
  // the first forty would differ.
  for (int i = 0; i < 50; ++i) fifty["k" + std::string(i < 10 ? "0" : "") + std::to_string(i)] = i;
  json first40 = json::object();
  for (int i = 0; i < 40; ++i) first40["k" + std::string(i < 10 ? "0" : "") + std::to_string(i)] = i;
  struct Case {
    const char* name;
    json stats, extra, out;
  };
  // Stats are taken first, then extra, up to 40 keys. Below the limit extra wins over an equal
  // cleaned key; at 40 it is not read, so "k00" stays 0 instead of "late". A key that cleans to
  // nothing, like "é ", is dropped.
  const Case cases[] = {
      {"stats not an object: null", nullptr, {{"a", 1}}, {{"a", 1}}},
      {"stats not an object: number", 5, {{"a", 1}}, {{"a", 1}}},
      {"stats not an object: array", json::array({1, 2}), {{"a", 1}}, {{"a", 1}}},
      {"keys cleaned", {{"a b", 1}, {"clé", true}, {"é ", 2}}, json::object(), {{"ab", 1}, {"cl", true}}},
      {"extra replaces a duplicate", {{"a b", 1}}, {{"ab", 2}}, {{"ab", 2}}},
      {"scalars kept", {{"n", nullptr}, {"f", 1.5}, {"b", false}}, json::object(),
       {{"n", nullptr}, {"f", 1.5}, {"b", false}}},
      {"arrays and objects dropped", {{"arr", {1, 2}}, {"obj", {{"x", 1}}}, {"ok", 1}}, json::object(), {{"ok", 1}}},
      {"strings redacted then cut", {{"long", std::string(500, 'z')}, {"url", "https://x.y"}, {"tok", "tok-secret-123"}},
       json::object(), {{"long", std::string(200, 'z')}, {"url", "<lien>"}, {"tok", "<jeton>"}}},
      {"forty keys, smallest first", fifty, json::object(), first40},
      {"forty reached: extra never read", first40, {{"k00", "late"}, {"z", 1}}, first40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clean_stats(c.stats, c.extra, kAna), c.out);
  }
  // Counting is by characters: 200 "é" are 400 bytes.
  auto cut = clean_stats(json{{"s", rep("é", 300)}}, json::object(), kAna);
  EXPECT_EQ(cut["s"], rep("é", 200));
}

TEST(StatsReport, Payload) {
  json p = stats_payload("job/42:a", {{"clips", 3}}, {{"source", "live"}}, kAna);
  EXPECT_EQ(p, (json{{"code", "job_done"}, {"step", "done"}, {"version", "0.5.168"}, {"os", "linux x86_64"},
                     {"jobId", "job42a"}, {"stats", {{"clips", 3}, {"source", "live"}}}}));
  // An id with no usable character leaves the key out, whereas stats stays present as an empty
  // object even for null input.
  json empty = stats_payload("::", nullptr, json::object(), kAna);
  EXPECT_FALSE(empty.contains("jobId"));
  EXPECT_EQ(empty["stats"], json::object());
}
