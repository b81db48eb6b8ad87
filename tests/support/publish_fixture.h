// Publishing tests: the stand-in service with its TLS listener trusted by this build, and
// publishing services that record events and pauses instead of sleeping.
#pragma once

#include "account/gateway.h"
#include "publish/publication.h"

#include "gateway_standin.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zentoria::test {

// What the publishing work did instead of emitting and sleeping. The clock moves only by the
// pauses taken, so a 300 s follow-up runs at once.
struct PublishRecorder {
  std::mutex mutex;
  std::vector<nlohmann::json> events;
  std::vector<std::chrono::milliseconds> sleeps;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::milliseconds elapsed{0};

  std::vector<nlohmann::json> taken_events() {
    std::lock_guard lock(mutex);
    return events;
  }
  std::vector<std::int64_t> sleep_seconds() {
    std::lock_guard lock(mutex);
    std::vector<std::int64_t> out;
    for (auto s : sleeps) out.push_back(std::chrono::duration_cast<std::chrono::seconds>(s).count());
    return out;
  }
};

publish::PublishServices recording_services(const account::GatewayContext& ctx,
                                            const std::shared_ptr<PublishRecorder>& recorder);

// A file of `size` bytes (sparse, so large sizes cost nothing).
void make_sized_file(const std::filesystem::path& path, std::uint64_t size);

// One stand-in with its trusted TLS listener for the suite, reset before each test; a signed-in
// context and recording services for each test.
class PublishFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  // https://127.0.0.1:TLSPORT
  static std::string https_base();
  // The service's requests to the platforms (paths under /__platform/).
  static std::vector<LoggedRequest> platform_requests(std::string_view path);

  static inline GatewayStandin* gw = nullptr;
  TempDir tmp;
  account::GatewayContext ctx;
  std::shared_ptr<PublishRecorder> recorder = std::make_shared<PublishRecorder>();
  publish::PublishServices services;
};

// The same with the publishing commands installed in the dispatcher, whose work uses this
// test's recording services.
class PublishCommandFixture : public PublishFixture {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
};

}  // namespace zentoria::test
