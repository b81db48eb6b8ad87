/*
 * Checks the rules for fetching a video from a link: which addresses are accepted, how error text
 * becomes a code, how a title is cleaned, how progress lines add up, and where the file lands and
 * under what name. Tests walk a table of cases, with SCOPED_TRACE naming the failing row. The text
 * rules need no disk, while the naming, clean-up and downloads folder tests share a fixture that
 * gives each test a temporary folder of its own.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "clips/export.h"
#include "clips/link_fetch.h"

namespace zentoria::clips {
namespace {

namespace fs = std::filesystem;

// Blanks are dropped at both ends, Unicode ones such as U+00A0 and U+2003 included, but one left
// inside refuses the address. The scheme is matched in lower case only, and text in front of it,
// such as an option, refuses the whole value.
TEST(LinkAddress, Check) {
  struct Case {
    std::string url;
    std::optional<std::string> want;
  };
  // The prefix is 15 characters, so this address is exactly 2048 long and passes; the row with one
  // more "x" is refused.
  const std::string at_limit = "https://a.test/" + std::string(2048 - 15, 'x');
  const Case cases[] = {
      {"  https://a.test/v \n", "https://a.test/v"},
      {"\u00a0http://a.test/v\u2003", "http://a.test/v"},
      {"HTTP://a.test/v", std::nullopt},
      {"ftp://a.test/v", std::nullopt},
      {"-o/tmp/x https://a.test", std::nullopt},
      {"https://a.test/a\tb", std::nullopt},
      {"https://a.test/a\u00a0b", std::nullopt},
      {at_limit, at_limit},
      {at_limit + "x", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(check_link_address(c.url), c.want);
  }
}

TEST(LinkErrors, Classify) {
  struct Case {
    const char* text;
    const char* code;
  };
  // Order matters where a text fits two codes: the 429 row also says "Unable to download webpage",
  // which alone with a timeout gives "offline", yet the 429 decides. Text that matches nothing,
  // empty text included, falls back to "link_unavailable".
  const Case cases[] = {
      {"ERROR: [Errno 28] No space left on device", "disk_full"},
      {"ERROR: HTTP Error 429: Too Many Requests\nUnable to download webpage", "link_unavailable"},
      {"Sign in to confirm you're not a bot", "link_unavailable"},
      {"ERROR: Unsupported URL: https://x", "link_unsupported"},
      {"ERROR: Private video", "link_inaccessible"},
      {"ERROR: HTTP Error 404: Not Found", "link_inaccessible"},
      {"Unable to download webpage: timed out", "offline"},
      {"ERROR: No video formats found!", "link_not_video"},
      {"ERROR: Requested format is not available", "link_inaccessible"},  // "not available" comes first
      {"something else entirely", "link_unavailable"},
      {"", "link_unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(classify_ytdlp_error(c.text), c.code);
  }
}

TEST(LinkTitle, Clean) {
  struct Case {
    std::string title, want;
  };
  // A run of refused characters becomes one space and the ends are trimmed, so "a/b\c:..d" gives
  // "a b c d" and no path separator survives. Letters and digits of other scripts stay, as does
  // "_", while "-" goes. A title with nothing left becomes "video", and 100 letters are cut to 80.
  // The "\xff" literal is split because the hex escape would otherwise swallow the "b" of "byte".
  const Case cases[] = {
      {"Ünïcödé — clip #1!", "Ünïcödé clip 1"},
      {"  a/b\\c:..d  ", "a b c d"},
      {"../../etc/passwd", "etc passwd"},
      {"x-y_z", "x-y z"},
      {"日本語 ١٢٣", "日本語 ١٢٣"},
      {"!!!", "video"},
      {"", "video"},
      {std::string(100, 'a'), std::string(80, 'a')},
      {std::string("bad\xff" "byte"), "bad byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(clean_video_title(c.title), c.want);
  }
}

// A line holds the bytes so far, the total, an estimated total and the state. The counter
// remembers earlier parts, so the steps of a case must run in order.
TEST(LinkProgress, Counter) {
  struct Step {
    const char* line;
    std::optional<std::uint64_t> size;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> emitted;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  using P = std::pair<std::uint64_t, std::uint64_t>;
  // In the restart case the count drops from 2000000 to 1500000, so the first 2000000 are kept as
  // a closed part: 2000000 + 1500000 = 3500000 downloaded, of 2000000 + 4000000 = 6000000. In the
  // two-part case 500000 more is under a mebibyte and stays silent until "finished", which reports
  // whatever the step.
  const Case cases[] = {
      {"estimate stands in for a missing total", {{"2000000 NA 5000000 downloading", {}, P{2000000, 5000000}}}},
      {"less than a mebibyte is held back", {{"1000 NA 5000 downloading", {}, {}}}},
      {"two parts add up",
       {{"3000000 NA NA finished", {}, P{3000000, 3000000}},
        {"500000 NA NA downloading", {}, {}},
        {"500000 NA NA finished", {}, P{3500000, 3500000}}}},
      {"a restart counts as a new part",
       {{"2000000 4000000 NA downloading", {}, P{2000000, 4000000}},
        {"1500000 4000000 NA downloading", {}, P{3500000, 6000000}}}},
      {"the announced size wins", {{"2000000 3000000 NA downloading", 9000000, P{2000000, 9000000}}}},
      {"bad numbers read as nothing", {{"-5 inf nan finished", {}, P{0, 0}}, {"x", {}, {}}}},
      {"huge values saturate", {{"1e30 NA NA finished", {}, P{UINT64_MAX, UINT64_MAX}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new counter for each case, since sums carried over from the previous one would change the
    // expected numbers.
    LinkProgressCounter counter;
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.line);
      auto e = counter.line(s.line, s.size);
      // Must be an ASSERT: it leaves the test before an empty expectation could be dereferenced
      // below.
      ASSERT_EQ(e.has_value(), s.emitted.has_value());
      if (e) {
        EXPECT_EQ(P(e->downloaded, e->total), *s.emitted);
      }
    }
  }
}

// Gives each test an empty temporary folder, removed with its contents afterwards.
class LinkFolder : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zentoria-names-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so it needs the string's own writable buffer, and the
    // real name can be read from tmpl only after the call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }
  void touch(const std::string& name) { std::ofstream(dir / name) << "x"; }
};

TEST_F(LinkFolder, UniqueFileName) {
  struct Case {
    std::vector<std::string> taken;
    std::string name, want;
  };
  // The number goes before the last extension only, hence "x.tar (2).gz", and a name that merely
  // starts with a dot counts as having no extension. Counting starts at 2 and takes the first free
  // number.
  const Case cases[] = {
      {{}, "a.mp4", "a.mp4"},
      {{"a.mp4"}, "a.mp4", "a (2).mp4"},
      {{"a.mp4", "a (2).mp4"}, "a.mp4", "a (3).mp4"},
      {{"x.tar.gz"}, "x.tar.gz", "x.tar (2).gz"},
      {{".hidden"}, ".hidden", ".hidden (2)"},
      {{"noext"}, "noext", "noext (2)"},
      // "@" marks a dangling link: the name is held all the same.
      {{"@a.mp4"}, "a.mp4", "a (2).mp4"},
      {{"a.mp4", "@a (2).mp4"}, "a.mp4", "a (3).mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto& n : c.taken) {
      if (n.starts_with("@"))
        fs::create_symlink(dir / "nowhere", dir / n.substr(1));
      else
        touch(n);
    }
    EXPECT_EQ(unique_file_name(dir, c.name), dir / c.want);
    // Empties the folder for the next case; fs::remove takes away a link itself, so the dangling
    // ones go too.
    for (auto& n : c.taken) fs::remove(dir / (n.starts_with("@") ? n.substr(1) : n));
  }
  // With the plain name and the numbers 2 to 999 all taken, the search gives up instead of going
  // on to 1000.
  touch("full.mp4");
  for (int n = 2; n <= 999; ++n) touch("full (" + std::to_string(n) + ").mp4");
  EXPECT_EQ(unique_file_name(dir, "full.mp4"), std::nullopt);
}

// Files are matched by the id at the start of the name, whatever follows it, so the partial
// download goes too, while a name holding the id further in stays.
TEST_F(LinkFolder, RemoveFetchFiles) {
  for (auto n : {"0123456789abcdef.mp4", "0123456789abcdef.f137.mp4.part", "keep.mp4", "x0123456789abcdef"}) touch(n);
  remove_fetch_files(dir, "0123456789abcdef");
  EXPECT_TRUE(fs::exists(dir / "keep.mp4"));
  EXPECT_TRUE(fs::exists(dir / "x0123456789abcdef"));
  EXPECT_FALSE(fs::exists(dir / "0123456789abcdef.mp4"));
  EXPECT_FALSE(fs::exists(dir / "0123456789abcdef.f137.mp4.part"));
  remove_fetch_files(dir / "missing", "0123456789abcdef");  // silent
}

TEST_F(LinkFolder, DownloadsDir) {
  fs::create_directories(dir / "cfg");
  std::ofstream(dir / "cfg/user-dirs.dirs")
      << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n";
  fs::create_directories(dir / "abs");
  std::ofstream(dir / "abs/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n";
  // As xdg-user-dirs reads it: the last entry wins, spaces around "=", escapes inside the quotes.
  fs::create_directories(dir / "two");
  // Once unescaped in C++, the second entry reads "$HOME/A \"b\"", and the reader must drop those
  // backslashes as well.
  std::ofstream(dir / "two/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"/first\"\nXDG_DOWNLOAD_DIR = \"$HOME/A \\\"b\\\"\"\n";
  struct Case {
    const char* name;
    std::optional<std::string> config, home, tmp;
    fs::path want;
  };
  const std::string h = (dir / "home").string();
  // "$HOME" stands for the home passed in. That folder is never created here, so the answer does
  // not depend on its existence. Without a settings file the home folder itself is the answer.
  const Case cases[] = {
      {"home-relative entry", (dir / "cfg").string(), h, {}, dir / "home/Téléchargements"},
      {"absolute entry", (dir / "abs").string(), h, {}, "/srv/dl"},
      {"no settings file", (dir / "none").string(), h, {}, h},
      {"the last entry wins", (dir / "two").string(), h, {}, dir / "home/A \"b\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(downloads_dir(c.config, c.home, c.tmp), c.want);
    // "Open Downloads" reads the same folder.
    zentoria::base::Env env;
    if (c.config) env.set("XDG_CONFIG_HOME", *c.config);
    if (c.home) env.set("HOME", *c.home);
    EXPECT_EQ(user_downloads_folder(env), c.want);
  }
}

}  // namespace
}  // namespace zentoria::clips
