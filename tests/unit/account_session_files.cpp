/*
 * Tests the session's files on disk: where their folder lies, how token and profile are written
 * and read back, and what remains after a failed write. The tests use real files in a temporary
 * folder because modes, links and size limits are part of what is checked. Clearing the session,
 * which also resets the global ADMIN, the connection status and the device identifier come last.
 */
#include "account/session_files.h"
#include "base/json_file.h"

#include "file_limit.h"
#include "gateway_standin.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <fstream>

using namespace zentoria::account;
using zentoria::test::TempDir;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// lstat reports a link itself rather than its target. The mask drops the file type, so the result
// compares directly with 0600. A failed call marks the test failed and returns 0.
unsigned mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

void put(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

}  // namespace

TEST(SessionFiles, DataDirectoryRules) {
  struct Case {
    const char* name;
    UserDirs dirs;
    fs::path expected;
  };
  // A relative or empty XDG folder gives way to .local/share under HOME, so the session's place
  // does not depend on the current directory.
  const Case cases[] = {
      {"xdg absolute", {"/home/u", "/xdg/data"}, "/xdg/data/Zentoria"},
      {"xdg relative ignored", {"/home/u", "data"}, "/home/u/.local/share/Zentoria"},
      {"xdg empty ignored", {"/home/u", ""}, "/home/u/.local/share/Zentoria"},
      {"no xdg", {"/home/u", std::nullopt}, "/home/u/.local/share/Zentoria"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(session_dir(c.dirs), c.expected);
  }
  // An empty HOME falls back to the password database, never to a relative ".local".
  EXPECT_TRUE(session_dir(UserDirs{"", std::nullopt}).is_absolute());
  EXPECT_EQ(session_token_path("/s"), fs::path("/s/session.tok"));
  EXPECT_EQ(profile_path("/s"), fs::path("/s/profile.json"));
}

TEST(SessionFiles, TokenReadingRules) {
  TempDir tmp;
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    std::optional<std::string> token;
  };
  // Blanks, Unicode ones included, are trimmed before the prefix is checked. The prefix needs its
  // exact lower case and its colon, so "DPAPI:AQ" and "dpapiAQAAAN" are read as ordinary tokens.
  const Case cases[] = {
      {"no file", std::nullopt, std::nullopt},
      {"plain", "tok-123", "tok-123"},
      {"line end", "tok-123\n", "tok-123"},
      {"crlf and blanks", "  tok-123 \r\n", "tok-123"},
      {"blanks only", " \n\t\r\n ", std::nullopt},
      {"empty", "", std::nullopt},
      {"sealed", "dpapi:AQAAAN", std::nullopt},
      {"sealed after blanks", "  dpapi:AQAAAN", std::nullopt},
      {"prefix without colon", "dpapiAQAAAN", "dpapiAQAAAN"},
      {"prefix not at start", "xdpapi:AQ", "xdpapi:AQ"},
      {"upper case prefix", "DPAPI:AQ", "DPAPI:AQ"},
      {"invalid utf-8", "tok\xff", std::nullopt},
      {"unicode blanks", "\xc2\xa0tok\xe3\x80\x80", "tok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder per case keeps "no file" from seeing a token left by another case.
    fs::path dir = tmp / c.name;
    if (c.content) put(session_token_path(dir), *c.content);
    EXPECT_EQ(read_session_token(dir), c.token);
  }
}

TEST(SessionFiles, PrivateModesFromCreation) {
  TempDir tmp;
  fs::path dir = tmp / "share" / "Zentoria";
  ::umask(022);
  // Under umask 022 plain creation gives 0755 folders and 0644 files, so the 0700 and 0600 below
  // must come from the save functions. The umask stays set for the whole process.
  save_session_token("secret-token", dir);
  save_profile(json{{"name", "Ana"}, {"email", "a@b.c"}}, dir);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(session_token_path(dir)), 0600u);
  EXPECT_EQ(mode_of(profile_path(dir)), 0600u);
  EXPECT_EQ(*zentoria::base::read_file(session_token_path(dir)), "secret-token");
  EXPECT_EQ(*zentoria::base::read_file(profile_path(dir)), R"({"email":"a@b.c","name":"Ana"})");
  EXPECT_EQ(read_profile(dir), (json{{"name", "Ana"}, {"email", "a@b.c"}}));

  // A wider file or folder left by someone else is narrowed, and the new token replaces the old one whole.
  ::chmod(session_token_path(dir).c_str(), 0644);
  ::chmod(dir.c_str(), 0755);
  save_session_token("t2", dir);
  EXPECT_EQ(mode_of(session_token_path(dir)), 0600u);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(read_session_token(dir), "t2");
  ::chmod(dir.c_str(), 0777);
  // Saving the profile has to narrow the folder as well, here from 0777.
  save_profile(json::object(), dir);
  EXPECT_EQ(mode_of(dir), 0700u);
}

// A write that cannot complete (a full disk) is answered, and the previous token stays.
TEST(SessionFiles, FailedWritesAreAnswered) {
  TempDir tmp;
  fs::path dir = tmp / "Zentoria";
  ASSERT_TRUE(save_session_token("old", dir));
  ASSERT_TRUE(save_profile(json{{"name", "x"}}, dir));
  int code = zentoria::test::run_on_full_disk([&] {
    // Both saves run before their results are combined; calling them inside the && would skip the
    // profile whenever the token save succeeded.
    bool token_failed = !save_session_token("a-token-longer-than-the-limit", dir);
    bool profile_failed = !save_profile(json{{"name", "a name longer than the limit"}}, dir);
    return token_failed && profile_failed ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_session_token(dir), "old");
  EXPECT_EQ(read_profile(dir), (json{{"name", "x"}}));
}

TEST(SessionFiles, WritesNeverFollowALink) {
  TempDir tmp;
  fs::path dir = tmp / "Zentoria";
  fs::create_directories(dir);
  fs::path target = tmp / "elsewhere";
  put(target, "keep");
  fs::create_symlink(target, session_token_path(dir));
  fs::create_symlink(target, profile_path(dir));
  // The links sit at the final names, so a save that opened those names for writing would
  // overwrite the target.
  save_session_token("secret-token", dir);
  save_profile(json::object(), dir);
  EXPECT_EQ(*zentoria::base::read_file(target), "keep");
}

// Another thread may read the token at any moment: a rewrite must never show it cut or emptied.
TEST(SessionFiles, FailedRewriteKeepsThePreviousToken) {
  TempDir tmp;
  fs::path dir = tmp / "Zentoria";
  save_session_token("old-token-1234", dir);
  // A leftover temporary link is neither written through nor in the way.
  fs::path target = tmp / "elsewhere";
  put(target, "keep");
  // += extends the file name, giving session.tok.tmp beside the token; / would make a path below
  // it.
  fs::create_symlink(target, fs::path(session_token_path(dir)) += ".tmp");
  save_session_token("new-token-5678", dir);
  EXPECT_EQ(read_session_token(dir), "new-token-5678");
  EXPECT_EQ(*zentoria::base::read_file(target), "keep");

  // The file size limit makes the write stop after 8 bytes, as a full disk would.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // SIGXFSZ kills the process by default. Once it is ignored, the write fails with an error that
    // the save function can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    // The limit is set in a child because it holds for the whole process, and an unprivileged one
    // cannot raise its hard limit again.
    rlimit limit{8, 8};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The token has 31 bytes against a limit of 8, so writing in place would leave "a-much-l". The
    // parent judges by the file, not by this call's result.
    save_session_token("a-much-longer-replacement-token", dir);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(read_session_token(dir), "new-token-5678");
  EXPECT_EQ(mode_of(session_token_path(dir)), 0600u);
}

TEST(SessionFiles, ClearSession) {
  TempDir tmp;
  fs::path dir = tmp / "Zentoria";
  save_session_token("secret-token", dir);
  save_profile(json{{"name", "x"}}, dir);
  // The flag is raised first so that its reset can be seen, and raised again below because the
  // first call has lowered it. A folder that does not exist must not stop the reset.
  ADMIN = true;
  clear_session(dir);
  EXPECT_FALSE(ADMIN);
  EXPECT_FALSE(fs::exists(session_token_path(dir)));
  EXPECT_FALSE(fs::exists(profile_path(dir)));
  ADMIN = true;
  clear_session(tmp / "never-made");
  EXPECT_FALSE(ADMIN);
}

TEST(SessionFiles, ProfileReading) {
  TempDir tmp;
  fs::path dir = tmp / "Zentoria";
  EXPECT_EQ(read_profile(dir), std::nullopt);
  // Any valid JSON is returned, whatever its shape, so an array passes; broken text gives the same
  // nullopt as a missing file.
  put(profile_path(dir), "[1,2]");
  EXPECT_EQ(read_profile(dir), json::parse("[1,2]"));
  put(profile_path(dir), "{not json");
  EXPECT_EQ(read_profile(dir), std::nullopt);
}

TEST(SessionFiles, SessionStatus) {
  TempDir tmp;
  fs::path dir = tmp / "Zentoria";
  // online needs both the flag and a token: true without a token gives false here, as does false
  // with one at the end.
  auto none = session_status(true, dir);
  EXPECT_FALSE(none.connected);
  EXPECT_FALSE(none.online);
  EXPECT_EQ(none.reason, "non connecté");
  save_session_token("secret-token", dir);
  auto some = session_status(true, dir);
  EXPECT_TRUE(some.connected);
  EXPECT_TRUE(some.online);
  EXPECT_EQ(some.reason, "connecté");
  EXPECT_FALSE(session_status(false, dir).online);
}

TEST(SessionFiles, DeviceIdentifier) {
  TempDir tmp;
  const fs::path etc = tmp / "etc-machine-id";
  const fs::path dbus = tmp / "dbus-machine-id";
  // sha256 of "0123abcd|linux|x86_64" and of "|linux|x86_64".
  const std::string with_id = "a86bf94245f93c1fb705ac13f3c83126fafa47b3f7abf6344d05bd971083e67f";
  const std::string without = "fa6244435d4a5f5ef75e3b0ac7701cc5a652f7f39cbcf42e779efe4dda693f73";
  struct Case {
    const char* name;
    std::optional<std::string> etc_content, dbus_content;
    std::string machine, device;
  };
  // The first file wins if it has content after trimming, as "0123abcd" over "ffff" shows; a blank
  // one counts as missing. With neither, the hash covers an empty first part, so such machines
  // share one device value.
  const Case cases[] = {
      {"etc", "0123abcd\n", "ffff", "0123abcd", with_id},
      {"etc empty, dbus used", "", "0123abcd\n", "0123abcd", with_id},
      {"etc blank, dbus used", " \n", "0123abcd", "0123abcd", with_id},
      {"etc missing, dbus used", std::nullopt, "0123abcd", "0123abcd", with_id},
      {"neither", std::nullopt, std::nullopt, "", without},
      {"both empty", "", "", "", without},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases that expect a missing file need the previous one gone; fs::remove just returns false
    // when there is nothing to delete.
    fs::remove(etc);
    fs::remove(dbus);
    if (c.etc_content) put(etc, *c.etc_content);
    if (c.dbus_content) put(dbus, *c.dbus_content);
    std::string machine = machine_identifier({etc, dbus});
    EXPECT_EQ(machine, c.machine);
    EXPECT_EQ(device_id_for(machine), c.device);
  }
  // This machine's identifier is computed once and is always 64 lowercase hex digits.
  const std::string& id = device_id();
  // Comparing addresses shows that one stored string is returned; equal values would also pass if
  // it were computed again.
  EXPECT_EQ(&id, &device_id());
  ASSERT_EQ(id.size(), 64u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
}
