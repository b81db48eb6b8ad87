/*
 * Pins what the TikTok account connection shows and accepts: the HTML result page, the callback
 * targets, the query values, the wording of the pages and of a refusal. Each check passes literal
 * input to a free function or to ConnectPages::from_json and compares the whole result. No state
 * is shared, so the tests can run in any order.
 */
#include "publish/account_connection.h"

#include <gtest/gtest.h>

#include <string>

using namespace zentoria::publish;
using nlohmann::json;

TEST(ConnectionRules, ResultPage) {
  // Markup and double quotes are escaped while the apostrophes in the second text stay as they
  // are. The body is compared in full, so a change of styling has to be made here too.
  ConnectPage page = connect_result_page("Compte <b>connecté</b> & \"prêt\"", "Revenez 'ici'");
  EXPECT_EQ(page.status, 200);
  ASSERT_EQ(page.headers.size(), 1u);
  EXPECT_EQ(page.headers[0].second, "text/html; charset=utf-8");
  EXPECT_EQ(page.body,
            "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width\">"
            "<title>Zentoria</title></head><body style=\"font-family:system-ui;background:#141312;color:#ecebe6;"
            "display:grid;place-items:center;min-height:100vh;margin:0;padding:16px;box-sizing:border-box\">"
            "<div dir=\"auto\" style=\"text-align:center;max-width:28rem\"><h1 style=\"font-size:1.5rem\">"
            "Compte &lt;b&gt;connecté&lt;/b&gt; &amp; &quot;prêt&quot;</h1><p style=\"color:#a8a59c\">Revenez 'ici'</p>"
            "</div></body></html>");

  // Cut to 200 characters (not bytes) before escaping.
  std::string long_title;
  for (int i = 0; i < 250; ++i) long_title += "é";
  std::string kept;
  for (int i = 0; i < 200; ++i) kept += "é";
  EXPECT_NE(connect_result_page(long_title, "").body.find("1.5rem\">" + kept + "</h1>"), std::string::npos);
  // The ampersand is character 200, so it survives the cut and then grows to five characters.
  // Cutting after escaping would leave a broken entity.
  EXPECT_NE(connect_result_page(std::string(199, 'a') + "&", "").body.find(std::string(199, 'a') + "&amp;</h1>"),
            std::string::npos);
}

TEST(ConnectionRules, CallbackTargets) {
  // Only the path before ? or # counts, with at most one final slash. It is matched by case and
  // without percent-decoding, and absolute or host-like targets are refused.
  const std::pair<const char*, bool> cases[] = {
      {"/callback", true},
      {"/callback/", true},
      {"/callback?state=s&code=c", true},
      {"/callback/?state=s#frag", true},
      {"/callback/extra", false},
      {"/Callback", false},
      {"/callbackx", false},
      {"/favicon.ico", false},
      {"@otherhost/callback", false},
      {"//otherhost/callback", false},
      {"http://localhost/callback", false},
      {"*", false},
      {"/%63allback", false},
  };
  for (const auto& [target, want] : cases) {
    SCOPED_TRACE(target);
    EXPECT_EQ(callback_target(target), want);
  }
  // The first of two equal names wins, and both %20 and + decode to a space.
  EXPECT_EQ(connect_query_param("/callback?state=a%20b&state=second&code=x+y", "state"), "a b");
  EXPECT_EQ(connect_query_param("/callback?state=a&code=x+y", "code"), "x y");
  EXPECT_EQ(connect_query_param("/callback?state=a", "code"), std::nullopt);
}

TEST(ConnectionRules, PagesAccountChallengeAndRefusal) {
  // Each text falls back on its own: the number under "failed" gives the default, and the unknown
  // key is ignored.
  ConnectPages only_done = ConnectPages::from_json(json{{"done", "Connecté !"}, {"failed", 3}, {"other", "x"}});
  EXPECT_EQ(only_done.done, "Connecté !");
  EXPECT_EQ(only_done.failed, "Connexion TikTok non aboutie");
  EXPECT_EQ(only_done.cancelled, "Connexion TikTok annulée");
  EXPECT_EQ(only_done.back, "Vous pouvez fermer cet onglet et revenir dans Zentoria.");
  EXPECT_EQ(ConnectPages::from_json(nullptr).done, "Compte TikTok connecté");

  // An object under "account" is unwrapped; a value without that key comes back unchanged, even a
  // string or null.
  EXPECT_EQ(exchanged_account(json{{"account", {{"id", "a1"}}}}), (json{{"id", "a1"}}));
  EXPECT_EQ(exchanged_account(json{{"id", "a1"}}), (json{{"id", "a1"}}));
  EXPECT_EQ(exchanged_account(json("texte")), json("texte"));
  EXPECT_EQ(exchanged_account(nullptr), json(nullptr));

  EXPECT_EQ(code_challenge("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  EXPECT_EQ(html_escape("<a href=\"x\">&amp;</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;amp;&lt;/a&gt;");

  // Control characters go first and the cut to 200 follows, so five newlines before 200 letters
  // cost no letter. The invalid byte 0xff becomes U+FFFD, which keeps the text valid UTF-8.
  const std::pair<std::string, std::string> refusals[] = {
      {"server_error", "TikTok a refusé : server_error"},
      {"bad\r\nSet-Cookie: x\x7f", "TikTok a refusé : badSet-Cookie: x"},
      {"a\u0085b", "TikTok a refusé : ab"},
      {std::string(250, 'z'), "TikTok a refusé : " + std::string(200, 'z')},
      {std::string(5, '\n') + std::string(200, 'y'), "TikTok a refusé : " + std::string(200, 'y')},
      {"\xff", "TikTok a refusé : \xef\xbf\xbd"},
  };
  for (const auto& [error, want] : refusals) {
    SCOPED_TRACE(error);
    EXPECT_EQ(tiktok_refusal(error), want);
  }
}
