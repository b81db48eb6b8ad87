#include "publish_fixture.h"

#include "account/session_files.h"
#include "app/dispatch.h"
#include "publish/publish_commands.h"

#include <fcntl.h>
#include <unistd.h>

namespace zentoria::test {

namespace fs = std::filesystem;

publish::PublishServices recording_services(const account::GatewayContext& ctx,
                                            const std::shared_ptr<PublishRecorder>& recorder) {
  publish::PublishServices s;
  s.gateway = ctx;
  // Each callback holds the recorder by shared_ptr, so it stays valid for work that outlives the
  // test body.
  s.emit = [recorder](const nlohmann::ordered_json& payload) {
    std::lock_guard lock(recorder->mutex);
    // Kept as text first so the key order of the event can be checked.
    recorder->events.push_back(nlohmann::json{{"text", payload.dump()}, {"value", nlohmann::json::parse(payload.dump())}});
  };
  s.sleep = [recorder](std::chrono::milliseconds d) {
    std::lock_guard lock(recorder->mutex);
    recorder->sleeps.push_back(d);
    // now() adds this sum to the start time: after pauses of 5 s and 10 s it reads 15 s later,
    // though no time was spent waiting.
    recorder->elapsed += d;
  };
  s.now = [recorder] {
    std::lock_guard lock(recorder->mutex);
    return recorder->start + recorder->elapsed;
  };
  return s;
}

void make_sized_file(const fs::path& path, std::uint64_t size) {
  fs::create_directories(path.parent_path());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  // Sets the length without writing data. A failed ASSERT returns only from this helper, so the
  // calling test carries on unless it checks for fatal failures.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

void PublishFixture::SetUpTestSuite() {
  const fs::path dir = ZENTORIA_TEST_TLS_DIR;
  gw = new GatewayStandin({"--tls-cert", (dir / "cert.pem").string(), "--tls-key", (dir / "key.pem").string()});
}

void PublishFixture::TearDownTestSuite() {
  delete gw;
  gw = nullptr;
}

void PublishFixture::SetUp() {
  ASSERT_TRUE(gw->ok()) << gw->error();
  gw->reset();
  ctx = account::GatewayContext{gw->base(), tmp / "share" / "Zentoria", account::device_id_for("machine"),
                                std::chrono::seconds(30)};
  account::save_session_token("jeton-publication", ctx.session_dir);
  services = recording_services(ctx, recorder);
}

std::string PublishFixture::https_base() { return "https://127.0.0.1:" + std::to_string(*gw->tls_port()); }

std::vector<LoggedRequest> PublishFixture::platform_requests(std::string_view path) { return gw->requests(path); }

void PublishCommandFixture::SetUpTestSuite() {
  PublishFixture::SetUpTestSuite();
  core::CommandBodies bodies;
  publish::add_publish_commands(bodies);
  app::install_command_bodies(std::move(bodies));
}

void PublishCommandFixture::TearDownTestSuite() {
  publish::override_publish_services(std::nullopt);
  PublishFixture::TearDownTestSuite();
}

void PublishCommandFixture::SetUp() {
  // A fatal failure in the base SetUp would only return from that function; the wrapper stops here
  // too, before unset services are installed.
  ASSERT_NO_FATAL_FAILURE(PublishFixture::SetUp());
  publish::override_publish_services(services);
}

}  // namespace zentoria::test
