/*
 * Checks how a page path becomes a signed web address. The saved session is sent to the gateway,
 * and the address it answers is accepted only if it lies under the gateway's own base. When that
 * fails, site_link_task opens the plain address instead, which the last test reads from the log of
 * a fake launcher.
 */
#include "account/browser.h"
#include "account/session_files.h"

#include "account_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace zentoria;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

const std::string kDevice = std::string(64, 'c');
constexpr const char* kRoute = "/api/desktop/v1/session/web";

class WebLinkTest : public test::AccountFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AccountFixture::SetUp());
    // web_session_url sends nothing without a saved token, so it is stored before each test.
    account::save_session_token("jeton", session);
  }

  account::GatewayContext ctx() const { return {gw->base(), session, kDevice, 30s}; }
};

}  // namespace

TEST_F(WebLinkTest, SignedAddressOnlyUnderTheBase) {
  struct Case {
    const char* name;
    std::optional<test::ScriptedAnswer> answer;  // nullopt: the stand-in's route
    bool signed_url;
  };
  auto data = [](json url) { return test::ScriptedAnswer{.status = 200, .json = json{{"data", {{"url", url}}}}}; };
  const std::string base = gw->base();
  // A plain prefix test on the base would accept `base + "0/..."`: with a port of 4000 that would
  // be port 40000, another server. The slash after the base is therefore part of the check, and
  // the bare base is refused too.
  const Case cases[] = {
      {"the stand-in's signed address", std::nullopt, true},
      {"another host", data("https://evil.example/desktop/session"), false},
      {"the base without a slash after it (another port)", data(base + "0/desktop/session"), false},
      {"the bare base", data(base), false},
      {"not a string", data(5), false},
      {"an error status", test::ScriptedAnswer{.status = 500, .json = json{{"data", {{"url", base + "/x"}}}}}, false},
      {"not JSON", test::ScriptedAnswer{.status = 200, .body = "<html>"}, false},
      {"no answer", test::ScriptedAnswer{.hang_up = true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gw->reset();
    if (c.answer) gw->script("POST", kRoute, {*c.answer});
    auto url = account::web_session_url("/tableau?onglet=2", ctx());
    EXPECT_EQ(url.has_value(), c.signed_url);
    if (url) {
      // rfind with position 0 looks at the start of the string alone, so it serves as a prefix
      // test.
      EXPECT_EQ(url->rfind(base + "/desktop/session?", 0), 0u) << *url;
    }
    ASSERT_EQ(gw->requests(kRoute).size(), 1u);
  }

  auto r = gw->requests(kRoute);
  EXPECT_EQ(r[0].header("authorization"), "Bearer jeton");
  EXPECT_EQ(r[0].header("x-device-id"), kDevice);
  EXPECT_EQ(r[0].header("x-app-version"), "0.5.168");
  EXPECT_EQ(json::parse(r[0].body), (json{{"path", "/tableau?onglet=2"}}));
}

TEST_F(WebLinkTest, NoSessionNoRequest) {
  account::clear_session(session);
  EXPECT_FALSE(account::web_session_url("/tableau", ctx()));
  EXPECT_TRUE(gw->requests(kRoute).empty());
}

TEST_F(WebLinkTest, SiteLinkOpensSignedOrPlainAddress) {
  test::TempDir bin;
  account::OpenServices open = xdg_open_services(bin, bin / "runs.jsonl");

  struct Case {
    const char* name;
    bool elsewhere;  // the service answers an address on another host
  };
  const std::string full = gw->base() + "/aide?x=1";
  for (const Case c : {Case{"signed", false}, Case{"plain", true}}) {
    SCOPED_TRACE(c.name);
    // getline below reads the first line, which must belong to this round.
    fs::remove(bin / "runs.jsonl");
    gw->reset();
    if (c.elsewhere)
      gw->script_json("POST", kRoute, 200, json{{"data", {{"url", "https://evil.example/aide"}}}});
    account::site_link_task("/aide?x=1", full, ctx(), open);
    std::ifstream in(bin / "runs.jsonl");
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    std::string opened = json::parse(line)["args"][0];
    if (c.elsewhere) {
      // An address on another host is not opened: the link falls back to the full plain address,
      // unsigned.
      EXPECT_EQ(opened, full);
    } else {
      EXPECT_EQ(opened.rfind(gw->base() + "/desktop/session?", 0), 0u) << opened;
    }
  }
}
