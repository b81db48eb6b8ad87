// The editor's pure rules: clip references, file names, and how a child's end is worded.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "editor/edit_state.h"
#include "editor/preview_render.h"

using namespace zentoria;

// The status holds an exit code, a signal number and a core dump flag. A child ended by a signal
// has code -1 and is described by the signal's number and name. An exit code of 130 stays "exit
// status: 130" and is not read as 128 plus a signal.
TEST(EditorRules, ExitStatusInThePlatformsWords) {
  struct Case {
    base::ExitStatus status;
    const char* want;
  };
  const Case cases[] = {
      {{0, 0, false}, "exit status: 0"},
      {{1, 0, false}, "exit status: 1"},
      {{130, 0, false}, "exit status: 130"},
      {{-1, SIGKILL, false}, "signal: 9 (SIGKILL)"},
      {{-1, SIGSEGV, true}, "signal: 11 (SIGSEGV) (core dumped)"},
      {{-1, SIGABRT, true}, "signal: 6 (SIGABRT) (core dumped)"},
      {{-1, SIGTERM, false}, "signal: 15 (SIGTERM)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(editor::exit_status_text(c.status), c.want);
  }
  // The system's message is followed by the errno number in brackets.
  EXPECT_EQ(editor::os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(editor::os_error_text(EACCES), "Permission denied (os error 13)");
}

// An index must lie from 1 to 99. A project id needs 1 to 80 characters; ASCII letters, digits, -
// and _ pass, while a slash or an accented letter is refused.
TEST(EditorRules, ClipReferencesAndNames) {
  struct Case {
    std::string project;
    std::uint64_t index;
    bool ok;
  };
  const Case cases[] = {
      {"p-1", 0, false},   {"p-1", 1, true},  {"p-1", 99, true},          {"p-1", 100, false},
      {"", 1, false},      {"a/b", 1, false}, {std::string(80, 'x'), 7, true}, {std::string(81, 'x'), 7, false},
      {"été", 1, false},   {"A_z-9", 42, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.project + " #" + std::to_string(c.index));
    EXPECT_EQ(editor::valid_clip_ref(c.project, c.index), c.ok);
  }
  // The number is padded to two digits.
  EXPECT_EQ(editor::clip_stem(7), "clip-07");
  EXPECT_EQ(editor::clip_stem(42), "clip-42");
  EXPECT_EQ(editor::media_dir("/d", "p-1"), std::filesystem::path("/d/projects/p-1/media"));
}
