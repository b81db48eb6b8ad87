// The publication client against the stand-in service: how every failure reads.
#include "account/gateway.h"
#include "publish/publication.h"
#include "publish/post_status.h"

#include "publish_fixture.h"

#include <gtest/gtest.h>

using namespace zentoria;
using nlohmann::json;

namespace {

constexpr const char* kAccounts = "/api/desktop/v1/publication/comptes";

class PublicationClient : public test::PublishFixture {};

// The body is sent as given, so it can be empty or hold text that is not JSON.
test::ScriptedAnswer raw(int status, std::string body) {
  test::ScriptedAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

}  // namespace

TEST_F(PublicationClient, FailureMapping) {
  struct Case {
    const char* name;
    std::optional<test::ScriptedAnswer> answer;
    std::string error;
  } cases[] = {
      {"404 with message", raw(404, R"({"error":{"message":"compte TikTok à reconnecter","code":"x"}})"),
       "compte TikTok à reconnecter"},
      {"404 empty", raw(404, ""), "publication indisponible pour l'instant"},
      {"401 empty", raw(401, ""), "connexion Zentoria refusée : reconnectez l'application"},
      {"403 non-text message", raw(403, R"({"error":{"message":7}})"),
       "connexion Zentoria refusée : reconnectez l'application"},
      {"500 empty", raw(500, ""), "le serveur Zentoria a répondu 500"},
      {"500 html", raw(500, "<html>oops</html>"), "le serveur Zentoria a répondu 500"},
      {"2xx not JSON", raw(200, "<html>ok</html>"), "réponse illisible du serveur"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gw->script("GET", kAccounts, {*c.answer});
    auto answer = publish::publication_call("GET", "/comptes", std::nullopt, ctx);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
  auto fine = publish::publication_call("GET", "/comptes", std::nullopt, ctx);
  ASSERT_TRUE(fine) << fine.error();
  EXPECT_TRUE((*fine)["accounts"].is_array());
}

TEST_F(PublicationClient, NoNetworkAndNoSession) {
  // The changes go to copies, so `ctx` stays usable for the other half of the test.
  account::GatewayContext closed = ctx;
  closed.base = "http://127.0.0.1:" + std::to_string(test::closed_port());
  auto offline = publish::publication_call("GET", "/comptes", std::nullopt, closed);
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error(), "pas de réseau : la publication demande une connexion internet");

  account::GatewayContext signed_out = ctx;
  signed_out.session_dir = tmp / "nobody";
  auto refused = publish::publication_call("GET", "/comptes", std::nullopt, signed_out);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "connectez d'abord votre compte Zentoria");
  EXPECT_TRUE(gw->requests(kAccounts).empty());
}

TEST_F(PublicationClient, FetchPost) {
  const std::string path = "/api/desktop/v1/publication/posts";
  // An identifier of 65 characters is refused before any request is made.
  auto unknown = publish::fetch_post(std::string(65, 'p'), ctx);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "publication inconnue");
  EXPECT_TRUE(gw->requests(path).empty());

  auto missing = publish::fetch_post("post_404", ctx);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "publication introuvable");
  auto logged = gw->requests(path);
  ASSERT_EQ(logged.size(), 1u);
  // The identifier travels in the query, and an answer without that post is an error, not an empty
  // result.
  EXPECT_EQ(logged[0].url, path + "?ids=post_404");

  // A bare array is read like {posts}; the first post of that exact id is the answer, as given.
  const json post = {{"id", "post_7"}, {"status", "published"}, {"extra", {1, 2}}};
  // "post_70" comes first and begins with "post_7", so a match on the prefix would return the
  // wrong post.
  gw->script_json("GET", path, 200, {{"data", json::array({{{"id", "post_70"}}, post})}});
  auto found = publish::fetch_post("post_7", ctx);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, post);
}
