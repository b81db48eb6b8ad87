// The media server over real loopback sockets, on real files in a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clips/allowed_media.h"
#include "clips/media_server.h"
#include "media_server_client.h"
#include "net/url.h"

namespace fs = std::filesystem;
using namespace zentoria;
using test::round_trip;
using test::RawClient;

namespace {

// The server and target_of share this value, so targets are valid by default. It contains letters,
// which gives the test with a capitalised token something to change.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

struct Answer {
  std::string head, body;
};

// The head keeps its closing blank line, so it can be compared with the complete strings built
// below. Only the first blank line divides, leaving later ones in the body; without one everything
// counts as head and the comparison shows it.
Answer split(const std::string& raw) {
  const std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return {raw, ""};
  return {raw.substr(0, end + 4), raw.substr(end + 4)};
}

// Heads are compared as whole strings, so the order of these lines is part of what is tested, and
// an added header fails the tests.
std::string common(const std::string& type) {
  return "Content-Type: " + type +
         "\r\nAccept-Ranges: bytes\r\nCache-Control: no-store\r\nAccess-Control-Allow-Origin: *\r\n";
}

std::string ok_head(const std::string& type, std::uint64_t length) {
  return "HTTP/1.1 200 OK\r\n" + common(type) + "Content-Length: " + std::to_string(length) +
         "\r\nConnection: close\r\n\r\n";
}

// Both ends are inclusive, as in the Range header: 10 to 19 has the length 19 - 10 + 1 = 10.
std::string partial_head(const std::string& type, std::uint64_t start, std::uint64_t end, std::uint64_t length) {
  return "HTTP/1.1 206 Partial Content\r\n" + common(type) + "Content-Range: bytes " + std::to_string(start) + "-" +
         std::to_string(end) + "/" + std::to_string(length) + "\r\nContent-Length: " +
         std::to_string(end - start + 1) + "\r\nConnection: close\r\n\r\n";
}

std::string unsatisfiable_head(std::uint64_t length) {
  return "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(length) +
         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

std::string bare_head(const std::string& status) {
  return "HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// Each header passed in must end with its own line break, since only the one closing the head is
// added. The PUT case uses this to bring its own blank line and body.
std::string request(const std::string& method, const std::string& target, const std::string& headers = "") {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

// The address the page builds: the base, "?p=", the path encoded as a URI component.
std::string target_of(const fs::path& file, const std::string& token = kToken) {
  // The path is not normalised, so "." and ".." segments reach the server as the test wrote them.
  return "/" + token + "?p=" + net::url_encode(file.string());
}

// A running media server on a temporary folder tree, with the program's limits;
// `max_active` as given.
struct RunningServer {
  std::uint16_t port = 0;
  // Destroying a jthread requests a stop and joins, so the end of a RunningServer is also the end
  // of its loop.
  std::jthread loop;

  RunningServer(const fs::path& root, std::size_t max_active) {
    auto bound = net::bind_loopback(clips::media_server_limits());
    // The fatal assertions of GoogleTest cannot be used in a constructor, hence the separate
    // return. After a failed bind the port stays 0 and no loop runs.
    EXPECT_TRUE(bound) << bound.error();
    if (!bound) return;
    // Read before the socket is moved into the state on the next line.
    port = bound->port();
    clips::MediaServer state{std::move(*bound), kToken, root, max_active};
    // The lambda owns the state and is mutable so that it can move it on into the loop. The
    // jthread supplies the stop token as the argument.
    loop = std::jthread([state = std::move(state)](std::stop_token stop) mutable {
      clips::media_server_loop(std::move(state), stop);
    });
  }
};

// data/projects holds the served files; outside/ what lies beyond the root.
class MediaServerTest : public ::testing::Test {
 protected:
  // Runs once for the suite, so the tests share one tree and one server and must leave both as
  // they found them.
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/clips-media-XXXXXX";
    // mkdtemp fills in the X characters in place, which is why the template is a writable array.
    // The canonical form resolves links in the temporary path itself, leaving only the links made
    // below to influence the answers.
    dir_ = fs::canonical(mkdtemp(tmpl));
    root_ = dir_ / "data" / "projects";
    const fs::path p1 = root_ / "p1", outside = dir_ / "outside";
    // "projects-old" begins with the name of the root, so a check that merely compares the start
    // of the path text would let it through.
    for (const auto& d : {p1 / "sub", outside, dir_ / "data" / "projects-old"}) fs::create_directories(d);
    clip_ = std::string(1000, '\0');
    // The letters repeat every 26 bytes, so a range that is off by one shows in the body: offset 0
    // is 'a', offset 10 is 'k', offset 26 is 'a' again.
    for (std::size_t i = 0; i < clip_.size(); ++i) clip_[i] = static_cast<char>('a' + i % 26);
    std::ofstream(p1 / "clip.mp4", std::ios::binary) << clip_;
    std::ofstream(p1 / "empty.webm");
    std::ofstream(p1 / "LOUD.MP4") << "MP4";
    std::ofstream(p1 / "a b+c.mov") << "mov";
    std::ofstream(p1 / "notes.txt") << "txt";
    std::ofstream(outside / "secret.mp4") << "secret";
    std::ofstream(outside / "allowed.mp4") << "allowed";
    std::ofstream(dir_ / "data" / "projects-old" / "old.mp4") << "old";
    // The four links cover a target inside the root, one outside, one outside but allowed, and a
    // whole folder outside. What is served depends on where the link leads, not on where it lies.
    fs::create_symlink(p1 / "clip.mp4", p1 / "inner.mp4");
    fs::create_symlink(outside / "secret.mp4", p1 / "escape.mp4");
    fs::create_symlink(outside / "allowed.mp4", p1 / "to-allowed.mp4");
    fs::create_symlink(outside, p1 / "outside-dir");
    ::mkfifo((p1 / "pipe.mp4").c_str(), 0600);
    // Only this file of the outside folder is allowed; secret.mp4 beside it is not, and so shows
    // that the permission does not extend to the folder.
    clips::allow_media_file(outside / "allowed.mp4");
    server_ = new RunningServer(root_, clips::kMaxMediaRequests);
  }
  static void TearDownTestSuite() {
    // Comes first because it stops and joins the loop, so no request is being served while the
    // files are removed.
    delete server_;
    fs::remove_all(dir_);
  }

  static std::uint16_t port() { return server_->port; }

  struct Case {
    const char* name;
    std::string method, target, headers;
    std::string head, body;
  };
  // Compares the complete head, so a missing, added or reordered header fails as well as a wrong
  // status.
  static void check(const Case& c) {
    SCOPED_TRACE(c.name);
    Answer a = split(round_trip(port(), request(c.method, c.target, c.headers)));
    EXPECT_EQ(a.head, c.head);
    EXPECT_EQ(a.body, c.body);
  }

  static inline fs::path dir_, root_;
  static inline std::string clip_;
  static inline RunningServer* server_ = nullptr;
};

}  // namespace

TEST_F(MediaServerTest, ServesWholeFiles) {
  const fs::path p1 = root_ / "p1";
  const std::string clip = target_of(p1 / "clip.mp4");
  // In the form encoding case "a+b%2Bc.mov" must become "a b+c.mov": a bare plus is a space and
  // %2B is a plus. HEAD reports the length 1000 but sends no body. The type follows the extension
  // in any case, and an unlisted one falls back to application/octet-stream. Of two p pairs the
  // first decides.
  const Case cases[] = {
      {"GET", "GET", clip, "", ok_head("video/mp4", 1000), clip_},
      {"HEAD keeps the length", "HEAD", clip, "", ok_head("video/mp4", 1000), ""},
      {"empty file", "GET", target_of(p1 / "empty.webm"), "", ok_head("video/webm", 0), ""},
      {"extension in capitals", "GET", target_of(p1 / "LOUD.MP4"), "", ok_head("video/mp4", 3), "MP4"},
      {"other extension", "GET", target_of(p1 / "notes.txt"), "", ok_head("application/octet-stream", 3), "txt"},
      {"form encoding", "GET", std::string("/") + kToken + "?p=" + net::url_encode(p1.string()) + "%2Fa+b%2Bc.mov",
       "", ok_head("video/quicktime", 3), "mov"},
      {"dot segments in the path", "GET", target_of(p1 / ".." / "p1" / "." / "clip.mp4"), "",
       ok_head("video/mp4", 1000), clip_},
      {"link inside the root", "GET", target_of(p1 / "inner.mp4"), "", ok_head("video/mp4", 1000), clip_},
      {"allowed file outside", "GET", target_of(dir_ / "outside" / "allowed.mp4"), "", ok_head("video/mp4", 7),
       "allowed"},
      {"link to an allowed file", "GET", target_of(p1 / "to-allowed.mp4"), "", ok_head("video/mp4", 7), "allowed"},
      {"two slashes before the token", "GET", "/" + clip, "", ok_head("video/mp4", 1000), clip_},
      {"another pair before p", "GET", std::string("/") + kToken + "?t=1&p=" + net::url_encode((p1 / "LOUD.MP4").string()),
       "", ok_head("video/mp4", 3), "MP4"},
      {"the first of two p", "GET", target_of(p1 / "LOUD.MP4") + "&p=" + net::url_encode((p1 / "clip.mp4").string()),
       "", ok_head("video/mp4", 3), "MP4"},
  };
  for (const auto& c : cases) check(c);
}

TEST_F(MediaServerTest, ServesRanges) {
  const fs::path p1 = root_ / "p1";
  const std::string clip = target_of(p1 / "clip.mp4"), empty = target_of(p1 / "empty.webm");
  // Adds the line break that request() expects after each header, so two results can be joined to
  // send the header twice.
  auto range = [](const std::string& value) { return "Range: " + value + "\r\n"; };
  // An end past the file is cut to the last byte, so 500-2000 gives 500-999. A suffix counts back
  // from the end: -100 starts at 1000 - 100 = 900, and -5000 covers the whole file. Of several
  // ranges only the first is served. A start at 1000 is already past the last offset, 999.
  // Malformed values get 416 too instead of the whole file, among them 18446744073709551616, which
  // is 2^64 and one more than 64 bits hold. An empty file has no byte to offer, so the ranges
  // asked of it are refused.
  const Case cases[] = {
      {"open-ended", "GET", clip, range("bytes=0-"), partial_head("video/mp4", 0, 999, 1000), clip_},
      {"end past the file", "GET", clip, range("bytes=500-2000"), partial_head("video/mp4", 500, 999, 1000),
       clip_.substr(500)},
      {"inner", "GET", clip, range("bytes=10-19"), partial_head("video/mp4", 10, 19, 1000), clip_.substr(10, 10)},
      {"suffix", "GET", clip, range("bytes=-100"), partial_head("video/mp4", 900, 999, 1000), clip_.substr(900)},
      {"suffix longer than the file", "GET", clip, range("bytes=-5000"), partial_head("video/mp4", 0, 999, 1000),
       clip_},
      {"HEAD of a range", "HEAD", clip, range("bytes=-100"), partial_head("video/mp4", 900, 999, 1000), ""},
      {"blanks around", "GET", clip, range("  bytes=0-1  "), partial_head("video/mp4", 0, 1, 1000), "ab"},
      {"first of several", "GET", clip, range("bytes=0-1,5-9"), partial_head("video/mp4", 0, 1, 1000), "ab"},
      {"plus signs", "GET", clip, range("bytes=+0-+1"), partial_head("video/mp4", 0, 1, 1000), "ab"},
      {"header name in any case", "GET", clip, "rAnGe: bytes=2-3\r\n", partial_head("video/mp4", 2, 3, 1000), "cd"},
      {"first Range header only", "GET", clip, range("bytes=2-3") + range("bytes=0-1"),
       partial_head("video/mp4", 2, 3, 1000), "cd"},
      {"start at the end", "GET", clip, range("bytes=1000-"), unsatisfiable_head(1000), ""},
      {"empty suffix", "GET", clip, range("bytes=-0"), unsatisfiable_head(1000), ""},
      {"backwards", "GET", clip, range("bytes=5-2"), unsatisfiable_head(1000), ""},
      {"prefix in capitals", "GET", clip, range("Bytes=0-1"), unsatisfiable_head(1000), ""},
      {"blanks around the dash", "GET", clip, range("bytes=0 - 1"), unsatisfiable_head(1000), ""},
      {"no dash", "GET", clip, range("bytes=0"), unsatisfiable_head(1000), ""},
      {"beyond 64 bits", "GET", clip, range("bytes=18446744073709551616-"), unsatisfiable_head(1000), ""},
      {"HEAD unsatisfiable", "HEAD", clip, range("bytes=1000-"), unsatisfiable_head(1000), ""},
      {"empty file", "GET", empty, range("bytes=0-"), unsatisfiable_head(0), ""},
      {"empty file suffix", "GET", empty, range("bytes=-1"), unsatisfiable_head(0), ""},
  };
  for (const auto& c : cases) check(c);
}

TEST_F(MediaServerTest, RefusesWhatItMayNotServe) {
  const fs::path p1 = root_ / "p1";
  const std::string clip = target_of(p1 / "clip.mp4");
  // The query of a file that is served, so in the cases built on it only the part before the
  // question mark can cause the refusal.
  const std::string query = clip.substr(clip.find('?'));
  // The same bare answer serves for a wrong token, a forbidden path and a missing file, so the
  // client cannot tell them apart.
  const std::string not_found = bare_head("404 Not Found");
  // Dot segments before the token are not resolved, unlike those inside p. When the first p names
  // a missing file, a good second one does not replace it. Paths are judged after links and ".."
  // are followed, which is why the linked folder and the climb out of the root fail. The named
  // pipe must be refused without waiting on it, since an ordinary open for reading blocks until a
  // writer appears.
  const Case cases[] = {
      {"target not a URL", "GET", "*", "", not_found, ""},
      {"wrong token", "GET", target_of(p1 / "clip.mp4", "ffffffffffffffffffffffffffffffff"), "", not_found, ""},
      {"token in capitals", "GET", target_of(p1 / "clip.mp4", "0123456789ABCDEF0123456789ABCDEF"), "", not_found, ""},
      {"token cut short", "GET", std::string("/") + std::string(kToken).substr(0, 31) + query, "", not_found, ""},
      {"token and a slash", "GET", std::string("/") + kToken + "/" + query, "", not_found, ""},
      {"token and a segment", "GET", std::string("/") + kToken + "/x" + query, "", not_found, ""},
      {"no token", "GET", "/" + query, "", not_found, ""},
      {"dot segments before the token", "GET", std::string("/x/../") + kToken + query, "", not_found, ""},
      {"absolute form", "GET", std::string("http://127.0.0.1/") + kToken + query, "", not_found, ""},
      {"no query", "GET", std::string("/") + kToken, "", not_found, ""},
      {"no p pair", "GET", std::string("/") + kToken + "?q=" + net::url_encode((p1 / "clip.mp4").string()), "",
       not_found, ""},
      {"empty p", "GET", std::string("/") + kToken + "?p=", "", not_found, ""},
      {"first p missing", "GET", target_of(p1 / "gone.mp4") + "&p=" + net::url_encode((p1 / "clip.mp4").string()),
       "", not_found, ""},
      {"missing file", "GET", target_of(p1 / "gone.mp4"), "", not_found, ""},
      {"outside and not allowed", "GET", target_of(dir_ / "outside" / "secret.mp4"), "", not_found, ""},
      {"climbing out of the root", "GET", target_of(root_ / ".." / ".." / "outside" / "secret.mp4"), "", not_found,
       ""},
      {"sibling folder with the same start", "GET", target_of(dir_ / "data" / "projects-old" / "old.mp4"), "",
       not_found, ""},
      {"link inside pointing outside", "GET", target_of(p1 / "escape.mp4"), "", not_found, ""},
      {"through a linked folder", "GET", target_of(p1 / "outside-dir" / "secret.mp4"), "", not_found, ""},
      {"a folder", "GET", target_of(p1 / "sub"), "", not_found, ""},
      {"the root itself", "GET", target_of(root_), "", not_found, ""},
      {"a named pipe", "GET", target_of(p1 / "pipe.mp4"), "", not_found, ""},
      {"HEAD of a missing file", "HEAD", target_of(p1 / "gone.mp4"), "", not_found, ""},
  };
  for (const auto& c : cases) check(c);
}

TEST_F(MediaServerTest, OnlyGetAndHead) {
  const std::string clip = target_of(root_ / "p1" / "clip.mp4");
  const std::string refused = bare_head("405 Method Not Allowed");
  // The method is checked before the token, so PATCH on an unknown target gives 405 and not 404.
  // Method names are case sensitive, hence the refusal of "get".
  const Case cases[] = {
      {"POST", "POST", clip, "Content-Length: 0\r\n", refused, ""},
      {"PUT", "PUT", clip, "Content-Length: 2\r\n\r\nab", refused, ""},
      {"DELETE", "DELETE", clip, "", refused, ""},
      {"OPTIONS", "OPTIONS", clip, "", refused, ""},
      {"lowercase get", "get", clip, "", refused, ""},
      {"wrong token still 405", "PATCH", "/nope", "", refused, ""},
  };
  for (const auto& c : cases) check(c);
}

// Two hundred connections trickling a byte at a time shut out none of the honest requests.
TEST_F(MediaServerTest, SlowConnectionsDoNotShutOutMediaRequests) {
  // Holding the clients here keeps all 200 connections open through the thirty requests below.
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 200; ++i) {
    slow.push_back(std::make_unique<RawClient>(port()));
    slow.back()->send("G");
  }
  const std::string clip = target_of(root_ / "p1" / "clip.mp4");
  // After the last round each slow connection has sent 31 bytes, one G and thirty E, without ever
  // ending its request line.
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    for (auto& c : slow) c->send("E");  // one more byte each, between the honest requests
    Answer a = split(round_trip(port(), request("GET", clip, "Range: bytes=10-19\r\n")));
    EXPECT_EQ(a.head, partial_head("video/mp4", 10, 19, 1000));
    EXPECT_EQ(a.body, clip_.substr(10, 10));
  }
}

// Requests over the cap are answered 503 while the others run; a freed slot serves again.
TEST(MediaServerCap, AnswersBusyBeyondTheCap) {
  char tmpl[] = "/tmp/clips-media-cap-XXXXXX";
  const fs::path root = fs::canonical(mkdtemp(tmpl));
  // Far more than socket buffers hold, so a client that stops reading keeps its request running.
  const fs::path big = root / "big.mp4";
  { std::ofstream(big.string()); }
  // Extends the file to 256 MiB without writing data; the added part reads as zero bytes.
  ASSERT_EQ(::truncate(big.c_str(), 256LL << 20), 0);
  const fs::path small = root / "small.mp4";
  std::ofstream(small) << "s";

  // A cap of two lets two held downloads fill the server.
  RunningServer server(root, 2);
  std::vector<std::unique_ptr<RawClient>> holding;
  for (int i = 0; i < 2; ++i) {
    auto c = std::make_unique<RawClient>(server.port);
    ASSERT_TRUE(c->send(request("GET", target_of(big))));
    // Waiting for the head proves that the request is being served and takes up a slot. Without it
    // the third request could arrive before both slots were in use.
    ASSERT_EQ(c->read_head().rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    holding.push_back(std::move(c));
  }
  // The small file would otherwise be served, as the end of the test shows, so the 503 can only
  // come from the cap.
  EXPECT_EQ(round_trip(server.port, request("GET", target_of(small))), bare_head("503 Service Unavailable"));

  // Destroys the clients and with them their unfinished downloads.
  holding.clear();
  // The held requests end once their writes fail; until then the answer may still be 503.
  std::string answer;
  // A steady clock is not moved by changes to the system time. The loop asks at least once and
  // repeats only on 503; a different answer ends it at once and is judged below.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    answer = round_trip(server.port, request("GET", target_of(small)));
  } while (answer == bare_head("503 Service Unavailable") && std::chrono::steady_clock::now() < deadline);
  // Body and head are compared in one string, as round_trip returns the raw answer.
  EXPECT_EQ(answer, ok_head("video/mp4", 1) + "s");
  fs::remove_all(root);
}

// A reader taking a whole file as fast as it comes does not hold the server: a short range asked
// meanwhile (a seek) is answered while most of that file is still to go. Three times over, as a
// reader that fell behind for a moment would let even a server that never takes turns answer.
TEST(MediaServerTurns, AShortRangeIsAnsweredDuringAWholeFile) {
  char tmpl[] = "/tmp/clips-media-turns-XXXXXX";
  const fs::path root = fs::canonical(mkdtemp(tmpl));
  constexpr std::uint64_t kSize = 256ULL << 20;
  const fs::path big = root / "big.mp4";
  { std::ofstream(big.string()); }
  // The file is all zero bytes, which is why the range further down expects ten of them.
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(kSize)), 0);
  RunningServer server(root, clips::kMaxMediaRequests);

  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    // A large buffer, so a short pause of the reader does not fill the connection.
    RawClient whole(server.port, 8 << 20);
    ASSERT_TRUE(whole.send(request("GET", target_of(big))));
    const std::string head = whole.read_head(), expected = ok_head("video/mp4", kSize);
    // Must hold before the subtraction below, whose unsigned result would wrap if less than the
    // expected head had arrived.
    ASSERT_EQ(head.rfind(expected, 0), 0u);
    // read_head may return the first bytes of the body along with the head, so whatever goes
    // beyond the expected head already counts as received. The counter is atomic because the
    // reader adds to it while this thread reads it.
    std::atomic<std::uint64_t> got{head.size() - expected.size()};
    // Ends when a read gives 0 or less, which happens once the server has sent the file and closed
    // the connection. No fatal assertion may stand between here and the join: returning with the
    // thread still joinable would terminate the program.
    std::thread reader([&] {
      ssize_t n;
      while ((n = whole.discard_some(1 << 20)) > 0) got += static_cast<std::uint64_t>(n);
    });

    const std::string answer = round_trip(server.port, request("GET", target_of(big), "Range: bytes=0-9\r\n"));
    // Taken before the join, since afterwards the count would be that of the finished download.
    const std::uint64_t at_answer = got;
    reader.join();
    EXPECT_EQ(answer, partial_head("video/mp4", 0, 9, kSize) + std::string(10, '\0'));
    // Fewer than 128 of the 256 MiB may have arrived by then; a server that finished the file
    // first would show close to the full size.
    EXPECT_LT(at_answer, kSize / 2);
    // The long download must still be complete: answering the range in between may not cut it
    // short.
    EXPECT_EQ(got, kSize);
  }
  fs::remove_all(root);
}
