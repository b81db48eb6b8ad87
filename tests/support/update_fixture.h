// Fixtures of the updater tests: a key pair made with minisign for this run, the stand-in service
// with its TLS listener as the update host, and an update environment that records what it does.
#pragma once

#include "update/update_commands.h"

#include "gateway_standin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zentoria::test {

// A minisign key pair in `dir`.
struct MinisignKey {
  std::filesystem::path pub, sec;
  // Base64 of the public-key file, the form of the build setting.
  std::string setting() const;
};

bool make_minisign_key(const std::filesystem::path& dir, std::string_view name, MinisignKey& key);
// Base64 of the signature file of `file`, as a manifest carries it; empty on failure.
std::string minisign_sign(const MinisignKey& key, const std::filesystem::path& file, std::string_view trusted_comment,
                          bool legacy = false);

// What an UpdateEnv did, for the test to read.
struct UpdateRecorder {
  std::mutex mutex;
  std::vector<nlohmann::json> events;
  std::vector<std::vector<std::string>> runs;
  std::vector<std::string> opened;
  int restarts = 0;

  std::vector<nlohmann::json> take_events();
};

class UpdateFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  // https://127.0.0.1:TLS + path
  static std::string secure(std::string_view path);
  // An environment on the stand-in for `kind`; reports go to the stand-in with a session.
  update::UpdateEnv env(std::string_view kind = "deb");
  // A package file of `bytes` served as `name`, and its manifest for `version`.
  std::filesystem::path serve_package(std::string_view name, std::string_view bytes, bool chunked = false);
  nlohmann::json manifest(std::string_view version, std::string_view kind, std::string_view package,
                          const std::string& signature);
  // Signs `file` for `version` and `kind` with the suite's key, and offers it.
  void offer(std::string_view version, std::string_view kind, std::string_view name, std::string_view bytes,
             bool chunked = false);
  void set_manifest(const nlohmann::json& manifest);
  std::size_t downloads(std::string_view name) const;
  nlohmann::json reports() const;

  static inline TempDir* dir = nullptr;
  static inline GatewayStandin* gw = nullptr;
  static inline MinisignKey key, other_key;
  static inline bool ready = false;
  std::unique_ptr<TempDir> tmp;
  std::shared_ptr<UpdateRecorder> rec;
};

}  // namespace zentoria::test
