// The picker, export and folder commands through the dispatcher, with real files in a temporary
// folder and the dialogs answered by the test.
#include "core/app_state.h"
#include "app/dispatch.h"
#include "clips/export.h"
#include "clips/pickers.h"
#include "gateway_standin.h"
#include "page_call.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zentoria::clips {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::dispatch_and_wait;
using test::dispatch_at_once;

// Missing parent folders are created, so a test can name a deep path directly. Existing contents
// are replaced.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A file that can't be opened reads as an empty string, so comparing with non-empty text also
// proves that the file is there.
std::string get(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Directory order is unspecified, hence the sort. Hidden names are listed too, so a leftover
// temporary file shows up in the comparisons.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// What the fake shell was asked and what it answers.
struct FakeShell {
  std::vector<std::string> chosen;                 // the open dialog's choice; empty = cancelled
  std::optional<std::string> save_choice;          // the save dialog's choice; none = cancelled
  std::optional<shell::OpenDialogOptions> opened;  // last open dialog shown
  std::optional<shell::SaveDialogOptions> saved;   // last save dialog shown
  // Addresses given to the launcher and paths given to the opener are kept apart, so a test can
  // tell which of the two routes a command took.
  std::vector<std::string> launched, opened_paths;
  bool launch_ok = true;
  std::optional<std::string> opener_error;
  base::Env env;
};

// Each test gets its own folder and fake shell, but the data folder is shared by the suite. A test
// that needs known contents there has to reset it first.
class ExportCommands : public ::testing::Test {
 protected:
  // The application state is registered once per process, so its data folder lives as long.
  static void SetUpTestSuite() {
    // A local static is built on the first call and lives until the process ends. If the suite is
    // set up again in the same process, the check below returns early and keeps the state already
    // registered.
    static test::TempDir process_dir;
    if (suite_dir) return;
    suite_dir = &process_dir;
    fs::create_directories(data());
    auto state = std::make_shared<core::AppState>();
    state->paths.data_dir = data();
    core::register_state(state);
  }
  void SetUp() override {
    core::CommandBodies bodies;
    add_picker_commands(bodies);
    app::install_command_bodies(std::move(bodies));
    // HOME points into the test's folder, so looking for the downloads folder never reads the real
    // user's settings. The folder is only named here, not created.
    fake->env.set("HOME", (dir / "home").string());

    PickerServices s;
    // Each lambda holds its own shared pointer to the fake, which keeps it alive for as long as
    // the services do. The dialogs call done before returning, so a choice is known within the
    // same call.
    s.pick_files = [f = fake](const shell::OpenDialogOptions& o, std::function<void(std::vector<std::string>)> done) {
      f->opened = o;
      done(f->chosen);
    };
    s.pick_save_path = [f = fake](const shell::SaveDialogOptions& o, std::function<void(std::optional<std::string>)> done) {
      f->saved = o;
      done(f->save_choice);
    };
    s.open_path = [f = fake](const std::string& path) -> std::expected<void, std::string> {
      f->opened_paths.push_back(path);
      if (f->opener_error) return std::unexpected(*f->opener_error);
      return {};
    };
    s.launch_url = [f = fake](std::string_view url) {
      f->launched.emplace_back(url);
      return f->launch_ok;
    };
    s.env = [f = fake] { return f->env; };
    set_picker_services(std::move(s));
  }
  // Puts real services back, which also drops the installed references to this test's fake.
  void TearDown() override { set_picker_services(PickerServices::current()); }
  static fs::path data() { return *suite_dir / "data"; }

  static inline test::TempDir* suite_dir = nullptr;

  test::TempDir dir;
  std::shared_ptr<FakeShell> fake = std::make_shared<FakeShell>();
};

// The line break at the end of the label must not reach the dialog's filter name. A byte that is
// not valid UTF-8 (\xff) comes back as the replacement character, EF BF BD, since the answer has
// to be valid JSON text.
TEST_F(ExportCommands, PickSourceAnswersTheChoiceOrNull) {
  struct Case {
    const char* what;
    std::vector<std::string> chosen;
    json want;
  } const cases[] = {
      {"one file", {"/v/a.mp4"}, "/v/a.mp4"},
      {"cancelled", {}, nullptr},
      {"not UTF-8", {"/v/\xff.mp4"}, "/v/\xEF\xBF\xBD.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake->chosen = c.chosen;
    auto a = dispatch_at_once("pick_source", {{"label", "Vidéo\n"}});
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.value, c.want);
    ASSERT_TRUE(fake->opened);
    EXPECT_FALSE(fake->opened->multiple);
    EXPECT_EQ(fake->opened->filter.name, "Vidéo");
    EXPECT_EQ(fake->opened->filter.extensions.size(), 13u);
  }
}

// Choices keep the dialog's order and are not sorted. Cancelling gives an empty array here, where
// the single picker gives null, and a null label falls back to "Video".
TEST_F(ExportCommands, PickSourcesAnswersEveryChoiceInOrder) {
  fake->chosen = {"/v/c.mkv", "/v/a.mp4", "/v/b.mov"};
  auto a = dispatch_at_once("pick_sources", {{"label", nullptr}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, (json{"/v/c.mkv", "/v/a.mp4", "/v/b.mov"}));
  ASSERT_TRUE(fake->opened);
  EXPECT_TRUE(fake->opened->multiple);
  EXPECT_EQ(fake->opened->filter.name, "Video");

  fake->chosen.clear();
  a = dispatch_at_once("pick_sources", json::object());
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, json::array());
}

TEST_F(ExportCommands, ExportCopiesContentsAndPermissions) {
  // The source lies outside every folder of the application: the user chose where it goes.
  fs::path from = dir / "elsewhere" / "clip.mp4";
  put(from, "clip bytes");
  ::chmod(from.c_str(), 0640);
  fs::path dest = dir / "out" / "a b c.mp4";
  // An export doesn't create the destination folder, so the test has to; a missing one is a
  // failure tested further down.
  fs::create_directories(dest.parent_path());
  fake->save_choice = dest.string();

  // The proposed name is made fit for a file: in "a/b: c?" the slash, colon and question mark go,
  // a single space is left between the words, and .mp4 is added, giving "a b c.mp4".
  auto a = dispatch_and_wait("export_file", {{"from", from.string()}, {"name", "a/b: c?"}, {"label", "Vidéo"}});
  EXPECT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, dest.string());
  ASSERT_TRUE(fake->saved);
  EXPECT_EQ(fake->saved->proposed_name, "a b c.mp4");
  EXPECT_EQ(fake->saved->filter.name, "Vidéo");
  EXPECT_EQ(fake->saved->filter.extensions, std::vector<std::string>{"mp4"});
  EXPECT_EQ(get(dest), "clip bytes");
  // A new file commonly gets 0644, so finding 0640 shows that the mode was copied from the source.
  EXPECT_EQ(fs::status(dest).permissions() & fs::perms::mask, fs::perms(0640));
  EXPECT_EQ(names_in(dest.parent_path()), std::vector<std::string>{"a b c.mp4"});
  EXPECT_EQ(get(from), "clip bytes");
}

TEST_F(ExportCommands, ExportReplacesAnExistingFile) {
  fs::path from = dir / "clip.mp4";
  put(from, "new");
  fs::path dest = dir / "out" / "old.mp4";
  // The old text is longer than the new one, so writing over it without cutting the file would
  // leave a visible tail.
  put(dest, "old contents, longer");
  put(dest.parent_path() / ".old.mp4.part", "someone else's");
  fake->save_choice = dest.string();

  auto a = dispatch_and_wait("export_file", {{"from", from.string()}, {"name", nullptr}, {"label", nullptr}});
  EXPECT_TRUE(a.ok) << a.value;
  EXPECT_EQ(get(dest), "new");
  // With no name given, the source's own file name is proposed.
  EXPECT_EQ(fake->saved->proposed_name, "clip.mp4");
  // An unrelated file under the temporary name is neither replaced nor removed.
  EXPECT_EQ(names_in(dest.parent_path()), (std::vector<std::string>{".old.mp4.part", "old.mp4"}));
  EXPECT_EQ(get(dest.parent_path() / ".old.mp4.part"), "someone else's");
}

// Opening the destination for writing would empty the source before it was read. The three
// spellings (the same path, one with a dot in it, a link) show that comparing path text is not
// enough to notice this.
TEST_F(ExportCommands, ExportOntoTheSourceItselfLeavesItIntact) {
  fs::path from = dir / "lib" / "clip.mp4";
  put(from, "the only copy");
  fs::create_symlink(from, dir / "lib" / "link.mp4");
  for (const fs::path& dest : {from, dir / "lib" / "." / "clip.mp4", dir / "lib" / "link.mp4"}) {
    SCOPED_TRACE(dest.string());
    fake->save_choice = dest.string();
    auto a = dispatch_and_wait("export_file", {{"from", from.string()}});
    EXPECT_TRUE(a.ok) << a.value;
    EXPECT_EQ(a.value, dest.string());
    EXPECT_EQ(get(from), "the only copy");
    EXPECT_EQ(names_in(from.parent_path()), (std::vector<std::string>{"clip.mp4", "link.mp4"}));
  }
}

// The fresh folder holds just the source afterwards, so a cancelled dialog leaves no partial file.
// Cancelling is a success with a null answer, not an error.
TEST_F(ExportCommands, ExportCancelledCopiesNothing) {
  fs::path from = dir / "clip.mp4";
  put(from, "x");
  fake->save_choice.reset();
  auto a = dispatch_at_once("export_file", {{"from", from.string()}});
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, nullptr);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"clip.mp4"});
}

TEST_F(ExportCommands, ExportFailureLeavesTheDestinationAlone) {
  put(dir / "clip.mp4", "x");
  fs::create_directories(dir / "a folder");
  struct Case {
    const char* what;
    fs::path from;
    fs::path dest;
  } const cases[] = {
      {"missing source", dir / "missing.mp4", dir / "out" / "kept.mp4"},
      {"source is a folder", dir / "a folder", dir / "out" / "kept.mp4"},
      {"destination folder missing", dir / "clip.mp4", dir / "nowhere" / "x.mp4"},
      {"destination is a folder", dir / "clip.mp4", dir / "out" / "sub"},
  };
  // The rows share one out folder, and its contents are checked after each. A damaged kept.mp4 or
  // a leftover temporary file is therefore caught at the row that caused it.
  put(dir / "out" / "kept.mp4", "kept");
  fs::create_directories(dir / "out" / "sub");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake->save_choice = c.dest.string();
    auto a = dispatch_and_wait("export_file", {{"from", c.from.string()}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "export_failed");
    EXPECT_EQ(get(dir / "out" / "kept.mp4"), "kept");
    EXPECT_EQ(names_in(dir / "out"), (std::vector<std::string>{"kept.mp4", "sub"}));
  }
}

TEST_F(ExportCommands, OpenPathOnlyInsideTheDataFolder) {
  // The data folder is shared with the other tests, so it is emptied to start from known contents.
  fs::remove_all(data());
  put(data() / "projects" / "p1" / "clip.mp4", "x");
  put(*suite_dir / "outside.mp4", "x");
  // The name begins with the data folder's own path text, so a plain prefix comparison would let
  // it through. Whole path components have to be compared.
  put(*suite_dir / "data-evil" / "x.mp4", "x");
  // A link can be made before its target. The target is written next, so the refusal is due to
  // where the link leads and not to a missing file.
  fs::create_symlink(dir / "elsewhere.mp4", data() / "link.mp4");
  put(dir / "elsewhere.mp4", "x");
  struct Case {
    const char* what;
    fs::path path;
    bool opens;
  } const cases[] = {
      {"a file inside", data() / "projects" / "p1" / "clip.mp4", true},
      {"the data folder itself", data(), true},
      {"a dot-dot that stays inside", data() / "projects" / ".." / "projects", true},
      {"a dot-dot that leads outside", data() / ".." / "outside.mp4", false},
      {"a link that leads outside", data() / "link.mp4", false},
      {"a sibling sharing the prefix", *suite_dir / "data-evil" / "x.mp4", false},
      {"a path that does not exist", data() / "nothing.mp4", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake->opened_paths.clear();
    // Accepted paths are waited for, since the opener has to run first; refusals are expected at
    // once, before the opener is involved.
    auto a = c.opens ? dispatch_and_wait("open_path", {{"path", c.path.string()}})
                     : dispatch_at_once("open_path", {{"path", c.path.string()}});
    if (c.opens) {
      EXPECT_TRUE(a.ok) << a.value;
      EXPECT_EQ(a.value, nullptr);
      // The opener receives the path as the page wrote it, dot-dot included, and not the resolved
      // form used for the check.
      EXPECT_EQ(fake->opened_paths, std::vector<std::string>{c.path.string()});
    } else {
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(a.value, "chemin hors des dossiers de Zentoria");
      EXPECT_TRUE(fake->opened_paths.empty());
    }
  }
}

TEST_F(ExportCommands, OpenPathAnswersTheOpenersError) {
  fake->opener_error = "no handler for this file";
  // The data folder itself is a permitted path, so the call gets as far as the opener, whose
  // message is then passed on unchanged.
  auto a = dispatch_and_wait("open_path", {{"path", data().string()}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "no handler for this file");
}

// The address is built from the settings text: $HOME is expanded, each byte outside ASCII is
// percent-encoded (é becomes %C3%A9) and a slash ends it. Without a download entry the home folder
// is used.
TEST_F(ExportCommands, DownloadsOpenFindsTheFolder) {
  const fs::path home = dir / "home";
  struct Case {
    const char* what;
    std::optional<std::string> xdg_config;  // relative to the temp folder
    std::string dirs_file;                  // user-dirs.dirs in the config folder; empty = none
    std::string want_url;
  } const cases[] = {
      {"entry under HOME", std::nullopt, "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
       "file://" + home.string() + "/T%C3%A9l%C3%A9chargements/"},
      {"absolute entry in XDG_CONFIG_HOME", "cfg", "# comment\nXDG_DOWNLOAD_DIR=\"/srv/dl\"\n", "file:///srv/dl/"},
      {"no entry: the home folder", std::nullopt, "XDG_MUSIC_DIR=\"$HOME/Music\"\n", "file://" + home.string() + "/"},
      {"no settings file: the home folder", "empty-cfg", "", "file://" + home.string() + "/"},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The row number gives each custom settings folder a new name, such as cfg1 for the second
    // row. The last row's folder is never created, which is the case of no settings file.
    fs::path config = c.xdg_config ? dir / (*c.xdg_config + std::to_string(i)) : home / ".config";
    // Removes what an earlier row wrote, so that no row can pick up an old entry from the default
    // place.
    fs::remove_all(home / ".config");
    if (c.xdg_config)
      fake->env.set("XDG_CONFIG_HOME", config.string());
    else
      fake->env.remove("XDG_CONFIG_HOME");
    if (!c.dirs_file.empty()) put(config / "user-dirs.dirs", c.dirs_file);
    ++i;
    fake->launched.clear();
    auto a = dispatch_and_wait("downloads_open");
    EXPECT_TRUE(a.ok) << a.value;
    EXPECT_EQ(a.value, nullptr);
    EXPECT_EQ(fake->launched, std::vector<std::string>{c.want_url});
    EXPECT_TRUE(fake->opened_paths.empty());
  }
}

TEST_F(ExportCommands, DownloadsOpenFallsBackToTheOpener) {
  fake->launch_ok = false;
  auto a = dispatch_and_wait("downloads_open");
  EXPECT_TRUE(a.ok) << a.value;
  EXPECT_EQ(fake->opened_paths, std::vector<std::string>{(dir / "home").string()});

  fake->opener_error = "nothing opens folders";
  a = dispatch_and_wait("downloads_open");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "nothing opens folders");
}

}  // namespace
}  // namespace zentoria::clips
