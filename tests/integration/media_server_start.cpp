// The process's one media server: started once, under a fresh token, over the projects folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "clips/media_server.h"
#include "media_server_client.h"
#include "net/url.h"

namespace fs = std::filesystem;
using namespace zentoria;

// Starts the process's media server over a data folder reached through a link, then reads the port
// and the secret path from the base it publishes and fetches files with raw requests. The steps
// share one global, MEDIA_BASE, which must still be unset when the test begins.
TEST(MediaServerStart, StartsOnceOverTheCanonicalProjectsFolder) {
  char tmpl[] = "/tmp/clips-media-start-XXXXXX";
  const fs::path dir = fs::canonical(mkdtemp(tmpl));
  fs::create_directories(dir / "real" / "projects" / "p1");
  std::ofstream(dir / "real" / "projects" / "p1" / "clip.webm") << "webm";
  std::ofstream(dir / "real" / "outside.webm") << "no";
  // The data folder is reached through a link: the root is still its real projects folder.
  fs::create_symlink(dir / "real", dir / "data");

  ASSERT_FALSE(clips::MEDIA_BASE.get());
  ASSERT_TRUE(clips::start_media_server(dir / "data"));
  const auto base = clips::MEDIA_BASE.get();
  ASSERT_TRUE(base);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*base, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/([0-9a-f]{32}))"))) << *base;
  const auto port = static_cast<std::uint16_t>(std::stoi(m[1]));
  const std::string path = base->substr(base->find('/', 7));

  auto get = [&](const fs::path& file) {
    return test::round_trip(port, "GET " + path + "?p=" + net::url_encode(file.string()) + " HTTP/1.1\r\n\r\n");
  };
  EXPECT_EQ(get(dir / "data" / "projects" / "p1" / "clip.webm"),
            "HTTP/1.1 200 OK\r\nContent-Type: video/webm\r\nAccept-Ranges: bytes\r\nCache-Control: no-store\r\n"
            "Access-Control-Allow-Origin: *\r\nContent-Length: 4\r\nConnection: close\r\n\r\nwebm");
  // This file exists but lies beside the projects folder, so the answer is a bare 404.
  EXPECT_EQ(get(dir / "real" / "outside.webm"), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");

  // A second start returns false and leaves the first base in place.
  EXPECT_FALSE(clips::start_media_server(dir / "data"));
  EXPECT_EQ(clips::MEDIA_BASE.get(), base);
  fs::remove_all(dir);
}
