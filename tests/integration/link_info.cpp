#include "app/dispatch.h"
#include "clips/clip_commands.h"
#include "clips/link_info.h"
#include "link_harness.h"
#include "page_call.h"

namespace zentoria::test {
namespace {

using nlohmann::json;

class LinkInfoTest : public LinkTest {};

json refused(const char* code) { return json{{"ok", false}, {"code", code}}; }

TEST_F(LinkInfoTest, Answers) {
  auto info = [](const std::string& raw) { return "https://video.test/v?info=" + url_encode(raw); };
  int files = 0;
  // Passes the path of a numbered file under the test's root, which keeps long JSON out of the
  // address. The temporary stream closes at the end of its statement, so the file is complete
  // before it is read.
  auto info_file = [&](const std::string& raw) {
    fs::path f = root / ("info" + std::to_string(files++) + ".json");
    std::ofstream(f) << raw;
    return "https://video.test/v?infofile=" + url_encode(f.string());
  };
  // Each é takes two bytes in UTF-8, so this makes 500 characters in 1000 bytes. The expected
  // substr(0, 600) is 300 whole characters.
  std::string long_title;
  for (int i = 0; i < 500; ++i) long_title += "é";
  const std::string prefix = "https://img.test/";
  // The prefix has 17 characters, so 2031 more give exactly 2048, which is kept; the case that
  // adds an x has 2049 and expects null.
  const std::string long_thumb = prefix + std::string(2048 - prefix.size(), 't');
  struct Case {
    const char* name;
    std::string url;
    json want;
  };
  const Case cases[] = {
      {"the stand-in's defaults",
       "https://video.test/v?title=Hello&duration=212&extractor=YouTube",
       {{"ok", true}, {"title", "Hello"}, {"durationSec", 212.0}, {"thumbnail", "https://img.example.test/thumb.jpg"},
        {"image", "https://img.example.test/thumb.jpg"}, {"platform", "youtube"}, {"live", false}}},
      {"missing members and a plain-http thumbnail",
       info(R"({"thumbnail":"http://img.test/t.jpg","is_live":"yes"})"),
       {{"ok", true}, {"title", nullptr}, {"durationSec", nullptr}, {"thumbnail", nullptr}, {"image", nullptr},
        {"platform", nullptr}, {"live", false}}},
      {"long title, fractional duration, thumbnail at the limit, live",
       info_file(json{{"title", long_title}, {"duration", 1.5}, {"thumbnail", long_thumb}, {"is_live", true},
                 {"extractor_key", "Vimeo"}}
                .dump()),
       {{"ok", true}, {"title", long_title.substr(0, 600)}, {"durationSec", 1.5}, {"thumbnail", long_thumb},
        {"image", long_thumb}, {"platform", "vimeo"}, {"live", true}}},
      {"thumbnail past the limit", info_file(json{{"title", ""}, {"thumbnail", long_thumb + "x"}}.dump()),
       {{"ok", true}, {"title", ""}, {"durationSec", nullptr}, {"thumbnail", nullptr}, {"image", nullptr},
        {"platform", nullptr}, {"live", false}}},
      {"a number before the object", "https://video.test/numberfirst", refused("link_unavailable")},
      {"output that is not JSON", info("nothing here"), refused("link_unavailable")},
      {"yt-dlp fails", "https://video.test/fail", refused("link_unavailable")},
      {"inner blank", "https://video.test/a b", refused("link_unsupported")},
      {"not a web address", "--exec=rm", refused("link_unsupported")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json r = clips::read_link_info(paths, "  " + c.url + "  ");
    EXPECT_EQ(r, c.want);
    // json compares 212 and 212.0 as equal, so the number's type needs its own check.
    if (c.want.contains("durationSec") && !c.want["durationSec"].is_null()) {
      EXPECT_TRUE(r["durationSec"].is_number_float());
    }
  }
  json args = last_args();
  ASSERT_TRUE(args.is_array());
  // One argument follows the "--", so an address that began with a dash could not be taken for an
  // option.
  EXPECT_EQ(args[args.size() - 2], "--");
  EXPECT_EQ(args[args.size() - 3], "node:/usr/bin/node");
}

TEST_F(LinkInfoTest, RefusedAddressRunsNothing) {
  EXPECT_EQ(clips::read_link_info(paths, "https://video.test/a\tb"), refused("link_unsupported"));
  EXPECT_TRUE(last_args().is_null());
}

TEST_F(LinkInfoTest, NoNodePathMeansNoRuntimeOption) {
  // A bare program name, unlike the fixture's absolute path, must add no runtime option.
  paths.node = "node";
  ASSERT_EQ(clips::read_link_info(paths, "https://video.test/v")["ok"], true);
  for (const auto& a : last_args()) EXPECT_NE(a, "--js-runtimes");
}

TEST_F(LinkInfoTest, DeadlineStopsTheWholeGroup) {
  EXPECT_EQ(clips::read_link_info(paths, "https://video.test/slow", std::chrono::milliseconds(500)),
            refused("link_unavailable"));
  reap_every_child();
}

TEST_F(LinkInfoTest, NoYtDlpAtAll) {
  paths.yt_dlp = root / "missing/yt-dlp";
  EXPECT_EQ(clips::read_link_info(paths, "https://video.test/v"), refused("link_unavailable"));
}

TEST_F(LinkInfoTest, CommandThroughTheDispatcher) {
  auto state = register_paths_state();
  ASSERT_EQ(core::state(), state);
  install_clip_commands();
  Answer a = dispatch_and_wait("link_info", {{"url", "https://video.test/v?title=Hi"}});
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value["title"], "Hi");
  // An url that is not text fails the command itself.
  a = dispatch_and_wait("link_info", {{"url", 5}});
  EXPECT_FALSE(a.ok);
}

}  // namespace
}  // namespace zentoria::test
