// quote_find as the page calls it: through the dispatcher, against the stand-in pipeline (node).
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "app/dispatch.h"
#include "base/json_file.h"
#include "clips/allowed_media.h"
#include "clips/clip_commands.h"
#include "page_call.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace zentoria;
using test::Answer;

namespace {

// Five words of 0.4 s each. A match runs from its first word's start to its last word's end, so
// "voici une" gives 0.4 to 1.2.
const json kTranscript = json::parse(R"({"language":"fr","durationSec":2,"segments":[{"id":0,"startSec":0,"endSec":2,
  "text":"bonjour voici une histoire vraiment","words":[
  {"word":"bonjour","startSec":0,"endSec":0.4},{"word":"voici","startSec":0.4,"endSec":0.8},
  {"word":"une","startSec":0.8,"endSec":1.2},{"word":"histoire","startSec":1.2,"endSec":1.6},
  {"word":"vraiment","startSec":1.6,"endSec":2}]}]})");

// One data folder for the suite: transcribed projects with and without a usable job.json, the
// registered state, and services whose session token each test sets.
class QuoteFind : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/clips-quote-XXXXXX";
    // mkdtemp writes the final name into tmpl, which therefore has to be a writable array. The
    // canonical form matters because answers are compared with paths built from dir_.
    dir_ = fs::canonical(mkdtemp(tmpl));
    data_ = dir_ / "data";
    source_ = dir_ / "source video.mp4";
    std::ofstream(source_) << "video";
    project("p-quote", json{{"id", "p-quote"}, {"source", source_.string()}}.dump());
    // The job names a file that is not created, so the source cannot be offered even though the
    // transcript can be searched.
    project("p-gone", json{{"id", "p-gone"}, {"source", (dir_ / "gone.mp4").string()}}.dump());
    project("p-badjob", "{not json");
    project("p-nosource", json{{"id", "p-nosource"}, {"source", 12}}.dump());
    // The folder exists without a transcript or a job.json, which leads to the not_analysed
    // answer.
    fs::create_directories(data_ / "projects" / "p-none");

    state_ = std::make_shared<core::AppState>();
    state_->paths.node = "node";
    state_->paths.pipeline = ZENTORIA_DEV_PIPELINE;
    state_->paths.data_dir = data_;
    // The test keeps its own reference to the registered state, so later tests can swap a tool
    // path and have the command see it.
    core::register_state(state_);
    ASSERT_EQ(core::state(), state_);

    clips::JobServices services;
    // The token is read from the static member at call time, so a test changes it by assignment
    // and need not install the services again.
    services.read_session_token = [] { return token_; };
    services.device_id = [] { return std::string("device-quote-0001"); };
    services.gateway_url = [] { return std::string("http://127.0.0.1:9"); };
    // Plants stale values that must not reach the pipeline: Node would fail at start trying to
    // load the nonexistent hook. The two removals keep the result independent of the shell that
    // runs the tests.
    services.environment = [] {
      base::Env env = base::Env::current();
      env.set("NODE_OPTIONS", "--require=/nonexistent/hook.js");
      env.set("WHISPER_BIN", "/stale/whisper");
      env.set("YAMNET_THREADS", "99");
      env.remove("ZENTORIA_AI");
      env.remove("ZENTORIA_H264_ENCODER");
      return env;
    };
    clips::set_job_services(std::move(services));
    core::CommandBodies bodies;
    clips::add_clip_commands(bodies);
    app::install_command_bodies(std::move(bodies));
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  void SetUp() override {
    // The blanks and newline around the token are deliberate; the pipeline must receive it
    // trimmed.
    token_ = "  jeton-quote-123 \n";
    scenario(std::nullopt);
  }

  // Each stream is a temporary that closes at the end of its statement, so both files are complete
  // on disk before a search starts.
  static void project(const std::string& id, const std::string& job) {
    const fs::path p = data_ / "projects" / id;
    fs::create_directories(p / "media");
    std::ofstream(p / "media" / "transcript.json") << kTranscript.dump();
    std::ofstream(p / "job.json") << job;
  }
  static void scenario(const std::optional<json>& s) {
    for (const char* f : {"standin-scenario.json", "standin-record.json", "standin-orphan.json"})
      fs::remove(data_ / f);
    if (s) std::ofstream(data_ / "standin-scenario.json") << s->dump();
  }
  // Gives JSON null when there is no readable record.
  static json record() { return base::read_json_file(data_ / "standin-record.json").value_or(json()); }
  static Answer find(const std::string& project, const std::string& query) {
    return test::dispatch_and_wait("quote_find", {{"projectId", project}, {"query", query}});
  }

  static inline fs::path dir_, data_, source_;
  static inline std::shared_ptr<core::AppState> state_;
  static inline std::optional<std::string> token_;
};

}  // namespace

// The query's outer blanks are removed but its inner tab is kept, in the answer as in the
// pipeline's arguments, and it still matches two words separated by a space in the transcript.
TEST_F(QuoteFind, AnswersThePipelineObjectWithTheAllowedSource) {
  scenario(json{{"record", true}});
  Answer a = find("p-quote", "  voici\tune \n");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, (json{{"type", "quote"},
                           {"query", "voici\tune"},
                           {"found", true},
                           {"matches", {{{"startSec", 0.4}, {"endSec", 1.2}, {"text", "voici une"}}}},
                           {"source", source_.string()}}));
  // Returning a source also admits it to the allowed media, under its canonical path.
  EXPECT_TRUE(clips::ALLOWED_MEDIA.holds(fs::canonical(source_)));

  const json r = record();
  EXPECT_EQ(r["argv"], (json{"--project", "p-quote", "--find-quote", "voici\tune"}));
  EXPECT_EQ(r["script"], fs::absolute(ZENTORIA_DEV_PIPELINE).string());
  EXPECT_EQ(r["stdin"], "/dev/null");
  EXPECT_EQ(r["stderr"], "/dev/null");
  const json& env = r["env"];
  struct Var {
    const char* name;
    std::optional<std::string> value;  // nullopt: absent
  };
  // The session values must be passed on, with the token stripped of its blanks, and the planted
  // or removed ones must be absent altogether, not empty.
  const Var vars[] = {
      {"DESKTOP_DATA_DIR", data_.string()},
      {"ZENTORIA_DEVICE_ID", "device-quote-0001"},
      {"ZENTORIA_GATEWAY_URL", "http://127.0.0.1:9"},
      {"ZENTORIA_SESSION_TOKEN", "jeton-quote-123"},
      {"NODE_OPTIONS", std::nullopt},
      {"ZENTORIA_AI", std::nullopt},
      {"ZENTORIA_H264_ENCODER", std::nullopt},
      {"WHISPER_BIN", std::nullopt},
  };
  for (const auto& v : vars) {
    SCOPED_TRACE(v.name);
    if (v.value)
      EXPECT_EQ(env.value(v.name, "<absent>"), *v.value);
    else
      EXPECT_FALSE(env.contains(v.name)) << env[v.name];
  }
  // The fallback equals the stale value, so this fails both when the variable is absent and when
  // 99 got through.
  EXPECT_NE(env.value("YAMNET_THREADS", "99"), "99");
}

// Signed out, the variable is left out of the environment instead of being set to an empty string.
TEST_F(QuoteFind, NoStoredTokenNoTokenVariable) {
  token_ = std::nullopt;
  scenario(json{{"record", true}});
  ASSERT_TRUE(find("p-quote", "bonjour").ok);
  EXPECT_FALSE(record()["env"].contains("ZENTORIA_SESSION_TOKEN"));
}

TEST_F(QuoteFind, PipelineAnswersAndFailures) {
  struct Case {
    const char* name;
    std::optional<json> scenario;
    std::string project;
    bool ok;
    json want;  // the whole answer, or the rejection text
  };
  const json quote = {{"type", "quote"}, {"query", "voici"}, {"found", true},
                      {"matches", {{{"startSec", 0.4}, {"endSec", 0.8}, {"text", "voici"}}}}};
  // Takes the object by value, so adding a source leaves the shared quote unchanged for the other
  // rows.
  auto with_source = [](json j, const json& source) {
    j["source"] = source;
    return j;
  };
  // A printed object is the answer even when the process exits with a failure. Its source comes
  // from job.json, replacing one the pipeline printed, and is null when the job is unusable or the
  // file is gone. The last two rows are rejected with the bare text "error".
  const Case cases[] = {
      {"progress, an array, then two objects", json{{"mode", "noise"}}, "p-quote", true,
       with_source(quote, source_.string())},
      {"error object with a failure exit", json{{"mode", "error"}, {"errorCode", "transcription_quota"}}, "p-quote",
       true,
       {{"type", "error"},
        {"code", "transcription_quota"},
        {"message", "trop de transcriptions en ce moment"},
        {"retryAfter", 30},
        {"source", source_.string()}}},
      {"a printed source is replaced",
       json{{"mode", "error"}, {"retryAfter", nullptr}, {"errorFields", {{"source", "/fake.mp4"}}}}, "p-gone", true,
       {{"type", "error"}, {"code", "transcription_quota"}, {"message", "trop de transcriptions en ce moment"},
        {"source", nullptr}}},
      {"not transcribed", std::nullopt, "p-none", true,
       {{"type", "error"}, {"code", "not_analysed"}, {"message", "pas de transcription pour ce projet"},
        {"source", nullptr}}},
      {"source gone", std::nullopt, "p-gone", true, with_source(quote, nullptr)},
      {"job.json not JSON", std::nullopt, "p-badjob", true, with_source(quote, nullptr)},
      {"source not text", std::nullopt, "p-nosource", true, with_source(quote, nullptr)},
      {"crash without output", json{{"mode", "crash"}}, "p-quote", false, "error"},
      {"interrupted", json{{"mode", "exit130"}}, "p-quote", false, "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scenario(c.scenario);
    // Taken before the search, since the set is shared by the suite and may already hold the
    // source.
    const std::size_t allowed = clips::ALLOWED_MEDIA.size();
    Answer a = find(c.project, "voici");
    EXPECT_EQ(a.ok, c.ok);
    EXPECT_EQ(a.value, c.want);
    // The object test must come first, because value() throws on a string such as "error". A
    // rejection or a null source must leave the allowed set at its earlier size.
    if (!c.want.is_object() || c.want.value("source", json()).is_null()) {
      EXPECT_EQ(clips::ALLOWED_MEDIA.size(), allowed);
    }
  }
}

// The limit counts characters, not bytes: 300 accented letters take 600 bytes in UTF-8 and pass,
// while 301 are refused. A bad project identifier gets the same text as a bad query.
TEST_F(QuoteFind, RefusesBadQueriesWithoutRunningThePipeline) {
  std::string accented;
  for (int i = 0; i < 300; ++i) accented += "é";
  struct Case {
    const char* name;
    std::string project, query;
    bool refused;
  };
  const Case cases[] = {
      {"blanks only", "p-quote", " \t\n ", true},
      {"empty", "p-quote", "", true},
      {"301 characters", "p-quote", std::string(301, 'a'), true},
      {"301 accented letters", "p-quote", accented + "é", true},
      {"bad project identifier", "../p-quote", "voici", true},
      {"project identifier with a dot", "p.quote", "voici", true},
      {"300 accented letters", "p-quote", accented, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Recording is switched on for the refused rows too; that is what makes the absence of the
    // record file proof that the pipeline did not run.
    scenario(json{{"record", true}});
    Answer a = find(c.project, c.query);
    if (c.refused) {
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.value, "invalid_query");
      EXPECT_FALSE(fs::exists(data_ / "standin-record.json"));
    } else {
      EXPECT_TRUE(a.ok) << a.value;
      EXPECT_EQ(a.value["found"], false);
      // The arguments are --project, the identifier, --find-quote and the query, so index 3 shows
      // that the longest query arrives uncut.
      EXPECT_EQ(record()["argv"][3], accented);
    }
  }
}

TEST_F(QuoteFind, ToolsThatCannotRun) {
  // The paths belong to the state shared by the suite, so they are copied here and put back at the
  // end for the tests that follow.
  const core::AppPaths saved = core::clone_app_paths(state_->paths);
  state_->paths.node = (dir_ / "no-such-node").string();
  Answer a = find("p-quote", "voici");
  EXPECT_FALSE(a.ok);
  ASSERT_TRUE(a.value.is_string());
  EXPECT_NE(a.value, "error");
  // When Node itself cannot be started, the rejection names the program; a script Node cannot find
  // gives the bare "error" instead.
  EXPECT_NE(a.value.get<std::string>().find("no-such-node"), std::string::npos) << a.value;

  state_->paths = core::clone_app_paths(saved);
  state_->paths.pipeline = dir_ / "missing.mjs";
  a = find("p-quote", "voici");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "error");
  state_->paths = core::clone_app_paths(saved);
}

// The answer is one line: output past a few MiB fails the search instead of growing without end.
TEST_F(QuoteFind, OutputPastItsCapFails) {
  const core::AppPaths saved = core::clone_app_paths(state_->paths);
  state_->paths.pipeline = dir_ / "chatty.mjs";
  // The script prints 5 MiB on one line and then a valid object. The object would be a good answer
  // by itself, so the rejection comes from the amount of output.
  std::ofstream(state_->paths.pipeline)
      << "process.stdout.write('x'.repeat(5 * 1024 * 1024) + '\\n{\"type\":\"quote\",\"found\":false}\\n');\n";
  Answer a = find("p-quote", "voici");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "error");
  state_->paths = core::clone_app_paths(saved);
}

// A grandchild still holding the output does not hold the answer back.
TEST_F(QuoteFind, AnswersWhenTheChildEndsEvenIfItsOutputStaysOpen) {
  scenario(json{{"mode", "orphan"}});
  Answer a = find("p-quote", "voici");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value.value("code", ""), "orphan");
  // The grandchild outlives the search by design, so it is killed here. The type check avoids
  // reading a process number from an incomplete record.
  if (auto o = base::read_json_file(data_ / "standin-orphan.json"); o && (*o)["grandchild"].is_number_integer())
    ::kill((*o)["grandchild"].get<int>(), SIGKILL);
}

TEST_F(QuoteFind, SeveralSearchesAtOnce) {
  std::vector<std::unique_ptr<test::PageCall>> calls;
  for (const char* q : {"bonjour", "voici une", "histoire"}) {
    // Held by pointer, so a PageCall keeps its address when the vector grows after its command was
    // dispatched.
    calls.push_back(std::make_unique<test::PageCall>("quote_find", json{{"projectId", "p-quote"}, {"query", q}}));
    ASSERT_TRUE(app::dispatch_command(calls.back()->call));
  }
  // Waiting starts once the three searches have been dispatched, which lets them overlap; each
  // must still get its own answer.
  for (auto& c : calls) {
    Answer a = c->answer();
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.value["found"], true);
  }
}
