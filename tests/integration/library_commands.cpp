// The library commands as the page calls them: through the dispatcher, on the registered state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/app_state.h"
#include "app/dispatch.h"
#include "base/json_file.h"
#include "clips/clip_commands.h"
#include "clips/library.h"
#include "page_call.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace zentoria;

namespace {

using test::Answer;

// The state and the command bodies are registered once for the suite, and only the data folder is
// renewed for each test. A test that changed the state itself would affect the ones after it.
class LibraryCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
    char tmpl[] = "/tmp/clips-libcmd-XXXXXX";
    root_ = mkdtemp(tmpl);
    // Set before the state is built, so paths derived from these variables fall inside the
    // temporary root.
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
    auto state = std::make_shared<core::AppState>();
    state->paths.data_dir = root_ / "data";
    core::register_state(state);
    core::CommandBodies bodies;
    clips::add_clip_commands(bodies);
    app::install_command_bodies(std::move(bodies));
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }
  void SetUp() override {
    // Wiping the folder also removes library.json, so a test starts without a library until it
    // writes one.
    fs::remove_all(data());
    fs::create_directories(data() / "projects");
  }

  static fs::path data() { return core::state()->paths.data_dir; }

  static Answer call(const std::string& name, json args) { return test::dispatch_at_once(name, std::move(args)); }

  // The temporary stream closes at the end of the statement, so the text is written out before the
  // next command reads it.
  static void write_library(const json& j) { std::ofstream(clips::library_path(data())) << j.dump(); }
  static std::string library_bytes() { return base::read_file(clips::library_path(data())).value_or("<none>"); }

  static inline fs::path root_;
};

TEST_F(LibraryCommands, AnswersThroughTheDispatcher) {
  const fs::path clip = data() / "projects" / "p2" / "clips" / "clip-01.mp4";
  fs::create_directories(clip.parent_path());
  std::ofstream(clip) << "v";
  fs::create_directories(data() / "projects" / "p1" / "media");
  // These are 61 blanks, not JSON, yet p1 is listed as transcribed below: the flag does not depend
  // on parsing the transcript. p2 has no such file and gives false.
  std::ofstream(data() / "projects" / "p1" / "media" / "transcript.json") << std::string(61, ' ');
  write_library(
      {{"schemaVersion", 1},
       {"projects",
        {{{"id", "p1"}, {"updatedAt", "2024-11-20T08:00:00Z"}, {"clips", {{{"index", 2}, {"status", "done"}}}}},
         {{"id", "p2"},
          {"status", "done"},
          {"updatedAt", "2024-11-21T08:00:00Z"},
          {"clips", {{{"index", 1}, {"status", "done"}, {"output", clip.string()}}}}}}}});

  Answer list = call("library_list", json::object());
  ASSERT_TRUE(list.ok);
  ASSERT_EQ(list.value.size(), 2u);
  // p1 comes first in the file, but p2 has the later updatedAt, so the list is ordered newest
  // first.
  EXPECT_EQ(list.value[0]["id"], "p2");
  EXPECT_EQ(list.value[0]["transcribed"], false);
  EXPECT_EQ(list.value[1]["transcribed"], true);

  Answer kept = call("library_keep_clip", {{"id", "p1"}, {"index", 2}});
  EXPECT_TRUE(kept.ok);
  EXPECT_EQ(kept.value, true);
  EXPECT_EQ(call("library_keep_clip", {{"id", "p1"}, {"index", 3}}).value, "clip introuvable");

  // Clip 1 is the only clip of p2, so its removal takes the video and the whole project folder
  // with it.
  EXPECT_EQ(call("library_remove_clip", {{"id", "p2"}, {"index", 1}}).value, true);
  EXPECT_FALSE(fs::exists(clip));
  EXPECT_FALSE(fs::exists(data() / "projects" / "p2"));

  EXPECT_EQ(call("library_remove", {{"id", "p1"}}).value, true);
  // The exact text shows that p2's entry went along with its last clip, that schemaVersion
  // survives, and that the file is indented by two with sorted keys.
  EXPECT_EQ(library_bytes(), "{\n  \"projects\": [],\n  \"schemaVersion\": 1\n}");

  Answer path = call("projects_path", json::object());
  EXPECT_EQ(path.value, (data() / "projects").string());
}

TEST_F(LibraryCommands, RefusalsLeaveTheLibraryAlone) {
  write_library({{"projects", {{{"id", "p"}, {"clips", {{{"index", 2}, {"status", "done"}}}}}}}});
  const std::string before = library_bytes();
  // Project p exists in the library, so the refusals come from the arguments. The id with a NUL is
  // built with an explicit length of 2; a plain literal would be cut to p, a valid project.
  struct Case {
    const char* name;
    json args;
    // Such rows have a wrong type, a negative index or an absent field. Only the start of their
    // message is compared, hence the null error.
    bool argument_error;  // refused by the dispatcher before the body
    const char* error;
  } cases[] = {
      {"library_keep_clip", {{"id", "p"}, {"index", "2"}}, true, nullptr},
      {"library_keep_clip", {{"id", "p"}, {"index", -1}}, true, nullptr},
      {"library_remove_clip", {{"id", "p"}}, true, nullptr},
      {"library_remove", {{"id", 5}}, true, nullptr},
      {"library_remove", {{"id", ".."}}, false, "projet invalide"},
      {"library_remove", {{"id", "."}}, false, "projet invalide"},
      {"library_remove", {{"id", std::string("p\0", 2)}}, false, "projet invalide"},
      {"library_remove_clip", {{"id", "../p"}, {"index", 2}}, false, "projet invalide"},
      {"library_keep_clip", {{"id", "p\\q"}, {"index", 2}}, false, "projet invalide"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    Answer a = call(c.name, c.args);
    EXPECT_FALSE(a.ok);
    if (c.argument_error)
      EXPECT_TRUE(a.value.get<std::string>().starts_with("invalid args `")) << a.value;
    else
      EXPECT_EQ(a.value, c.error);
    EXPECT_EQ(library_bytes(), before);
  }
  // Under projects, the ids . and .. name that folder itself and its parent, so a removal that
  // followed them would delete it.
  EXPECT_TRUE(fs::exists(data() / "projects"));
}

}  // namespace

namespace {

// The text stops in the middle of an array. If it were taken for an empty library, a removal would
// write that over the remaining data, so each command must answer an error and keep the bytes.
TEST_F(LibraryCommands, AnUnreadableLibraryIsNeverRewrittenByARemoval) {
  const std::string broken = "{\"projects\": [{\"id\": \"p\", \"clips\": [";
  base::write_file(data() / "library.json", broken);
  for (const auto& [name, args] : std::vector<std::pair<const char*, json>>{
           {"library_remove", {{"id", "p"}}},
           {"library_remove_clip", {{"id", "p"}, {"index", 1}}},
           {"library_keep_clip", {{"id", "p"}, {"index", 1}}}}) {
    SCOPED_TRACE(name);
    Answer a = call(name, args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "bibliothèque illisible");
    EXPECT_EQ(library_bytes(), broken);
  }
}

TEST_F(LibraryCommands, AMissingLibraryStartsAfreshOnRemoval) {
  // Unlike a broken file, an absent one counts as an empty library, so removing an unknown project
  // succeeds.
  fs::remove(data() / "library.json");
  Answer a = call("library_remove", {{"id", "p"}});
  EXPECT_TRUE(a.ok) << a.value;
  EXPECT_EQ(call("library_list", json::object()).value, json::array());
}

}  // namespace
