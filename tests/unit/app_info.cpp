/*
 * Checks the facts the page receives about the app, first by calling app_info directly and then
 * through the command dispatcher. The direct tests compare the JSON built from given paths and
 * facts. The dispatcher test depends on its order: it installs the command bodies, asks while no
 * state is registered, then registers a state and asks again.
 */
#include "account/gateway.h"
#include "app/app_commands.h"
#include "app/app_info.h"
#include "core/app_state.h"
#include "app/dispatch.h"
#include "app/env_check.h"
#include "core/flags.h"
#include "base/clock.h"

#include "page_call.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace zentoria::app;
using namespace zentoria::core;
using namespace zentoria;
using namespace std::chrono_literals;

namespace {

using test::Answer;

Answer call(const std::string& name, json args = json::object()) {
  return test::dispatch_and_wait(name, std::move(args));
}

// Only the data folder matters to these tests. The node and pipeline values are fillers that do
// not show up in the expected JSON.
AppPaths paths_with_data(std::string data_dir) {
  AppPaths p;
  p.node = "node";
  p.pipeline = "/opt/zentoria/pipeline.mjs";
  p.data_dir = std::move(data_dir);
  return p;
}

}  // namespace

TEST(AppInfo, Fields) {
  struct Case {
    const char* what;
    AppFacts facts;
    json expected_changes;
  };
  // The last two facts are the media-off flag and the tray flag. The first comes out inverted as
  // videoPlayback, the second unchanged as background.
  const Case cases[] = {
      {"nothing started", {"https://zentoria.test", std::nullopt, false, false}, json::object()},
      {"media server up", {"https://zentoria.test", "http://127.0.0.1:41234/tok", false, false},
       {{"mediaBase", "http://127.0.0.1:41234/tok"}}},
      {"media off", {"https://zentoria.test", std::nullopt, true, false}, {{"videoPlayback", false}}},
      {"tray present", {"https://zentoria.test", std::nullopt, false, true}, {{"background", true}}},
  };
  const json base = {
      {"version", "0.5.168"}, {"platform", "linux"},    {"site", "https://zentoria.test"},
      {"dataDir", "/home/é/.local/share/com.zentoria.desktop"},   {"mediaBase", nullptr},
      {"videoPlayback", true}, {"background", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto info = app_info(paths_with_data("/home/é/.local/share/com.zentoria.desktop"), c.facts);
    ASSERT_TRUE(info) << info.error();
    json expected = base;
    // A case lists only the keys that differ from the base, so "media off" changes videoPlayback
    // and keeps the other six. The whole object is compared, so an extra or missing key fails as
    // well.
    expected.update(c.expected_changes);
    EXPECT_EQ(*info, expected);
  }
}

TEST(AppInfo, KeysInByteOrder) {
  auto info = app_info(paths_with_data("/d"), {"https://s", std::nullopt, false, false});
  ASSERT_TRUE(info);
  // The dumped text is compared because equality of JSON objects would not show the order.
  // "version" comes before "videoPlayback" since e sorts before i, and an absent media base stays
  // in the text as null.
  EXPECT_EQ(info->dump(), R"({"background":false,"dataDir":"/d","mediaBase":null,"platform":"linux",)"
                          R"("site":"https://s","version":"0.5.168","videoPlayback":true})");
}

TEST(AppInfo, DataFolderNotUtf8IsRejected) {
  // A Linux path may hold any bytes, but JSON text must be UTF-8. Here the byte e9 is followed by
  // a plain t, which is no valid sequence, and the call fails instead of replacing it.
  auto info = app_info(paths_with_data("/home/\xe9t\xe9/data"), {"https://s", std::nullopt, false, false});
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), "path contains invalid UTF-8 characters");
}

// One test, since the state is registered once per process.
TEST(AppCommands, RegisteredBodies) {
  CommandBodies bodies;
  add_app_commands(bodies);
  install_command_bodies(std::move(bodies));

  for (const char* name : {"app_info", "env_check"}) {
    SCOPED_TRACE(name);
    Answer a = call(name);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, std::string("state not ready for command `") + name + "`");
  }
  // Built elsewhere: no body here.
  EXPECT_EQ(call("tray_labels", {{"open", "o"}, {"quit", "q"}}).value, "not_available");
  EXPECT_EQ(call("app_quit").value, "not_available");

  // With the time reset to 0, a value between the two clock readings can only come from this call.
  // No state is registered yet, so the heartbeat must work without one.
  LAST_ALIVE = 0;
  const std::uint64_t before = base::now_secs();
  Answer alive = call("renderer_alive");
  const std::uint64_t after = base::now_secs();
  EXPECT_TRUE(alive.ok);
  EXPECT_TRUE(alive.value.is_null());
  EXPECT_GE(LAST_ALIVE.load(), before);
  EXPECT_LE(LAST_ALIVE.load(), after);

  auto s = std::make_shared<AppState>();
  s->paths = paths_with_data("/tmp/zentoria-app-info-data");
  register_state(s);

  Answer info = call("app_info");
  ASSERT_TRUE(info.ok) << info.value.dump();
  EXPECT_EQ(info.value["dataDir"], "/tmp/zentoria-app-info-data");
  EXPECT_EQ(info.value["site"], account::gateway_url());
  EXPECT_EQ(info.value["version"], "0.5.168");

  Answer env = call("env_check");
  ASSERT_TRUE(env.ok) << env.value.dump();
  EXPECT_EQ(env.value["cores"], available_cores());
  // Whether ffmpeg is found depends on the machine running the test, so both a path and null are
  // accepted.
  EXPECT_TRUE(env.value["ffmpeg"].is_string() || env.value["ffmpeg"].is_null());
  EXPECT_EQ(env.value["ok"], env.value["warnings"].empty());
}
