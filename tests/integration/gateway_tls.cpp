#include "base/child.h"
#include "net/http_client.h"

#include "gateway_standin.h"

#include <gtest/gtest.h>

using zentoria::test::GatewayStandin;
using zentoria::test::ScriptedAnswer;
using zentoria::test::TempDir;
namespace net = zentoria::net;
namespace base = zentoria::base;

namespace {

// A self-signed certificate for 127.0.0.1, made for this run only and trusted by nobody.
bool make_certificate(const TempDir& tmp) {
  auto openssl = base::find_program("openssl", base::Env::current());
  if (!openssl) return false;
  base::SpawnOptions options;
  options.program = *openssl;
  options.args = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                  "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", (tmp / "key.pem").string(),
                  "-out", (tmp / "cert.pem").string()};
  auto run = base::run_with_timeout(options, std::chrono::seconds(60));
  return run && run->status.success();
}

}  // namespace

TEST(GatewayTls, UntrustedCertificateAndPlainRedirectsToHttps) {
  TempDir tmp;
  if (!make_certificate(tmp)) GTEST_SKIP() << "openssl cannot make a certificate here";
  GatewayStandin gw({"--tls-cert", (tmp / "cert.pem").string(), "--tls-key", (tmp / "key.pem").string()});
  ASSERT_TRUE(gw.ok()) << gw.error();
  ASSERT_TRUE(gw.tls_port());
  const std::string secure = "https://127.0.0.1:" + std::to_string(*gw.tls_port());

  // This certificate is in no trust store (the build's test certificate is another one).
  net::HttpRequest direct;
  direct.url = secure + "/api/desktop/v1/x";
  auto refused = net::http_request(direct);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, net::HttpError::Kind::tls);

  // A loopback http base may be sent on to https; the hop is attempted (and fails on trust).
  ScriptedAnswer moved;
  moved.status = 302;
  moved.headers = {{"location", secure + "/api/desktop/v1/x"}};
  gw.script("GET", "/from", {moved});
  net::HttpRequest hop;
  hop.url = gw.base() + "/from";
  auto answer = net::http_request(hop);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, net::HttpError::Kind::tls);
  auto logged = gw.requests("/api/desktop/v1/x");
  EXPECT_TRUE(logged.empty());
}
