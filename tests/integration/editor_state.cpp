// clip_edit_state and clip_draft_save as the page calls them, over real files in a data folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch.h"
#include "base/json_file.h"
#include "clips/allowed_media.h"
#include "core/app_state.h"
#include "editor/edit_state.h"
#include "editor/editor_commands.h"
#include "page_call.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace zentoria;
using test::Answer;

namespace {

// The folder, the data path and the state are static, so the whole suite shares them. Tests stay
// apart only by their project ids (p-seven, p-save and so on) and by the names of loose files in
// dir_. A new test needs an id of its own, or it will find files left by another one.
class EditorState : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the final name over the X's, so the template has to be a writable array.
    // canonical then resolves links in the temporary path, which keeps paths under dir_ comparable
    // with resolved ones.
    char tmpl[] = "/tmp/editor-state-XXXXXX";
    dir_ = fs::canonical(mkdtemp(tmpl));
    data_ = dir_ / "data";
    fs::create_directories(data_ / "projects");
    state_ = std::make_shared<core::AppState>();
    state_->paths.node = "node";
    state_->paths.data_dir = data_;
    core::register_state(state_);
    // The dispatched calls carry a project id but no folder, so the data folder has to reach them
    // through the registered state. Setup stops here if the process holds a different one.
    ASSERT_EQ(core::state(), state_);
    core::CommandBodies bodies;
    editor::add_editor_commands(bodies);
    app::install_command_bodies(std::move(bodies));
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // A project folder with a job.json naming `source` (nothing written when null).
  static fs::path project(const std::string& id, const std::optional<std::string>& source) {
    // The returned path is the media folder, one level below the project, so callers reach
    // job.json through parent_path(). With a null source a test can write its own job.json or go
    // without.
    const fs::path p = data_ / "projects" / id;
    fs::create_directories(p / "media");
    if (source) std::ofstream(p / "job.json") << json{{"id", id}, {"source", *source}}.dump();
    return p / "media";
  }
  // Opening the stream empties an existing file, so a second call replaces the text. The unnamed
  // stream closes at the end of its statement, which puts the bytes on disk before a command reads
  // them. The parent folder must already exist.
  static fs::path touch(const fs::path& p, const std::string& text = "x") {
    std::ofstream(p) << text;
    return p;
  }
  // The index is json rather than an integer so that a test can send a number too large for the
  // command's argument type.
  static Answer state(const std::string& id, json index) {
    return test::dispatch_at_once("clip_edit_state", {{"projectId", id}, {"clipIndex", index}});
  }
  static Answer save(const std::string& id, json index, json draft) {
    return test::dispatch_at_once("clip_draft_save", {{"projectId", id}, {"clipIndex", index}, {"draft", draft}});
  }
  // The local-file scope is the window's (none here); allow_media_file feeds both.
  static bool opened(const fs::path& p) { return clips::ALLOWED_MEDIA.holds(fs::canonical(p)); }

  static inline fs::path dir_, data_;
  static inline std::shared_ptr<core::AppState> state_;
};

}  // namespace

// Clip, draft and preview files carry a two-digit number (clip-07), while the plan carries a bare
// one (plan-7). The two decoys at the end each hold {}, so picking up either would change the
// answer: clip-70 the clip member, plan-07 the layout.
TEST_F(EditorState, GathersEveryFileOfClipSeven) {
  const fs::path source = touch(dir_ / "source seven.mp4");
  const fs::path media = project("p-seven", source.string());
  touch(media / "clip-07.json", R"({"startSec":1,"endSec":9,"captions":[]})");
  touch(media / "clip-07.draft.json", R"({"version":4,"segments":[{"start":1,"end":9}]})");
  const fs::path proxy = touch(media / "proxy-07.mp4");
  const fs::path a = touch(media / "a.png"), b = touch(media / "b.png");
  // The 12 between the two paths is an entry that is not text. It must not stop b.png, which
  // follows it, from being opened, and the preview still comes back with the 12 in place.
  const json preview = {{"source", proxy.string()}, {"files", {a.string(), 12, b.string()}}, {"version", 2}};
  touch(media / "clip-07.preview.json", preview.dump());
  touch(media / "plan-7.json", R"({"inputs":{"plan":{"layout":{"kind":"fit","box":{"x":0,"y":0,"w":1,"h":1}}}}})");
  // Files of other clips must not be picked up.
  touch(media / "clip-70.json", "{}");
  touch(media / "plan-07.json", "{}");

  Answer r = state("p-seven", 7);
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, (json{{"clip", {{"startSec", 1}, {"endSec", 9}, {"captions", json::array()}}},
                           {"source", source.string()},
                           {"draft", {{"version", 4}, {"segments", {{{"start", 1}, {"end", 9}}}}}},
                           {"preview", preview},
                           {"layout", {{"kind", "fit"}, {"box", {{"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}}}}},
                           {"planned", true}}));
  // Reading the state also opens media to the page: the job's source, the preview's own source and
  // each file path the preview lists.
  for (const auto& p : {source, proxy, a, b}) EXPECT_TRUE(opened(p)) << p;
}

// Broken side files never fail the call; the member concerned becomes null instead. The planned
// flag follows the presence of the plan file and not its content: "[]" and "{x" both give true,
// and only the row without a plan gives false.
TEST_F(EditorState, MissingOrBrokenFilesGiveNullMembers) {
  struct Case {
    const char* name;
    std::string job;      // job.json text, "" for none
    std::string draft;    // "" for no file
    std::string preview;  // "" for no file
    std::string plan;     // "" for no file
    // A stored draft is returned whatever its JSON type, which is why the text 42 comes back as
    // the number 42, although a save accepts objects only.
    json want_draft, want_layout, want_planned;
  };
  // This file exists, so it could be opened. That it stays closed shows that a preview whose
  // source is gone is dropped together with its file list.
  const fs::path listed = touch(dir_ / "listed-when-gone.png");
  const std::string gone = (dir_ / "deleted.mp4").string();
  const Case cases[] = {
      {"deleted source, plan without a layout", json{{"source", gone}}.dump(), "", "", R"({"inputs":{"plan":{}}})",
       nullptr, nullptr, true},
      {"job.json not JSON, draft not JSON", "{oops", "{oops", "", "", nullptr, nullptr, false},
      {"source not text, draft a number", R"({"source":12})", "42", "", "[]", 42, nullptr, true},
      {"preview whose source is gone", "", "", json{{"source", gone}, {"files", {listed.string()}}}.dump(),
       R"({"inputs":{"plan":{"layout":"single"}}})", nullptr, "single", true},
      {"preview not an object", "", "", "[1]", R"({"inputs":[]})", nullptr, nullptr, true},
      {"preview source a folder, plan not JSON", "", "", json{{"source", dir_.string()}}.dump(), "{x", nullptr, nullptr,
       true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh project for each row keeps the files of one row from filling a gap that the next row
    // relies on.
    const std::string id = "p-null-" + std::to_string(++n);
    const fs::path media = project(id, std::nullopt);
    if (!c.job.empty()) touch(media.parent_path() / "job.json", c.job);
    touch(media / "clip-01.json", R"({"startSec":0,"endSec":6})");
    if (!c.draft.empty()) touch(media / "clip-01.draft.json", c.draft);
    if (!c.preview.empty()) touch(media / "clip-01.preview.json", c.preview);
    if (!c.plan.empty()) touch(media / "plan-1.json", c.plan);
    // The set of allowed media is shared by the process and may already hold entries from other
    // tests, so its size is compared before and after, not with zero.
    const std::size_t allowed = clips::ALLOWED_MEDIA.size();

    Answer r = state(id, 1);
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value["clip"], (json{{"startSec", 0}, {"endSec", 6}}));
    EXPECT_TRUE(r.value["source"].is_null());
    EXPECT_EQ(r.value["draft"], c.want_draft);
    EXPECT_TRUE(r.value["preview"].is_null());
    EXPECT_EQ(r.value["layout"], c.want_layout);
    EXPECT_EQ(r.value["planned"], c.want_planned);
    // Reading a missing key with [] adds it as null, so after the six reads above this count shows
    // that the answer has no further member.
    EXPECT_EQ(r.value.size(), 6u);
    EXPECT_EQ(clips::ALLOWED_MEDIA.size(), allowed) << "nothing may be opened";
  }
  EXPECT_FALSE(clips::ALLOWED_MEDIA.holds(fs::canonical(listed)));
}

// Clip numbers run from 1 to 99. A bad number or project id answers edit_invalid, while a
// well-formed reference whose record can't be found or parsed answers edit_unavailable.
TEST_F(EditorState, RefusesBadReferencesAndMissingRecords) {
  const fs::path media = project("p-refs", std::nullopt);
  touch(media / "clip-01.json", "{}");
  touch(media / "clip-99.json", "null");
  touch(media / "clip-02.json", "{not json");
  // The record for clip 0 exists, so its refusal has to come from the number itself and not from a
  // missing file.
  touch(media / "clip-00.json", "{}");
  struct Case {
    const char* name;
    std::string project;
    json index;
    bool ok;
    const char* error;
  };
  // 4294967297 is 2^32 + 1. Cut to 32 bits it would become 1, a clip that exists here, and the
  // call would wrongly succeed.
  const Case cases[] = {
      {"clip 0", "p-refs", 0, false, "edit_invalid"},
      {"clip 100", "p-refs", 100, false, "edit_invalid"},
      // clipIndex is an unsigned 32-bit argument: the bridge refuses it before the command runs.
      {"clip past 32 bits", "p-refs", 4294967297ull, false, "invalid args `clipIndex`"},
      {"clip 1", "p-refs", 1, true, nullptr},
      {"clip 99 whose record is null", "p-refs", 99, true, nullptr},
      {"record not JSON", "p-refs", 2, false, "edit_unavailable"},
      {"record missing", "p-refs", 3, false, "edit_unavailable"},
      {"project of no folder", "p-none", 1, false, "edit_unavailable"},
      {"project id with a slash", "../p-refs", 1, false, "edit_invalid"},
      {"project id of 81 bytes", std::string(81, 'a'), 1, false, "edit_invalid"},
      {"empty project id", "", 1, false, "edit_invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer r = state(c.project, c.index);
    EXPECT_EQ(r.ok, c.ok) << r.value;
    // Call this only for refused rows: error is null in the others, and a std::string can't be
    // built from null. Searching backwards from position 0 is a prefix test, used because the
    // bridge's message goes on after the argument name.
    auto refused_with = [&c](const json& value) {
      const std::string error = c.error;
      if (error.rfind("invalid args", 0) == 0)
        EXPECT_EQ(value.get<std::string>().rfind(error, 0), 0u) << value;
      else
        EXPECT_EQ(value, error);
    };
    if (!c.ok) refused_with(r.value);
    // The same references for a save.
    Answer s = save(c.project, c.index, json{{"version", 1}});
    if (c.ok) {
      EXPECT_TRUE(s.ok) << s.value;
    } else {
      // A present but unreadable record still lets a draft be kept: only its file must exist.
      const bool record_file = c.project == "p-refs" && c.index == 2;
      EXPECT_EQ(s.ok, record_file) << s.value;
      if (!record_file) refused_with(s.value);
    }
  }
  // Clips 3 and 0 were refused, so neither may leave a draft behind, and clip 3 no temporary
  // either.
  EXPECT_FALSE(fs::exists(media / "clip-03.draft.json"));
  EXPECT_FALSE(fs::exists(media / "clip-03.draft.json.tmp"));
  EXPECT_FALSE(fs::exists(media / "clip-00.draft.json"));
}

// The file must equal dump() byte for byte: no indentation, and accented letters kept as plain
// UTF-8 rather than escapes.
TEST_F(EditorState, SavesTheDraftWholeAndCompact) {
  const fs::path media = project("p-save", std::nullopt);
  touch(media / "clip-05.json", "{}");
  const json draft = {{"version", 2}, {"segments", {{{"start", 1.5}, {"end", 7}}}}, {"title", "Été à 20 °C"}};
  Answer r = save("p-save", 5, draft);
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_TRUE(r.value.is_null());
  EXPECT_EQ(base::read_file(media / "clip-05.draft.json").value_or(""), draft.dump());
  EXPECT_FALSE(fs::exists(media / "clip-05.draft.json.tmp"));
  EXPECT_EQ(state("p-save", 5).value["draft"], draft);

  // A leftover at a temporary-looking name is left alone; the next draft replaces the last.
  touch(media / "clip-05.draft.json.tmp", std::string(5000, 'z'));
  // The leftover is 5000 bytes long and the new draft 13, so reusing that file without emptying it
  // would leave a tail of z's in the draft.
  ASSERT_TRUE(save("p-save", 5, json{{"version", 3}}).ok);
  EXPECT_EQ(base::read_file(media / "clip-05.draft.json").value_or(""), R"({"version":3})");

  struct Case {
    const char* name;
    json draft;
  };
  const Case refused[] = {{"an array", json::array({1, 2})}, {"a string", "draft"}, {"null", nullptr}, {"a number", 3}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    Answer a = save("p-save", 5, c.draft);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "edit_invalid");
  }
  // Four refusals later the last accepted draft is still there, so the type is checked before the
  // file is touched.
  EXPECT_EQ(base::read_file(media / "clip-05.draft.json").value_or(""), R"({"version":3})");
}

TEST_F(EditorState, DraftSizeLimitIsTwoMillionCompactBytes) {
  const fs::path media = project("p-size", std::nullopt);
  touch(media / "clip-01.json", "{}");
  // {"d":"…"} is eight bytes around the text.
  const json exact = {{"d", std::string(2'000'000 - 8, 'a')}};
  ASSERT_EQ(exact.dump().size(), 2'000'000u);
  Answer a = save("p-size", 1, exact);
  EXPECT_TRUE(a.ok) << a.value;
  EXPECT_EQ(fs::file_size(media / "clip-01.draft.json"), 2'000'000u);

  // One letter more than above: 1,999,993 + 8 = 2,000,001 bytes, the smallest size that is
  // refused.
  const json over = {{"d", std::string(2'000'000 - 7, 'b')}};
  Answer b = save("p-size", 1, over);
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(b.value, "edit_invalid");
  EXPECT_EQ(fs::file_size(media / "clip-01.draft.json"), 2'000'000u) << "the last draft stays";
}

// A failed write answers edit_unavailable, which keeps it distinct from edit_invalid, the answer
// for a bad draft or reference.
TEST_F(EditorState, FailedWritesAnswerUnavailable) {
  const fs::path media = project("p-fail", std::nullopt);
  touch(media / "clip-01.json", "{}");
  touch(media / "clip-02.json", "{}");
  // Rename over a folder fails, and no temporary is left behind.
  fs::create_directories(media / "clip-01.draft.json" / "inside");
  Answer a = save("p-fail", 1, json{{"version", 1}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "edit_unavailable");
  EXPECT_TRUE(fs::is_directory(media / "clip-01.draft.json"));
  // This scan has to run before the link below is created, since that link itself ends in .tmp.
  for (const auto& entry : fs::directory_iterator(media))
    EXPECT_FALSE(entry.path().extension() == ".tmp") << entry.path();

  // A link planted where a fixed temporary name would be is never written through.
  const fs::path victim = touch(dir_ / "victim.txt", "keep");
  fs::create_symlink(victim, media / "clip-02.draft.json.tmp");
  // The save must also succeed: it works under another temporary name, so the link neither blocks
  // it nor receives the text.
  Answer b = save("p-fail", 2, json{{"version", 1}});
  EXPECT_TRUE(b.ok) << b.value;
  EXPECT_EQ(base::read_file(victim).value_or(""), "keep");
  EXPECT_EQ(base::read_file(media / "clip-02.draft.json").value_or(""), R"({"version":1})");
}

// Two writers of one draft (two editor windows, a save racing the next): each save lands whole,
// and a reader never sees a torn or empty draft.
TEST_F(EditorState, ConcurrentSavesNeverTearTheDraft) {
  const fs::path media = project("p-race", std::nullopt);
  touch(media / "clip-03.json", "{}");
  const json drafts[] = {{{"d", std::string(1'500'000, 'a')}}, {{"d", std::string(1'500'000, 'b')}}};
  // The reader expects one of the two drafts from its first read, so one is in place before any
  // thread starts.
  ASSERT_TRUE(save("p-race", 3, drafts[0]).ok);
  std::atomic<bool> writing{true};
  std::atomic<int> failed_saves{0};
  std::vector<std::thread> writers;
  // Capturing by reference holds because draft names an element of drafts, and that array outlives
  // the joined threads. The two writers make 80 saves in all, calling the function directly with
  // the data folder.
  for (const auto& draft : drafts)
    writers.emplace_back([&] {
      for (int i = 0; i < 40; ++i)
        if (!editor::clip_draft_save(data_, "p-race", 3, draft)) ++failed_saves;
    });
  // Plain integers are enough: only the reader changes them, and the main thread looks at them
  // after joining it.
  int torn = 0, reads = 0;
  std::thread reader([&] {
    while (writing) {
      // With exceptions turned off, text that is cut short gives a discarded value. A throw would
      // leave the thread's function and end the process.
      json seen = json::parse(base::read_file(media / "clip-03.draft.json").value_or(""), nullptr, false);
      ++reads;
      if (seen != drafts[0] && seen != drafts[1]) ++torn;
    }
  });
  for (auto& w : writers) w.join();
  // The flag drops only after both writers are done, so reading goes on through every save, and
  // before the reader is joined, which would otherwise never return.
  writing = false;
  reader.join();
  EXPECT_EQ(failed_saves, 0);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  // Either writer may finish last, so both drafts are valid final states.
  json last = state("p-race", 3).value["draft"];
  EXPECT_TRUE(last == drafts[0] || last == drafts[1]);
}
