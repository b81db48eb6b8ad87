#include "update_fixture.h"

#include "account/session_files.h"
#include "base/base64.h"
#include "base/child.h"
#include "base/json_file.h"

namespace zentoria::test {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool run_tool(const std::string& program, std::vector<std::string> args) {
  auto found = base::find_program(program, base::Env::current());
  // A missing program, a run past 60 s and an unsuccessful exit all give the same false, so
  // callers can't tell them apart.
  if (!found) return false;
  base::SpawnOptions options;
  options.program = *found;
  options.args = std::move(args);
  auto run = base::run_with_timeout(options, std::chrono::seconds(60));
  return run && run->status.success();
}

}  // namespace

// Encodes the whole public key file, comment line included, not just the key on its second line.
std::string MinisignKey::setting() const { return base::base64_encode(base::read_file(pub).value_or("")); }

bool make_minisign_key(const fs::path& dir, std::string_view name, MinisignKey& key) {
  key.pub = dir / (std::string(name) + ".pub");
  key.sec = dir / (std::string(name) + ".key");
  // -W makes a key without a password, so neither this nor the later signing stops at a prompt; -f
  // overwrites an existing pair. The paths in `key` are filled in even when the tool fails.
  return run_tool("minisign", {"-G", "-W", "-f", "-p", key.pub.string(), "-s", key.sec.string()});
}

std::string minisign_sign(const MinisignKey& key, const fs::path& file, std::string_view trusted_comment, bool legacy) {
  fs::path sig = file.string() + ".minisig";
  std::vector<std::string> args = {"-S", "-s", key.sec.string(), "-m", file.string(), "-x", sig.string(),
                                   "-t", std::string(trusted_comment)};
  // Puts the flag right after -S, giving "-S -l -s ...", which asks minisign for the legacy
  // signature format.
  if (legacy) args.insert(args.begin() + 1, "-l");
  // An empty result is the failure signal, and offer() asserts on it.
  if (!run_tool("minisign", std::move(args))) return {};
  auto text = base::read_file(sig);
  // The signature is handed back as text only, so no .minisig file is left beside the package.
  fs::remove(sig);
  return text ? base::base64_encode(*text) : std::string();
}

std::vector<json> UpdateRecorder::take_events() {
  std::lock_guard lock(mutex);
  // Swaps in an empty list under the lock the progress callback also takes, so each call returns
  // only the events since the previous one.
  return std::exchange(events, {});
}

void UpdateFixture::SetUpTestSuite() {
  dir = new TempDir();
  auto tls = trusted_tls_args();
  if (tls.empty() || !make_minisign_key(dir->path(), "main", key) || !make_minisign_key(dir->path(), "other", other_key))
    return;
  gw = new GatewayStandin(tls);
  ready = gw->ok();
}

void UpdateFixture::TearDownTestSuite() {
  delete gw;
  gw = nullptr;
  delete dir;
  dir = nullptr;
}

void UpdateFixture::SetUp() {
  // GTEST_SKIP returns from SetUp, so the lines below can rely on gw.
  if (!ready) GTEST_SKIP() << "needs minisign, openssl and the build's test certificate";
  gw->reset();
  tmp = std::make_unique<TempDir>();
  rec = std::make_shared<UpdateRecorder>();
}

std::string UpdateFixture::secure(std::string_view path) {
  return "https://127.0.0.1:" + std::to_string(*gw->tls_port()) + std::string(path);
}

update::UpdateEnv UpdateFixture::env(std::string_view kind) {
  update::UpdateEnv e;
  e.service.endpoint = secure("/desktop/latest.json");
  e.service.pubkey = key.setting();
  e.service.current = "0.5.168";
  e.service.kind = std::string(kind);
  e.service.dir = *tmp / "cache" / "update";
  // The callbacks capture this copy of the pointer and not the fixture, so a late call from one
  // test writes to that test's recorder and never to the next one's.
  auto r = rec;
  // Reports success without running anything; the test reads the command line from `runs`.
  e.service.runner = [r](const std::vector<std::string>& argv) -> std::expected<void, std::string> {
    std::lock_guard lock(r->mutex);
    r->runs.push_back(argv);
    return {};
  };
  e.report_dir = *tmp / "data";
  // Reports go to the plain HTTP address, while the manifest endpoint and the site prefix use the
  // TLS one.
  account::GatewayContext ctx{gw->base(), *tmp / "session", "device", std::chrono::seconds(30)};
  account::save_session_token("zt_update_tests", ctx.session_dir);
  e.report_env.gateway = ctx;
  e.report_env.home = (*tmp / "home").string();
  // Sent before the command answers, so the test reads the stand-in right after.
  e.report_env.start_thread = [](std::function<void()> fn) { fn(); };
  e.progress = [r](const json& payload) {
    std::lock_guard lock(r->mutex);
    r->events.push_back(payload);
  };
  e.restart = [r] {
    std::lock_guard lock(r->mutex);
    r->restarts += 1;
  };
  e.open = [r](std::string_view url) -> std::expected<void, std::string> {
    std::lock_guard lock(r->mutex);
    r->opened.emplace_back(url);
    return {};
  };
  e.site_prefix = secure("/");
  e.gateway_base = gw->base();
  return e;
}

fs::path UpdateFixture::serve_package(std::string_view name, std::string_view bytes, bool chunked) {
  fs::path file = *tmp / "served" / name;
  fs::create_directories(file.parent_path());
  EXPECT_TRUE(base::write_file(file, bytes));
  // Reads the `update` object, changes one entry and sends the object back whole, so packages
  // served earlier and the manifest are kept.
  json state = gw->state()["update"];
  state["packages"][std::string(name)] = {{"file", file.string()}, {"chunked", chunked}};
  gw->set_state({{"update", state}});
  return file;
}

json UpdateFixture::manifest(std::string_view version, std::string_view kind, std::string_view package,
                             const std::string& signature) {
  // The package key joins the platform and the kind: "deb" gives "linux-x86_64-deb". The URL ends
  // in the name that serve_package() registered, so the two must match.
  return {{"version", version},
          {"notes", "Corrections"},
          {"date", "2026-12-01T10:00:00Z"},
          {"packages",
           {{"linux-x86_64-" + std::string(kind),
             {{"url", secure("/desktop/packages/" + std::string(package))}, {"signature", signature}}}}}};
}

void UpdateFixture::offer(std::string_view version, std::string_view kind, std::string_view name,
                          std::string_view bytes, bool chunked) {
  // The file has to be on disk before minisign can sign it, and the manifest comes last because it
  // carries the signature. For version 0.6.0 and kind "deb" the trusted comment is
  // "zentoria-desktop 0.6.0 deb". The signing key is the one whose public half env() configures.
  fs::path file = serve_package(name, bytes, chunked);
  std::string sig = minisign_sign(key, file, "zentoria-desktop " + std::string(version) + " " + std::string(kind));
  ASSERT_FALSE(sig.empty());
  set_manifest(manifest(version, kind, name, sig));
}

void UpdateFixture::set_manifest(const json& m) {
  // Same read, change and send back as in serve_package(), so the registered packages survive a
  // new manifest.
  json state = gw->state()["update"];
  state["manifest"] = m;
  gw->set_state({{"update", state}});
}

std::size_t UpdateFixture::downloads(std::string_view name) const {
  // Counts logged requests, not finished transfers, so a retry adds one.
  return gw->requests("/desktop/packages/" + std::string(name)).size();
}

json UpdateFixture::reports() const { return gw->state()["reports"]; }

}  // namespace zentoria::test
