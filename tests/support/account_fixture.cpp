#include "account_fixture.h"

#include "account/session_files.h"
#include "base/child.h"
#include "base/env.h"

#include <stdlib.h>

#include <chrono>
#include <expected>
#include <string>

namespace zentoria::test {

namespace fs = std::filesystem;

void GatewayFixture::SetUpTestSuite() { gw = new GatewayStandin(); }

void GatewayFixture::TearDownTestSuite() {
  delete gw;
  gw = nullptr;
}

void GatewayFixture::SetUp() {
  ASSERT_TRUE(gw->ok()) << gw->error();
  gw->reset();
}

// Saves the token under the caller's root, so the returned context finds a session already there.
account::GatewayContext GatewayFixture::signed_in_context(const fs::path& root, std::string_view token) {
  account::GatewayContext ctx{gw->base(), root / "share" / "Zentoria", account::device_id_for("machine"),
                              std::chrono::seconds(30)};
  account::save_session_token(token, ctx.session_dir);
  return ctx;
}

void AccountFixture::SetUpTestSuite() {
  dir = new TempDir();
  ::setenv("HOME", (*dir / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (*dir / "data").c_str(), 1);
  GatewayFixture::SetUpTestSuite();
}

void AccountFixture::TearDownTestSuite() {
  GatewayFixture::TearDownTestSuite();
  delete dir;
  dir = nullptr;
}

void AccountFixture::SetUp() {
  // A fatal assertion only leaves the function it is in; this wrapper makes a failed gateway check
  // stop here too.
  ASSERT_NO_FATAL_FAILURE(GatewayFixture::SetUp());
  session = *dir / "data" / "Zentoria";
  account::clear_session(session);
}

account::OpenServices AccountFixture::xdg_open_services(const TempDir& bin, const fs::path& log) {
  fs::create_symlink(fs::path(ZENTORIA_SOURCE_DIR) / "dev/bin/xdg-open", bin / "xdg-open");
  account::OpenServices open;
  // Starts from an empty environment, so the launcher gets just the variables set below.
  open.launch.env = base::Env();
  open.launch.env.set("PATH", "/usr/bin:/bin");
  open.launch.env.set("HOME", home().string());
  // Looked up in the test's own environment, because the narrowed PATH above may not contain node.
  open.launch.env.set("FAKE_NODE", base::find_program("node", base::Env::current()).value_or("node"));
  open.launch.env.set("FAKE_LAUNCHER_LOG", log.string());
  open.launch.launcher_dir = bin.path();
  // The opener fails on every call, so a test cannot succeed through it; the two callbacks below
  // fail the test if they are called.
  open.opener = [](const std::string&) { return std::expected<void, std::string>(std::unexpected("x")); };
  open.report = [](account::ReportRecord) { ADD_FAILURE() << "nothing to report"; };
  open.emit = [](std::string_view, const nlohmann::json&) { ADD_FAILURE() << "nothing to announce"; };
  return open;
}

}  // namespace zentoria::test
