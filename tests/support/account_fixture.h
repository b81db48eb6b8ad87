// Fixtures of the account tests: the stand-in service shared by a suite, and for the tests that
// go through the program's own folders, a temporary HOME/XDG tree around it.
#pragma once

#include "account/browser.h"
#include "account/gateway.h"

#include "gateway_standin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

namespace zentoria::test {

// One stand-in service for all the tests of a suite, reset before each test.
class GatewayFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  // A context on the stand-in whose session folder is root/share/Zentoria, holding `token`.
  static account::GatewayContext signed_in_context(const std::filesystem::path& root, std::string_view token);

  static inline GatewayStandin* gw = nullptr;
};

// HOME and XDG_DATA_HOME of the whole process point into a temporary folder (set before the
// stand-in starts), and `session` is the program's session folder there, emptied before each test.
class AccountFixture : public GatewayFixture {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  static std::filesystem::path home() { return *dir / "home"; }
  // Services whose only way out is dev/bin/xdg-open linked into `bin`, which logs each run as
  // a JSON line to `log`; nothing may be reported or announced.
  static account::OpenServices xdg_open_services(const TempDir& bin, const std::filesystem::path& log);

  static inline TempDir* dir = nullptr;
  std::filesystem::path session;
};

}  // namespace zentoria::test
