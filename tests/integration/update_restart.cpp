/*
 * Checks two parts of a restart after an update: that the relauncher holds back until the old
 * process is gone, and which path is chosen for the new start. A sleeping child plays the old
 * process and a shell script plays the new one; the script leaves a marker beside itself, so the
 * marker's presence tells whether the start has happened.
 */
#include "base/child.h"
#include "base/json_file.h"
#include "update/service.h"

#include "gateway_standin.h"

#include <gtest/gtest.h>

#include <thread>

namespace update = zentoria::update;
namespace base = zentoria::base;
namespace fs = std::filesystem;

TEST(UpdateRestart, RelauncherWaitsForTheOldProcess) {
  zentoria::test::TempDir tmp;
  const fs::path marker = tmp / "started";
  const fs::path program = tmp / "new program";
  ASSERT_TRUE(base::write_file(program, "#!/bin/sh\necho started > \"$(dirname \"$0\")/started\"\n", 0755));
  base::SpawnOptions options;
  options.program = "/bin/sleep";
  options.args = {"60"};
  auto old = base::Child::spawn(options);
  ASSERT_TRUE(old) << old.error();

  ASSERT_TRUE(update::start_relauncher(old->pid(), program));
  // The relauncher polls five times a second; a while later the old process still runs.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_FALSE(fs::exists(marker)) << "started before the old process ended";
    std::this_thread::yield();
  }
  old->kill();
  // An ended child keeps its pid until it is waited for, so it is reaped before the marker is
  // awaited.
  old->wait();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_TRUE(fs::exists(marker));
}

TEST(UpdateRestart, ProgramToStartAgain) {
  EXPECT_EQ(update::relaunch_program(fs::path("/opt/Zentoria.AppImage")), fs::path("/opt/Zentoria.AppImage"));
  auto self = update::relaunch_program(std::nullopt);
  ASSERT_TRUE(self);
  EXPECT_EQ(self->filename(), "integration_update_restart");
}
