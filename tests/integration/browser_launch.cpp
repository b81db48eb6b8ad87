/*
 * Checks how an address is opened in the user's browser: xdg-open, then gio, then gdbus, and
 * finally an opener callback. Fake launchers linked into a temporary folder append each run to a
 * log, which the tests read back to learn what was started, with which arguments and which
 * environment. Fakes are set up first, because options() and services() copy the environment that
 * tells them how to behave. The later tests use recording callbacks to compare the returned error,
 * the report and the event of one failure.
 */
#include "account/browser.h"
#include "base/child.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using namespace zentoria;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// A temporary HOME/XDG tree, a folder holding only the fake launchers a test asks for, and the
// file where they record their runs.
class FakeLaunchers : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so it needs a writable string and not a literal.
    std::string tmpl = (fs::temp_directory_path() / "zentoria-browser-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    for (const char* d : {"home", "data", "config", "cache", "bin"}) fs::create_directories(root / d);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    // Starts from a fresh Env on each SetUp, so the modes set by an earlier fake() do not survive
    // into the next tree.
    env = base::Env();
    env.set("PATH", "/usr/bin:/bin");
    env.set("HOME", (root / "home").string());
    env.set("XDG_DATA_HOME", (root / "data").string());
    // node is looked up on the real PATH, because the short PATH given to the launchers may not
    // contain it.
    env.set("FAKE_NODE", base::find_program("node", base::Env::current()).value_or("node"));
    env.set("FAKE_LAUNCHER_LOG", log().string());
    env.set("FAKE_LAUNCHER_HOLD", hold().string());
    // As long as this file exists, a launcher in "stay" mode keeps running.
    std::ofstream(hold()) << "hold";
  }
  // Tests that loop over cases also call this themselves, followed by SetUp, to get a new tree in
  // the middle of a test.
  void TearDown() override {
    fs::remove(hold());  // lets a launcher that stayed up go
    fs::remove_all(root);
  }

  fs::path log() const { return root / "launchers.jsonl"; }
  fs::path hold() const { return root / "hold"; }

  // Puts fake `name` in the launcher folder with a mode ("ok", "fail", "stay", "crash", "browse").
  void fake(const std::string& name, const std::string& mode, const std::string& stderr_text = "", int exit = 1) {
    // A launcher that was not asked for is simply missing from the folder, which is how tests get
    // "No such file or directory". Asking twice for the same name in one tree throws, since the
    // link already exists.
    fs::create_symlink(fs::path(ZENTORIA_SOURCE_DIR) / "dev/bin" / name, root / "bin" / name);
    // Any name other than xdg-open and gio is taken for gdbus.
    std::string key = name == "xdg-open" ? "XDG_OPEN" : name == "gio" ? "GIO" : "GDBUS";
    env.set("FAKE_" + key + "_MODE", mode);
    env.set("FAKE_" + key + "_EXIT", std::to_string(exit));
    // The prefix marks output given in base64, for bytes that cannot be passed as plain text; its
    // four characters are cut off before the value is handed over.
    if (stderr_text.starts_with("b64:"))
      env.set("FAKE_" + key + "_STDERR_B64", stderr_text.substr(4));
    else if (!stderr_text.empty())
      env.set("FAKE_" + key + "_STDERR", stderr_text);
  }

  // settle is how long a launcher may run before it counts as having opened the address. The long
  // default makes a launch wait for the fake's exit status, so slow machines do not change the
  // result.
  account::LaunchOptions options(std::chrono::milliseconds settle = 60s) const {
    return {.env = env, .launcher_dir = root / "bin", .settle = settle};
  }

  // The recorded runs: {program, args, env}.
  std::vector<json> runs() const {
    std::vector<json> out;
    std::ifstream in(log());
    for (std::string line; std::getline(in, line);) {
      // Parses without exceptions: a line still being written gives a discarded value, which is
      // not an object and is skipped. A missing log gives an empty list.
      json j = json::parse(line, nullptr, false);
      if (j.is_object() && j.contains("args")) out.push_back(j);
    }
    return out;
  }
  std::vector<std::string> programs() const {
    std::vector<std::string> out;
    for (const auto& r : runs()) out.push_back(r["program"]);
    return out;
  }
  // Waits for a run that has not been recorded yet (a launcher that was left running).
  std::vector<json> runs_when(std::size_t count) const {
    // Returns as soon as enough runs are there; after 30 s it returns what was recorded, and the
    // caller's size check then fails.
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
      auto r = runs();
      if (r.size() >= count) return r;
      std::this_thread::sleep_for(10ms);
    }
    return runs();
  }

  // Services that record what open_external reports and emits.
  account::OpenServices services(std::expected<void, std::string> opener_result) {
    account::OpenServices s;
    // Takes a copy of env at this moment, so a fake() called after services() would have no effect
    // on these launches.
    s.launch = options();
    // The callbacks hold `this`, so the services must not be used after the fixture is gone.
    s.opener = [this, opener_result](const std::string& url) {
      std::lock_guard lock(mutex);
      opened.push_back(url);
      return opener_result;
    };
    s.report = [this](account::ReportRecord r) {
      std::lock_guard lock(mutex);
      reports.push_back(std::move(r));
    };
    s.emit = [this](std::string_view event, const json& payload) {
      std::lock_guard lock(mutex);
      events.emplace_back(std::string(event), payload);
    };
    return s;
  }

  fs::path root;
  base::Env env;
  std::mutex mutex;
  std::vector<std::string> opened;
  std::vector<account::ReportRecord> reports;
  std::vector<std::pair<std::string, json>> events;
};

// The question mark and ampersand would show if an address were cut or split by a shell on its way
// to the launcher.
const std::string kUrl = "https://zentoria.test/desktop/connexion?port=1&state=ab";

}  // namespace

TEST_F(FakeLaunchers, FallbackChain) {
  struct Case {
    const char* name;
    std::vector<std::tuple<std::string, std::string, std::string>> fakes;  // name, mode, stderr
    bool ok;
    std::vector<std::string> tried;
    std::vector<std::string> errors;
  };
  // `tried` lists recorded runs, so a missing launcher appears in the errors but not there. Error
  // output is trimmed and cut to 200 characters: from "  gio: " and 300 e's, "gio: " (5) and 195
  // e's remain. Empty output adds nothing after the exit status.
  const Case cases[] = {
      {"xdg-open opens", {{"xdg-open", "ok", ""}, {"gio", "ok", ""}}, true, {"xdg-open"}, {}},
      {"gio after a failed xdg-open",
       {{"xdg-open", "fail", "no method available\n"}, {"gio", "ok", ""}, {"gdbus", "ok", ""}},
       true, {"xdg-open", "gio"}, {}},
      {"the portal last", {{"xdg-open", "fail", ""}, {"gio", "fail", ""}, {"gdbus", "ok", ""}}, true,
       {"xdg-open", "gio", "gdbus"}, {}},
      {"every launcher fails",
       {{"gio", "fail", "  gio: " + std::string(300, 'e') + "\n"}, {"gdbus", "crash", ""}},
       false, {"gio", "gdbus"},
       {"xdg-open: No such file or directory", "gio: exit status 1 gio: " + std::string(195, 'e'), "gdbus: signal 9 (SIGKILL)"}},
      {"error output that is not UTF-8 counts as empty", {{"xdg-open", "fail", "b64:/+5vaw=="}}, false, {"xdg-open"},
       {"xdg-open: exit status 1", "gio: No such file or directory", "gdbus: No such file or directory"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a new folder: links left from the previous one would answer in place of a
    // launcher meant to be missing, and the log would still hold the older runs.
    TearDown();
    SetUp();
    for (const auto& [name, mode, err] : c.fakes) fake(name, mode, err);
    auto result = account::launch_url(kUrl, options());
    EXPECT_EQ(result.has_value(), c.ok);
    EXPECT_EQ(programs(), c.tried);
    if (!c.ok) {
      EXPECT_EQ(result.error(), c.errors);
    }
  }
}

TEST_F(FakeLaunchers, ExitCodeShowsInError) {
  // The fakes exit with 1 by default, so a 4 in the message can only come from the process itself.
  fake("xdg-open", "fail", "", 4);
  auto result = account::launch_url(kUrl, options());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error()[0], "xdg-open: exit status 4");
}

TEST_F(FakeLaunchers, LauncherStillRunningCountsAsOpened) {
  fake("xdg-open", "stay");
  fake("gio", "ok");
  // The fake does not exit while the hold file exists, so the 200 ms run out and the launch
  // succeeds with the launcher still up.
  EXPECT_TRUE(account::launch_url(kUrl, options(200ms)));
  // The launch may return before the fake has written its line, hence the wait instead of a plain
  // runs().
  auto r = runs_when(1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["program"], "xdg-open");  // gio was never started
}

TEST_F(FakeLaunchers, AddressReachesEachLauncher) {
  // The apostrophe matters for gdbus, whose arguments are quoted text.
  const std::string url = "http://127.0.0.1:9/it's?a=b";
  fake("xdg-open", "fail");
  fake("gio", "fail");
  fake("gdbus", "fail");
  ASSERT_FALSE(account::launch_url(url, options()));
  auto r = runs();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0]["args"], json::array({url}));
  EXPECT_EQ(r[1]["args"], json::array({"open", url}));
  // gdbus reads its parameters as GVariant text, so the address stands between single quotes. A
  // raw ' would end the string early and is sent as %27, while xdg-open and gio get the address
  // untouched. The neighbours are an empty string and an empty options dictionary.
  EXPECT_EQ(r[2]["args"][9], "'http://127.0.0.1:9/it%27s?a=b'");
  EXPECT_EQ(r[2]["args"][8], "''");
  EXPECT_EQ(r[2]["args"][10], "@a{sv} {}");
}

TEST_F(FakeLaunchers, EnvironmentOfAnAppImageRun) {
  const std::string mount = (root / "mount").string();
  fake("xdg-open", "ok");
  struct Case {
    const char* name;
    bool appimage;
  };
  for (const Case c : {Case{"plain run", false}, Case{"AppImage run", true}}) {
    SCOPED_TRACE(c.name);
    // Leaves one run in the log for each round, as the size check expects.
    fs::remove(log());
    account::LaunchOptions o = options();
    o.env.set("LD_LIBRARY_PATH", mount + "/usr/lib");
    o.env.set("PYTHONHOME", "/opt/python");
    o.env.set("MOUNTED_THING", mount + "/share/thing");
    o.env.set("PATH", mount + "/usr/bin:/usr/bin:/bin");
    // The two rounds differ in this variable alone, so the cleaning below has to be triggered by
    // it.
    if (c.appimage) o.env.set("APPDIR", mount);
    ASSERT_TRUE(account::launch_url(kUrl, o));
    auto r = runs();
    ASSERT_EQ(r.size(), 1u);
    const json& e = r[0]["env"];
    // Values pointing into the mount are dropped, and PATH loses just its mount entry. PYTHONHOME
    // goes too although /opt/python lies outside the mount, so it is removed by name and not by
    // value.
    if (c.appimage) {
      EXPECT_FALSE(e.contains("LD_LIBRARY_PATH"));
      EXPECT_FALSE(e.contains("PYTHONHOME"));
      EXPECT_FALSE(e.contains("MOUNTED_THING"));
      EXPECT_FALSE(e.contains("APPDIR"));
      EXPECT_EQ(e.value("PATH", ""), "/usr/bin:/bin");
    } else {
      EXPECT_EQ(e.value("LD_LIBRARY_PATH", ""), mount + "/usr/lib");
      EXPECT_EQ(e.value("PYTHONHOME", ""), "/opt/python");
      EXPECT_EQ(e.value("MOUNTED_THING", ""), mount + "/share/thing");
      EXPECT_EQ(e.value("PATH", ""), mount + "/usr/bin:/usr/bin:/bin");
    }
    EXPECT_EQ(e.value("HOME", ""), (root / "home").string());
  }
}

TEST_F(FakeLaunchers, TotalFailureIsReportedAndAnnounced) {
  // The other two launchers are missing, so the joined text holds both kinds of failure, and gio's
  // own output repeats the address.
  fake("gio", "fail", "gio: cannot open " + kUrl + "\n");
  auto s = services(std::unexpected(std::string("aucun programme pour ") + kUrl));
  auto result = account::open_external(kUrl, "login.open", s);
  ASSERT_FALSE(result);
  const std::string expected = "xdg-open: No such file or directory ; gio: exit status 1 gio: cannot open " + kUrl +
                               " ; gdbus: No such file or directory ; opener: aucun programme pour " + kUrl;
  EXPECT_EQ(result.error(), expected);
  EXPECT_EQ(opened, std::vector<std::string>{kUrl});
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, "browser_failed");
  EXPECT_EQ(reports[0].step, "login.open");
  // The report carries <lien> wherever the address stood, in launcher output and opener text
  // alike, while the caller's error and the event keep the full address with its query.
  EXPECT_EQ(reports[0].message,
            "xdg-open: No such file or directory ; gio: exit status 1 gio: cannot open <lien> ; gdbus: No such file or directory ; "
            "opener: aucun programme pour <lien>");
  EXPECT_FALSE(reports[0].stack);
  EXPECT_FALSE(reports[0].job_id);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "browser:failed");
  EXPECT_EQ(events[0].second, (json{{"url", kUrl}, {"step", "login.open"}}));
  // Keys come out sorted, so "step" precedes "url" in the text.
  EXPECT_EQ(events[0].second.dump(), "{\"step\":\"login.open\",\"url\":\"" + kUrl + "\"}");
}

TEST_F(FakeLaunchers, OpenerIsTheLastWay) {
  struct Case {
    const char* name;
    bool launcher_ok;
    bool opener_ok;
    std::size_t opener_calls;
  };
  // In the first case the opener is set to fail, so a success there shows that it was not
  // consulted.
  const Case cases[] = {
      {"a launcher opened it", true, false, 0},
      {"the opener opened it", false, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // SetUp renews the folder and env but not these lists, which belong to the same fixture object
    // throughout the loop.
    opened.clear();
    reports.clear();
    events.clear();
    fake("xdg-open", c.launcher_ok ? "ok" : "fail");
    auto s = services(c.opener_ok ? std::expected<void, std::string>() : std::unexpected(std::string("x")));
    EXPECT_TRUE(account::open_external(kUrl, "site.browser", s));
    EXPECT_EQ(opened.size(), c.opener_calls);
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(events.empty());
  }
}

TEST_F(FakeLaunchers, SiteBrowserPaths) {
  fake("xdg-open", "ok");
  struct Case {
    const char* path;
    std::optional<std::string> opens;  // nullopt: refused
  };
  // A path must start with exactly one slash. "//evil.example/x" is refused because a browser
  // reads two leading slashes as the start of another host's address.
  const Case cases[] = {
      {"", std::nullopt},
      {"tableau", std::nullopt},
      {"//evil.example/x", std::nullopt},
      {"/", "http://127.0.0.1:9/"},
      {"/tableau?onglet=2", "http://127.0.0.1:9/tableau?onglet=2"},
  };
  // The failing opener makes sure that a success below comes from xdg-open.
  auto s = services(std::unexpected(std::string("x")));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    fs::remove(log());
    auto result = account::open_site_browser(c.path, "http://127.0.0.1:9", s);
    if (!c.opens) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "adresse refusée");
      EXPECT_TRUE(runs().empty());
      continue;
    }
    ASSERT_TRUE(result);
    // Success answers null: the caller learns that the address was opened and nothing more.
    EXPECT_TRUE(result->is_null());
    auto r = runs();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["args"], json::array({*c.opens}));
  }
  EXPECT_TRUE(reports.empty());
}

TEST_F(FakeLaunchers, SiteBrowserFailureAnswersTheJoinedText) {
  // No fake is set up, so the three launchers are missing and the opener's text closes the list.
  auto s = services(std::unexpected(std::string("pas de navigateur")));
  auto result = account::open_site_browser("/aide", "http://127.0.0.1:9", s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "xdg-open: No such file or directory ; gio: No such file or directory ; gdbus: No such file or directory ; opener: pas de navigateur");
  ASSERT_EQ(reports.size(), 1u);
  // The caller passes no step here; open_site_browser supplies "site.browser" itself.
  EXPECT_EQ(reports[0].step, "site.browser");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second["url"], "http://127.0.0.1:9/aide");
}
