#include <sys/stat.h>

#include "clips/ytdlp.h"
#include "link_harness.h"

namespace zentoria::test {
namespace {

using clips::SelfUpdateOptions;

// A private copy of the stand-in as the shipped program: its control files lie beside it.
class YtdlpTest : public LinkTest {
 protected:
  fs::path ship, data_copy, stamp;
  static constexpr std::uint64_t kNow = 1'800'000'000;

  void SetUp() override {
    LinkTest::SetUp();
    ship = root / "resources/runtime/yt-dlp/yt-dlp";
    fs::create_directories(ship.parent_path());
    fs::copy_file(ytdlp_standin(), ship);
    paths.yt_dlp = ship;
    data_copy = clips::ytdlp_data_path(data);
    stamp = clips::ytdlp_stamp_path(data);
  }
  // nullopt: no file; "" a program that prints no version.
  void place(const fs::path& program, const std::optional<std::string>& version, const std::string& marker = "") {
    // Removal errors are dropped because either file may be absent. The version file goes too, or
    // a later program at this path would answer with the old version.
    std::error_code ec;
    fs::remove(program, ec);
    fs::remove(program.string() + ".version", ec);
    if (!version) return;
    fs::create_directories(program.parent_path());
    // The marker changes the bytes but not the behaviour, so a test can tell this copy from the
    // shipped one. The stream closes at the end of the statement, so the script is complete before
    // it is run.
    std::ofstream(program) << slurp(ytdlp_standin()) << marker;
    // A file made by ofstream has no execute bit.
    fs::permissions(program, fs::perms(0755));
    std::ofstream(program.string() + ".version") << *version;
  }
  SelfUpdateOptions at_now() {
    SelfUpdateOptions o;
    o.now = [] { return kNow; };
    return o;
  }
};

TEST_F(YtdlpTest, VersionProbe) {
  EXPECT_EQ(clips::ytdlp_version(ship), "2025.01.15");
  EXPECT_EQ(clips::ytdlp_version(root / "nothing"), std::nullopt);
  place(ship, "");
  EXPECT_EQ(clips::ytdlp_version(ship), std::nullopt);
  // Prints a plausible version but exits with 1: output counts only when the program also
  // succeeds.
  std::ofstream(root / "failing") << "#!/bin/sh\necho 2099.01.01\nexit 1\n";
  fs::permissions(root / "failing", fs::perms(0755));
  EXPECT_EQ(clips::ytdlp_version(root / "failing"), std::nullopt);
}

TEST_F(YtdlpTest, PickTheNewerCopy) {
  struct Case {
    const char* name;
    std::optional<std::string> ship_version, data_version;
    std::string want;  // "ship", "data" or the bare name
  };
  // A tie goes to the data copy, but only if both print a version; when both are mute the shipped
  // one wins. Where one version is a prefix of the other, the longer is newer, so 2025.01.15.1
  // beats 2025.01.15.
  const Case cases[] = {
      {"neither copy", {}, {}, "yt-dlp"},
      {"only a data copy, not even asked", {}, "", "data"},
      {"only the shipped copy", "2025.01.15", {}, "ship"},
      {"newer data copy", "2025.01.15", "2025.03.02", "data"},
      {"older data copy", "2025.01.15", "2024.12.01", "ship"},
      {"equal versions", "2025.01.15", "2025.01.15", "data"},
      {"a prefix is older", "2025.01.15.1", "2025.01.15", "ship"},
      {"mute data copy", "2025.01.15", "", "ship"},
      {"mute shipped copy", "", "2024.01.01", "data"},
      {"both mute", "", "", "ship"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    place(ship, c.ship_version);
    place(data_copy, c.data_version);
    std::string want = c.want == "ship" ? ship.string() : c.want == "data" ? data_copy.string() : c.want;
    EXPECT_EQ(clips::pick_ytdlp(paths), want);
  }
}

TEST_F(YtdlpTest, StampText) {
  struct Case {
    const char* text;
    std::uint64_t want;
  };
  // Surrounding space and a single plus sign are accepted; anything else that is not wholly a
  // number gives 0. The largest 64-bit value still parses, and one more overflows to 0 instead of
  // wrapping.
  const Case cases[] = {{"1700000000", 1700000000}, {" +42\n", 42}, {"", 0},   {"abc", 0}, {"12a", 0},
                        {"-5", 0},                  {"++1", 0},    {"18446744073709551615", UINT64_MAX},
                        {"18446744073709551616", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(clips::parse_ytdlp_stamp(c.text), c.want);
  }
}

TEST_F(YtdlpTest, SelfUpdateRunsAtMostOnceADay) {
  struct Case {
    const char* name;
    std::optional<std::string> stamp_text;
    bool runs;
  };
  // The limit is inclusive: an age of exactly 86400 seconds runs. A stamp in the future must not
  // run, although kNow minus the stamp would wrap to a huge age in unsigned arithmetic.
  const Case cases[] = {
      {"no stamp", {}, true},
      {"a day and a second ago", std::to_string(kNow - 86401), true},
      {"exactly a day ago", std::to_string(kNow - 86400), true},
      {"an hour ago", std::to_string(kNow - 3600), false},
      {"not a number", "soon", true},
      {"an hour in the future", std::to_string(kNow + 3600), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data / "bin");
    if (c.stamp_text) {
      fs::create_directories(stamp.parent_path());
      std::ofstream(stamp) << *c.stamp_text;
    }
    clips::ytdlp_self_update(data, ship, at_now());
    EXPECT_EQ(fs::exists(data_copy), c.runs);
    // A run writes the current time; a skipped one leaves the old text as it was.
    EXPECT_EQ(slurp(stamp), c.runs ? std::to_string(kNow) : c.stamp_text.value_or(""));
    if (c.runs) {
      EXPECT_EQ(slurp(data_copy), slurp(ship));
      EXPECT_EQ(fs::status(data_copy).permissions() & fs::perms::all, fs::perms(0755));
      EXPECT_FALSE(fs::exists(data_copy.string() + ".copy"));
    }
  }
}

TEST_F(YtdlpTest, SelfUpdateOutcomes) {
  struct Case {
    const char* name;
    std::optional<std::string> data_version;  // a data copy already there
    const char* update;                       // what its "-U" does
    bool kept;
    // Read only when the copy is kept, since a removed file has no bytes to compare.
    bool replaced;  // the shipped copy was copied over it
  };
  const Case cases[] = {
      {"first copy, up to date", {}, "", true, true},
      {"first copy, update fails", {}, "fail", false, true},
      {"newer data copy is updated in place", "2099.01.01", "newer 2099.02.01", true, false},
      {"equal data copy is updated in place", "2025.01.15", "", true, false},
      {"older data copy is replaced", "2020.01.01", "", true, true},
      {"a copy that stays mute after the update is removed", "", "", false, true},
      {"update that never ends", "2099.01.01", "hang", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data / "bin");
    place(data_copy, c.data_version, "\n// data copy\n");
    // place() returns before making the directory when there is no version, yet the control file
    // below needs it.
    fs::create_directories(data / "bin");
    std::ofstream(data_copy.string() + ".update") << c.update;
    SelfUpdateOptions o = at_now();
    // 40 looks at 50 ms give an update about two seconds to finish. The hanging row gets 3, about
    // 150 ms, as it always uses up its limit.
    o.max_looks = 40;
    o.look_interval = std::chrono::milliseconds(50);
    if (std::string(c.update) == "hang") o.max_looks = 3;
    clips::ytdlp_self_update(data, ship, o);
    EXPECT_EQ(fs::exists(data_copy), c.kept);
    if (c.kept) {
      EXPECT_EQ(slurp(data_copy) == slurp(ship), c.replaced);
      if (std::string(c.update).starts_with("newer ")) {
        // Drops the six characters of "newer ", leaving 2099.02.01 as the version the updated copy
        // must print.
        EXPECT_EQ(clips::ytdlp_version(data_copy), std::string(c.update).substr(6));
      }
    }
    // The stamp is written even when the update fails or hangs, so a broken update is not retried
    // at every start.
    EXPECT_EQ(slurp(stamp), std::to_string(kNow));
    reap_every_child();
  }
}

TEST_F(YtdlpTest, KillProcessGroupLeavesNothing) {
  // The shell leads a new group and its background sleep inherits it, so one signal to the group
  // reaches both.
  base::SpawnOptions o{.program = "/bin/sh", .args = {"-c", "sleep 1000 & sleep 1000"}, .out = base::Stdio::null,
                       .err = base::Stdio::null, .new_group = true};
  auto child = base::Child::spawn(o);
  ASSERT_TRUE(child.has_value()) << child.error();
  clips::kill_process_group(*child);
  EXPECT_EQ(child->wait().signal, SIGKILL);
  reap_every_child();
  clips::kill_process_group(*child);  // reaped: its id is left alone
}

}  // namespace
}  // namespace zentoria::test
