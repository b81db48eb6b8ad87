// The shell's real file dialogs on a private X server: the test plays the user in GTK's own dialog.
#include "base/child.h"
#include "shell/dialogs.h"
#include "shell/main_thread.h"

#include "child_line.h"
#include "gateway_standin.h"

#include <gtk/gtk.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace zentoria;

namespace {

// Passing -displayfd 1 makes Xvfb pick a free display number itself and write it to its stdout, so
// parallel runs do not fight over a fixed one. The line comes back without the colon: for "99"
// SetUpTestSuite builds DISPLAY as ":99".
std::optional<std::string> start_xvfb(std::optional<base::Child>& slot) {
  return test::start_and_read_line(slot, "Xvfb", {"-displayfd", "1", "-nolisten", "tcp"});
}

// Runs the main loop until `done` holds; the bound only keeps a broken build from hanging.
bool spin_until(const std::function<bool()>& done) {
  // The iteration below blocks until some source is ready. This timer wakes it every 20 ms, so
  // `done` and the deadline are looked at even when GTK has nothing to do.
  guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  // Asked once more, so a condition met by the last iteration still counts. The predicate runs
  // many times and has to stand being repeated.
  return done();
}

// GTK lists hidden toplevels too, hence the visibility test. With several choosers on screen the
// last one in the list wins, so a test closes one dialog before it waits for the next. The pointer
// is borrowed from GTK.
GtkFileChooser* shown_dialog() {
  GtkFileChooser* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
      found = GTK_FILE_CHOOSER(w->data);
  // Only the list cells are ours; the windows in it still belong to GTK.
  g_list_free(windows);
  return found;
}

// Gives null when no dialog appears within the 30 s of spin_until, so callers assert on it before
// they use it.
GtkFileChooser* wait_for_dialog() {
  GtkFileChooser* dialog = nullptr;
  spin_until([&] { return (dialog = shown_dialog()) != nullptr; });
  return dialog;
}

// The names are copied into strings, because the filters stay owned by the chooser and only the
// list is freed here.
std::vector<std::string> filter_names(GtkFileChooser* chooser) {
  std::vector<std::string> out;
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  for (GSList* f = filters; f; f = f->next) out.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)));
  g_slist_free(filters);
  return out;
}

// The X server and GTK's initialisation are shared by the suite, so the state is static and
// outlives each test's own fixture object.
class ShellDialogs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new test::TempDir();
    auto display = start_xvfb(xserver);
    // The environment has to be in place before gtk_init_check, since GTK and GIO read it as they
    // start. The portal is switched off because a dialog served by it would live in another
    // process, where shown_dialog cannot find it. The memory backend keeps settings out of the
    // user's own.
    setenv("XDG_RUNTIME_DIR", dir->path().c_str(), 1);
    setenv("HOME", dir->path().c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("GIO_USE_VFS", "local", 1);
    setenv("GTK_USE_PORTAL", "0", 1);
    // Without a display gtk_ready stays false and SetUp skips the tests instead of failing them.
    if (display) {
      setenv("DISPLAY", (":" + *display).c_str(), 1);
      gtk_ready = gtk_init_check(nullptr, nullptr);
    }
    shell::mark_main_thread();
  }
  static void TearDownTestSuite() {
    if (xserver) {
      xserver->kill(SIGTERM);
      // Waiting after the signal reaps the server before its handle is dropped.
      xserver->wait();
      xserver.reset();
    }
    delete dir;
  }
  void SetUp() override {
    if (!gtk_ready) GTEST_SKIP() << "no X server for the dialogs";
  }
  void TearDown() override {
    // A test that failed half-way leaves its dialog open: close it so the next test sees its own.
    if (GtkFileChooser* left = shown_dialog()) gtk_dialog_response(GTK_DIALOG(left), GTK_RESPONSE_CANCEL);
    spin_until([] { return shown_dialog() == nullptr; });
  }

  static inline test::TempDir* dir = nullptr;
  static inline std::optional<base::Child> xserver;
  static inline bool gtk_ready = false;
};

TEST_F(ShellDialogs, OpenDialogAnswersTheChosenFile) {
  const auto folder = dir->path() / "videos";
  std::filesystem::create_directories(folder);
  for (const char* name : {"a.mp4", "b.mkv", "notes.txt"}) std::ofstream(folder / name) << "x";

  // An empty optional means the callback has not run; an empty vector inside it means it ran
  // without a file.
  std::optional<std::vector<std::string>> answer;
  shell::pick_files({{"Vidéo", {"mp4", "mkv"}}, true}, [&](std::vector<std::string> paths) { answer = std::move(paths); });
  GtkFileChooser* dialog = wait_for_dialog();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(gtk_file_chooser_get_action(dialog), GTK_FILE_CHOOSER_ACTION_OPEN);
  EXPECT_TRUE(gtk_file_chooser_get_select_multiple(dialog));
  EXPECT_EQ(filter_names(dialog), std::vector<std::string>{"Vidéo"});

  // Playing a multiple selection in GTK's own widget is not reliable from outside; one is enough
  // to show that the chosen path comes back (the order of several is the commands' test).
  gtk_file_chooser_select_filename(dialog, (folder / "b.mkv").c_str());
  // GTK loads the folder in the background, so the selection shows up some iterations after the
  // call. Accepting before that would answer without the file.
  ASSERT_TRUE(spin_until([&] {
    GSList* chosen = gtk_file_chooser_get_filenames(dialog);
    guint n = g_slist_length(chosen);
    // This list owns its strings as well, unlike the filter list, so both are freed.
    g_slist_free_full(chosen, g_free);
    return n == 1;
  }));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(spin_until([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, std::vector<std::string>{(folder / "b.mkv").string()});
}

TEST_F(ShellDialogs, CancelledDialogsAnswerNothing) {
  std::optional<std::vector<std::string>> opened;
  shell::pick_files({{"Video", {"mp4"}}, false}, [&](std::vector<std::string> paths) { opened = std::move(paths); });
  GtkFileChooser* dialog = wait_for_dialog();
  ASSERT_TRUE(dialog);
  EXPECT_FALSE(gtk_file_chooser_get_select_multiple(dialog));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(spin_until([&] { return opened.has_value(); }));
  // Cancelling still calls back, with an empty list, so a caller is not left waiting.
  EXPECT_TRUE(opened->empty());
  // The first dialog must be gone, or the next wait_for_dialog would find it instead of the save
  // dialog.
  spin_until([] { return shown_dialog() == nullptr; });

  bool saved = false;
  // Starts with a text, so that nullopt at the end can only come from the callback.
  std::optional<std::string> path = "unset";
  shell::pick_save_path({"clip.mp4", {"Video", {"mp4"}}}, [&](std::optional<std::string> p) {
    saved = true;
    path = std::move(p);
  });
  dialog = wait_for_dialog();
  ASSERT_TRUE(dialog);
  // This is the response GTK gives when the window itself is closed; it has to count as a cancel
  // too.
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
  ASSERT_TRUE(spin_until([&] { return saved; }));
  EXPECT_EQ(path, std::nullopt);
}

TEST_F(ShellDialogs, SaveDialogProposesTheNameAndAnswersThePath) {
  const auto folder = dir->path() / "out";
  std::filesystem::create_directories(folder);
  // The outer optional tells whether the callback ran, the inner one whether it brought a path.
  std::optional<std::optional<std::string>> answer;
  shell::pick_save_path({"a b c.mp4", {"Vidéo", {"mp4"}}}, [&](std::optional<std::string> p) { answer = std::move(p); });
  GtkFileChooser* dialog = wait_for_dialog();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(gtk_file_chooser_get_action(dialog), GTK_FILE_CHOOSER_ACTION_SAVE);
  EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(dialog));
  gchar* name = gtk_file_chooser_get_current_name(dialog);
  EXPECT_STREQ(name, "a b c.mp4");
  g_free(name);
  EXPECT_EQ(filter_names(dialog), std::vector<std::string>{"Vidéo"});

  gtk_file_chooser_set_current_folder(dialog, folder.c_str());
  // The folder change is asynchronous as well: accepting too early would answer a path in the
  // folder shown before.
  ASSERT_TRUE(spin_until([&] {
    gchar* current = gtk_file_chooser_get_current_folder(dialog);
    bool there = current && folder == current;
    g_free(current);
    return there;
  }));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(spin_until([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, (folder / "a b c.mp4").string());
}

}  // namespace
