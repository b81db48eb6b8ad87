/*
 * Checks where the embedded site may navigate, what leaves for an external program, how downloads
 * are named, and how the site view is shown and hidden. The host, navigation and popup tests feed
 * addresses through the same settings and compare the decision. The gate test passes its own
 * times, so nothing sleeps. The show sequences drive a real SiteController against a fake window
 * whose background work waits until the test drains it, which lets a hide or a second show arrive
 * in between.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gateway_standin.h"
#include "workspace/site_download.h"
#include "workspace/site_rules.h"
#include "workspace/site_show.h"

namespace zentoria::workspace {
namespace {

using Kind = NavigationDecision::Kind;

// Builds a new value for each call, so no test can change another's settings. Loopback HTTP is off
// unless a test asks for it.
SiteSettings settings(bool loopback = false) {
  SiteSettings s;
  s.payment_hosts = {"js.pay.test", "checkout.pay.test", "billing.pay.test", "hooks.pay.test", "m.pay.network"};
  s.storage_suffix = ".r9.storage-provider.test";
  s.loopback_http = loopback;
  return s;
}

TEST(SiteHosts, Allowed) {
  struct Case {
    const char* url;
    bool allowed;
  };
  // The site's host and its subdomains pass, but the match needs a dot boundary:
  // "evilzentoria.com" merely ends in the same letters. Text before "@" is user information, and a
  // backslash ends the host like a slash, so both of those rows have evil.test as their host.
  // Payment hosts match whole, so "other.pay.test" fails. A port plays no part, since the host
  // alone is compared.
  const Case cases[] = {
      {"https://zentoria.com/x", true},
      {"https://app.zentoria.com/", true},
      {"https://a.b.zentoria.com/", true},
      {"https://evilzentoria.com/", false},
      {"https://zentoria.com.evil.test/", false},
      {"https://zentoria.com@evil.test/", false},
      {"https://evil.test\\@zentoria.com/", false},
      {"https://ZENTORIA.com/", false},              // byte for byte, as WebKit hands hosts over lowered
      {"https://checkout.pay.test/c", true},
      {"https://other.pay.test/", false},
      {"https://zentoria.com:8443/", true},
      {"mailto:a@zentoria.com", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = parse_site_url(c.url);
    // Must be an ASSERT, because the next line dereferences the result. Even the mailto row
    // parses; it is refused later, by the host check.
    ASSERT_TRUE(url);
    EXPECT_EQ(site_host_allowed(url->host, "zentoria.com", settings()), c.allowed);
  }
  EXPECT_FALSE(site_host_allowed("", "zentoria.com", settings()));
}

TEST(SiteNavigation, Filter) {
  struct Case {
    const char* url;
    // Whether a user gesture caused the navigation. Foreign links and connect paths are denied
    // without one.
    bool user;
    Kind kind;
    // The address the decision carries, after any upgrade or added marker; empty when denied.
    const char* out;
    // Path and query of the marked address, filled for connect decisions and empty for the other
    // kinds.
    const char* link_path;
  };
  // The marker "from=desktop" is added unless that exact parameter is present: "from=desktop%20"
  // does not count, so a second one follows. It joins with "&" after a query and directly after a
  // bare "?". An upgrade drops port 80, which belongs to plain HTTP. A storage address loads in
  // the view when it is HTTPS and its disposition is an attachment; the inline one is treated as a
  // foreign link.
  const Case cases[] = {
      {"https://zentoria.com/dashboard", false, Kind::allow, "https://zentoria.com/dashboard", ""},
      {"https://app.zentoria.com/x?y=1", false, Kind::allow, "https://app.zentoria.com/x?y=1", ""},
      {"http://zentoria.com/a?b=1#c", false, Kind::upgrade, "https://zentoria.com/a?b=1#c", ""},
      {"http://zentoria.com:80/a", false, Kind::upgrade, "https://zentoria.com/a", ""},
      // A frame or a script on a connect path: no signed link leaves without the user.
      {"https://zentoria.com/api/connect/tiktok", false, Kind::deny, "", ""},
      {"https://zentoria.com/api/connect/tiktok", true, Kind::connect,
       "https://zentoria.com/api/connect/tiktok?from=desktop", "/api/connect/tiktok?from=desktop"},
      {"https://zentoria.com/api/connect/tiktok?x=1", true, Kind::connect,
       "https://zentoria.com/api/connect/tiktok?x=1&from=desktop", "/api/connect/tiktok?x=1&from=desktop"},
      {"https://zentoria.com/api/publishing/connect/yt?from=desktop", true, Kind::connect,
       "https://zentoria.com/api/publishing/connect/yt?from=desktop", "/api/publishing/connect/yt?from=desktop"},
      {"https://zentoria.com/api/connect/x?", true, Kind::connect, "https://zentoria.com/api/connect/x?from=desktop",
       "/api/connect/x?from=desktop"},
      {"http://zentoria.com/api/connect/x", true, Kind::connect, "https://zentoria.com/api/connect/x?from=desktop",
       "/api/connect/x?from=desktop"},
      {"https://zentoria.com/api/connect/x?from=desktop%20", true, Kind::connect,
       "https://zentoria.com/api/connect/x?from=desktop%20&from=desktop", "/api/connect/x?from=desktop%20&from=desktop"},
      // Not on an allowed host: an ordinary foreign link, without marker.
      {"https://evil.test/api/connect/x", true, Kind::external, "https://evil.test/api/connect/x", ""},
      {"https://evil.test/", true, Kind::external, "https://evil.test/", ""},
      {"https://evil.test/", false, Kind::deny, "", ""},
      {"https://zentoriaxcom.test/", true, Kind::external, "https://zentoriaxcom.test/", ""},
      {"mailto:hello@zentoria.com", true, Kind::external, "mailto:hello@zentoria.com", ""},
      {"mailto:hello@zentoria.com", false, Kind::deny, "", ""},
      {"https://bucket.r9.storage-provider.test/f.mp4?response-content-disposition=attachment%3B%20filename%3Dc.mp4",
       false, Kind::allow,
       "https://bucket.r9.storage-provider.test/f.mp4?response-content-disposition=attachment%3B%20filename%3Dc.mp4", ""},
      {"https://bucket.r9.storage-provider.test/f.mp4?response-content-disposition=inline", true, Kind::external,
       "https://bucket.r9.storage-provider.test/f.mp4?response-content-disposition=inline", ""},
      {"http://bucket.r9.storage-provider.test/f.mp4?response-content-disposition=attachment", false, Kind::deny, "",
       ""},
      {"about:blank", false, Kind::allow, "about:blank", ""},
      {"file:///etc/passwd", true, Kind::deny, "", ""},
      {"data:text/html,hi", true, Kind::deny, "", ""},
      {"blob:https://zentoria.com/1234", true, Kind::deny, "", ""},
      {"zentoria://localhost/index.html", true, Kind::deny, "", ""},
      {"asset://localhost/%2Fetc%2Fpasswd", true, Kind::deny, "", ""},
      {"not a url", true, Kind::deny, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto d = site_navigation_filter(c.url, "zentoria.com", c.user, settings());
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.url, c.out);
    EXPECT_EQ(d.link_path, c.link_path);
  }
}

TEST(SiteNavigation, LoopbackSiteStaysPlainOnlyInDevBuilds) {
  // The same address is judged twice and just the loopback setting differs, so the setting alone
  // explains the two results.
  auto dev = site_navigation_filter("http://127.0.0.1:4000/x", "127.0.0.1", false, settings(true));
  EXPECT_EQ(dev.kind, Kind::allow);
  auto release = site_navigation_filter("http://127.0.0.1:4000/x", "127.0.0.1", false, settings(false));
  EXPECT_EQ(release.kind, Kind::upgrade);
  // Unlike port 80, an explicit port such as 4000 survives the upgrade.
  EXPECT_EQ(release.url, "https://127.0.0.1:4000/x");
}

TEST(SitePopup, Decisions) {
  using P = PopupDecision::Kind;
  struct Case {
    const char* url;
    bool user;
    P kind;
  };
  // No outcome opens a second window: the popup's address goes to the existing view, goes outside,
  // or is dropped. "about:blank" is dropped here although the navigation filter allows it.
  const Case cases[] = {
      {"https://zentoria.com/pricing", false, P::navigate},
      {"http://app.zentoria.com/pricing", true, P::navigate},
      {"https://zentoria.com/api/connect/x", true, P::navigate},  // the view's filter then sends it out
      {"https://zentoria.com/api/connect/x", false, P::nothing},
      {"https://evil.test/", true, P::external},
      {"https://evil.test/", false, P::nothing},
      {"mailto:a@b.test", true, P::external},
      {"javascript:alert(1)", true, P::nothing},
      {"about:blank", true, P::nothing},
      {"file:///tmp/x", true, P::nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(site_popup_handler(c.url, "zentoria.com", c.user, settings()).kind, c.kind);
  }
}

// Twenty scripted clicks of one click handler, or twenty frames: one open; the next gesture
// another; a connection in flight holds every other.
TEST(ExternalOpens, OnePerGestureAndOneConnectionInFlight) {
  using namespace std::chrono_literals;
  // Opens must be at least 1000 ms apart; the times below are offsets from t0.
  ExternalOpenGate gate(1000ms);
  const auto t0 = ExternalOpenGate::Clock::time_point{} + 1h;
  int opened = 0;
  // try_open returns a bool, so the sum counts the opens granted. All twenty calls fall within 19
  // ms.
  for (int i = 0; i < 20; ++i) opened += gate.try_open(t0 + std::chrono::milliseconds(i));
  EXPECT_EQ(opened, 1);
  // Connections and plain opens share one interval: the open at t0 also blocks a connection 500 ms
  // later.
  EXPECT_FALSE(gate.begin_connect(t0 + 500ms));
  // Exactly 1000 ms is enough. It also shows that a refused call does not restart the interval, as
  // the refusal at 500 ms would otherwise block this one.
  EXPECT_TRUE(gate.try_open(t0 + 1000ms));

  ASSERT_TRUE(gate.begin_connect(t0 + 3s));
  // Seven seconds is well past the interval, so the refusal can come only from the connection
  // still held.
  EXPECT_FALSE(gate.begin_connect(t0 + 10s)) << "still in flight";
  EXPECT_FALSE(gate.try_open(t0 + 3100ms));
  // Releases the hold; without this call the connection at 11 s would be refused like the one at
  // 10 s.
  gate.end_connect();
  EXPECT_TRUE(gate.begin_connect(t0 + 11s));
}

TEST(SiteDownload, Names) {
  // The disposition comes last, so a row appends its percent-encoded value directly.
  const std::string storage = "https://b.r9.storage-provider.test/k?X-Sig=1&response-content-disposition=";
  // 254 bytes with the extension. The stem is cut to 196 and ".mp4" kept, 200 bytes in all.
  const std::string long_stem(250, 'a');
  // Shows that a cut never splits a character. Alone, 196 bytes hold 98 whole characters. With "x"
  // in front, byte 196 would be the first half of one, so the stem stops at 195 bytes and the name
  // has 199.
  std::string accents;
  for (int i = 0; i < 120; ++i) accents += "\xc3\xa9";  // 240 bytes of two-byte characters
  struct Case {
    std::string url;
    std::string proposed;
    std::string name;
  };
  // The disposition's filename is tried first, then the proposed name, then "Zentoria.mp4"; a
  // blank filename counts as absent, and plain filename beats "filename*". Just the part after the
  // last slash or backslash is used, so "a/b/c:d?e*.mp4" becomes "c_d_e_.mp4", while ".hidden"
  // falls back to the default. Reserved, control and direction characters become "_", and each
  // invalid byte becomes U+FFFD.
  const Case cases[] = {
      {storage + "attachment%3B%20filename%3D%22Mon%20clip.mp4%22", "k", "Mon clip.mp4"},
      {storage + "attachment%3B%20filename%3Dclip.mp4", "k", "clip.mp4"},
      {storage + "attachment%3B%20filename%3D%22a.mp4%22%3B%20filename*%3DUTF-8''b.mp4", "k", "a.mp4"},
      {storage + "attachment%3B%20filename%3D%20%20", "proposed.mov", "proposed.mov"},
      {storage + "attachment", "proposed.mov", "proposed.mov"},
      {"https://zentoria.com/export", "", "Zentoria.mp4"},
      {"https://zentoria.com/export", "dir/sub\\.hidden", "Zentoria.mp4"},
      {"https://zentoria.com/export", "a/b/c:d?e*.mp4", "c_d_e_.mp4"},
      {"https://zentoria.com/export", "  <x>|\"y\".mp4 ", "_x___y_.mp4"},
      {"https://zentoria.com/export", "tab\there\x7f.mp4", "tab_here_.mp4"},
      // U+202E (right-to-left override) would show this as "exe.png"; U+2066 and U+200F too.
      {"https://zentoria.com/export", "\xe2\x80\xaegnp.exe", "_gnp.exe"},
      {"https://zentoria.com/export", "a\xe2\x81\xa6" "b\xe2\x80\x8f.mp4", "a_b_.mp4"},
      {storage + "attachment%3B%20filename%3D%22%E2%80%AEgnp.exe%22", "k", "_gnp.exe"},
      {"https://zentoria.com/export", "\xff\xfe.mp4", "\xef\xbf\xbd\xef\xbf\xbd.mp4"},
      {"https://zentoria.com/export", long_stem + ".mp4", std::string(196, 'a') + ".mp4"},
      {"https://zentoria.com/export", accents + ".mp4", accents.substr(0, 196) + ".mp4"},
      {"https://zentoria.com/export", "x" + accents + ".mp4", "x" + accents.substr(0, 194) + ".mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proposed + " " + c.url);
    std::string name = site_download_name(c.url, c.proposed);
    EXPECT_EQ(name, c.name);
    // The limit counts bytes, not characters, which matters for the accented rows.
    EXPECT_LE(name.size(), kMaxDownloadNameBytes);
  }
}

TEST(SiteDownload, NeverOverwrites) {
  test::TempDir dir;
  const std::string url = "https://b.r9.storage-provider.test/k?response-content-disposition=attachment%3Bfilename%3Dc.mp4";
  auto first = site_download_destination(dir.path(), url, "");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, dir / "c.mp4");
  // The temporary stream is destroyed at the end of this statement, so the file exists and is
  // closed before the second call looks for a free name.
  std::ofstream(*first) << "x";
  auto second = site_download_destination(dir.path(), url, "");
  ASSERT_TRUE(second);
  // The number goes before the extension, so the file keeps its type, and counting starts at 2.
  EXPECT_EQ(*second, dir / "c (2).mp4");
}

TEST(SiteShow, BoundsAndPaths) {
  // Width 0 and height 0.4 are raised to 1, while the fraction in y is kept.
  auto b = parse_site_bounds(nlohmann::json{{"x", 10}, {"y", 56.5}, {"width", 0}, {"height", 0.4}});
  ASSERT_TRUE(b);
  EXPECT_EQ(b->y, 56.5);
  EXPECT_EQ(b->width, 1);
  EXPECT_EQ(b->height, 1);
  // The array form is read in the order x, y, width, height.
  auto a = parse_site_bounds(nlohmann::json::array({1, 2, 300, 400}));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->width, 300);
  // A missing member, a number written as a string or a short array rejects the whole value;
  // nothing is filled in or converted.
  EXPECT_FALSE(parse_site_bounds(nlohmann::json{{"x", 1}, {"y", 2}, {"width", 3}}));
  EXPECT_FALSE(parse_site_bounds(nlohmann::json{{"x", 1}, {"y", "2"}, {"width", 3}, {"height", 4}}));
  EXPECT_FALSE(parse_site_bounds(nlohmann::json::array({1, 2, 3})));

  struct Case {
    const char* path;
    bool ok;
    bool signed_link;
  };
  // A path needs one leading slash, since "//evil.test/x" would name another host when resolved as
  // a link. "/dashboard" needs a signed link alone or before a further "/", so "/dashboardx" is an
  // ordinary page. Refused paths ask for no signed link either.
  const Case cases[] = {
      {"/", true, false},         {"/dashboard", true, true},      {"/dashboard/tri?projectId=p1", true, true},
      {"/dashboardx", true, false}, {"//evil.test/x", false, false}, {"dashboard", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(site_show_path_ok(c.path), c.ok);
    EXPECT_EQ(needs_signed_link(c.path), c.signed_link);
  }
}

// A fake window: records the operations; workers and main-thread posts wait in queues.
struct FakeSite {
  // Set by create and never cleared, so hiding the view does not make it disappear for the
  // controller.
  bool exists = false;
  std::vector<std::string> ops;
  std::vector<std::function<void()>> workers, posts;
  // Declared last so the members its callbacks use are built first. The callbacks hold this
  // object's address, so a FakeSite must not be copied or moved.
  SiteController controller{"https://zentoria.com", make_ops()};

  SiteController::Ops make_ops() {
    SiteController::Ops o;
    o.exists = [this] { return exists; };
    // Always succeeds and records the address without the bounds.
    o.create = [this](const std::string& url, const SiteBounds&) -> std::expected<void, std::string> {
      exists = true;
      ops.push_back("create " + url);
      return {};
    };
    o.set_bounds = [this](const SiteBounds&) -> std::expected<void, std::string> {
      ops.push_back("bounds");
      return {};
    };
    o.navigate = [this](const std::string& url) -> std::expected<void, std::string> {
      ops.push_back("navigate " + url);
      return {};
    };
    o.show = [this]() -> std::expected<void, std::string> {
      ops.push_back("show");
      return {};
    };
    o.hide = [this]() -> std::expected<void, std::string> {
      ops.push_back("hide");
      return {};
    };
    o.focus = [this]() -> std::expected<void, std::string> {
      ops.push_back("focus");
      return {};
    };
    // The flag prints as 1 or 0 and the top edge loses its fraction, giving entries such as
    // "layout 1 56".
    o.layout = [this](bool shown, double top) { ops.push_back("layout " + std::to_string(shown) + " " + std::to_string(int(top))); };
    // Always yields a link and adds the path unescaped, so the expected strings show which path
    // was signed.
    o.signed_link = [](const std::string& path) { return std::optional<std::string>("https://zentoria.com/s?next=" + path); };
    o.run_blocking = [this](std::function<void()> f) { workers.push_back(std::move(f)); };
    o.to_main = [this](std::function<void()> f) { posts.push_back(std::move(f)); };
    return o;
  }
  // Runs the workers first because they queue the posts that the second loop runs. A callback must
  // not add to the vector being walked, as growth would invalidate the loop's iterators.
  void drain() {
    for (auto& w : workers) w();
    workers.clear();
    for (auto& p : posts) p();
    posts.clear();
  }
};

TEST(SiteShow, Sequences) {
  // The y of 56 is what returns as the top edge in "layout 1 56".
  SiteBounds b{0, 56, 800, 500};
  // Shared by all the blocks below, so back() is meaningful once the current block's show has
  // answered.
  std::vector<std::string> answers;
  auto record = [&](SiteAnswer a) { answers.push_back(a ? a->dump() : "error: " + a.error()); };

  {
    SCOPED_TRACE("null path before any view creates nothing");
    FakeSite f;
    f.controller.show(std::nullopt, b, record);
    EXPECT_TRUE(f.ops.empty());
    EXPECT_EQ(answers.back(), "null");
  }
  {
    SCOPED_TRACE("a plain page, then a signed one in the same view");
    FakeSite f;
    f.controller.show("/", b, record);
    // Recorded without a drain: a plain page needs no signed link, so the view is created during
    // the call.
    EXPECT_EQ(f.ops, (std::vector<std::string>{"create https://zentoria.com/", "layout 1 56"}));
    f.ops.clear();
    f.controller.show("/dashboard/tri?projectId=p1", b, record);
    // Even the bounds wait for the link, so the old page stays as it was until the drain.
    EXPECT_TRUE(f.ops.empty());
    f.drain();
    // The view already exists, so it is moved, navigated, shown and focused instead of created
    // again. The vector comparison fixes this order.
    EXPECT_EQ(f.ops, (std::vector<std::string>{"bounds", "navigate https://zentoria.com/s?next=/dashboard/tri?projectId=p1",
                                               "show", "layout 1 56", "focus"}));
  }
  {
    SCOPED_TRACE("a hide during the signed link: nothing is shown");
    FakeSite f;
    f.controller.show("/dashboard", b, record);
    // Hide answers at once and makes the waiting show stale. When its link arrives, no view is
    // created, yet that show still gets its "null" answer.
    EXPECT_EQ(f.controller.hide()->dump(), "null");
    f.drain();
    EXPECT_EQ(f.ops, (std::vector<std::string>{"layout 0 0"}));
    EXPECT_FALSE(f.exists);
    EXPECT_EQ(answers.back(), "null");
  }
  {
    SCOPED_TRACE("two first shows make one view");
    FakeSite f;
    f.controller.show("/dashboard", b, record);
    f.controller.show("/dashboard/agenda", b, record);
    f.drain();
    // Both links are fetched in the drain, but just the latest show acts on its result, so
    // "/dashboard/agenda" is the one page created.
    EXPECT_EQ(f.ops, (std::vector<std::string>{"create https://zentoria.com/s?next=/dashboard/agenda", "layout 1 56"}));
  }
  {
    SCOPED_TRACE("refused paths change nothing; hide twice restores the main view twice");
    FakeSite f;
    f.controller.show("//evil.test", b, record);
    EXPECT_EQ(answers.back(), "error: adresse refusée");
    f.controller.hide();
    f.controller.hide();
    // The two entries come from the two hides: the refused show left none, and the second hide is
    // not skipped as a repeat.
    EXPECT_EQ(f.ops, (std::vector<std::string>{"layout 0 0", "layout 0 0"}));
    EXPECT_EQ(f.controller.bounds(b)->dump(), "null");
  }
}

}  // namespace
}  // namespace zentoria::workspace
