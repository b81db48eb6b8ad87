#include "net/loopback_server.h"
#include "net/url.h"

#include "raw_http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace zentoria;
using namespace std::chrono_literals;

namespace {

class RawClient : public test::RawHttpClient {
 public:
  explicit RawClient(std::uint16_t port) : RawHttpClient(port, 20) {}
  void send(std::string_view bytes) { ASSERT_EQ(send_bytes(bytes), ssize_t(bytes.size())); }
};

net::LoopbackServer start(const net::LoopbackLimits& limits = {}) {
  auto server = net::bind_loopback(limits);
  EXPECT_TRUE(server) << server.error();
  return std::move(*server);
}

// Waits (long, not timed) for the next queued request.
net::LoopbackRequest take(net::LoopbackServer& server) {
  auto request = server.next(20s);
  EXPECT_TRUE(request);
  return std::move(*request);
}

}  // namespace

TEST(RequestHead, Parsing) {
  struct Case {
    const char* name;
    std::string block;
    int error;  // 0 when it parses
    std::string method, target;
  };
  const Case cases[] = {
      {"plain", "GET /callback?state=a HTTP/1.1\r\nHost: x\r\n\r\n", 0, "GET", "/callback?state=a"},
      {"bare line ends", "HEAD /m HTTP/1.0\nRange: bytes=0-\n\n", 0, "HEAD", "/m"},
      {"no headers", "GET * HTTP/1.1\r\n\r\n", 0, "GET", "*"},
      {"missing version", "GET /\r\n\r\n", 400, "", ""},
      {"double space", "GET  / HTTP/1.1\r\n\r\n", 400, "", ""},
      {"space in target", "GET /a b HTTP/1.1\r\n\r\n", 400, "", ""},
      {"control in target", "GET /a\x01 HTTP/1.1\r\n\r\n", 400, "", ""},
      {"bad method", "G(T / HTTP/1.1\r\n\r\n", 400, "", ""},
      {"other version", "GET / HTTP/2.0\r\n\r\n", 505, "", ""},
      {"folded header", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", 400, "", ""},
      {"header without colon", "GET / HTTP/1.1\r\nAb\r\n\r\n", 400, "", ""},
      {"space before colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", 400, "", ""},
      {"unterminated", "GET / HTTP/1.1\r\nHost: x\r\n", 400, "", ""},
      {"NUL in value", std::string("GET / HTTP/1.1\r\nA: b\0c\r\n\r\n", 26), 400, "", ""},
      {"NUL ending a value", std::string("GET / HTTP/1.1\r\nA: b\0\r\n\r\n", 25), 400, "", ""},
      {"bare CR in value", "GET / HTTP/1.1\r\nA: b\rc\r\n\r\n", 400, "", ""},
      {"CR ending a value", "GET / HTTP/1.1\r\nA: b\r\r\n\r\n", 400, "", ""},
      {"bare CR in request line", "GET / HTTP/1.1\r\r\nHost: x\r\n\r\n", 400, "", ""},
      {"NUL in version", std::string("GET / HTTP/1.1\0\r\n\r\n", 19), 400, "", ""},
      {"high bytes in value", "GET / HTTP/1.1\r\nA: caf\xc3\xa9\r\n\r\n", 0, "GET", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto head = net::parse_request_head(c.block);
    if (c.error) {
      ASSERT_FALSE(head);
      EXPECT_EQ(head.error(), c.error);
      continue;
    }
    ASSERT_TRUE(head);
    EXPECT_EQ(head->method, c.method);
    EXPECT_EQ(head->target, c.target);
  }
  auto head = net::parse_request_head("GET / HTTP/1.1\r\nX-One:  a b \t\r\nx-one: second\r\n\r\n");
  ASSERT_TRUE(head);
  ASSERT_EQ(head->headers.size(), 2u);
  EXPECT_EQ(head->headers[0].first, "X-One");
  EXPECT_EQ(head->headers[0].second, "a b");
  EXPECT_EQ(net::find_header(head->headers, "X-ONE"), "a b");
  EXPECT_EQ(net::find_header(head->headers, "host"), std::nullopt);
}

TEST(RequestHead, TargetAndForm) {
  EXPECT_EQ(net::target_path("/callback?state=1#frag"), "/callback");
  EXPECT_EQ(net::target_query("/callback?state=1#frag"), "state=1");
  EXPECT_EQ(net::target_path("/a#b?c"), "/a");
  EXPECT_EQ(net::target_query("/a#b?c"), "");
  EXPECT_EQ(net::target_query("/a"), "");

  struct Case {
    const char* in;
    const char* out;
  };
  const Case decodes[] = {
      {"%61bc", "abc"}, {"a+b", "a b"}, {"%2B", "+"}, {"%zz", "%zz"}, {"%4", "%4"}, {"%", "%"}, {"%e2%82%ac", "\xe2\x82\xac"},
  };
  for (const auto& c : decodes) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(net::form_decode(c.in), c.out);
  }
  EXPECT_EQ(net::percent_decode("a+b%2B%zz"), "a+b+%zz");  // a URL path keeps its "+"

  auto pairs = net::parse_form("a=1&&b&c=x%3Dy&a=2");
  ASSERT_EQ(pairs.size(), 4u);
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"b", ""}));
  EXPECT_EQ(pairs[2].second, "x=y");
  EXPECT_EQ(net::form_value("a=1&a=2", "a"), "1");  // the first pair with a name counts
  EXPECT_EQ(net::form_value("%61=1", "a"), "1");
  EXPECT_EQ(net::form_value("ab=1", "a"), std::nullopt);
  EXPECT_EQ(net::form_value("a=", "a"), "");
}

TEST(LoopbackServer, ListensOnLoopbackWithSystemPort) {
  auto server = start();
  EXPECT_NE(server.port(), 0);
  EXPECT_EQ(server.address(), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_FALSE(server.next(1ms));  // nothing queued
}

TEST(LoopbackServer, AnswersAreByteExact) {
  struct Case {
    const char* name;
    std::function<void(net::LoopbackRequest&)> answer;
    std::string expected;
  };
  const Case cases[] = {
      {"whole body gets its length",
       [](net::LoopbackRequest& r) { EXPECT_TRUE(r.respond(200, {{"Content-Type", "text/plain"}}, "hi")); },
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi"},
      {"a given length is kept (HEAD)",
       [](net::LoopbackRequest& r) { EXPECT_TRUE(r.respond(200, {{"Content-Length", "1000"}}, "")); },
       "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n"},
      {"empty 404", [](net::LoopbackRequest& r) { EXPECT_TRUE(r.respond(404, {}, "")); },
       "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"streamed",
       [](net::LoopbackRequest& r) {
         EXPECT_TRUE(r.start(206, {{"Content-Range", "bytes 0-5/10"}, {"Content-Length", "6"}}));
         EXPECT_TRUE(r.write("abc"));
         EXPECT_TRUE(r.write("def"));
         EXPECT_FALSE(r.respond(200, {}, "again"));  // one answer per request
       },
       "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-5/10\r\nContent-Length: 6\r\nConnection: close\r\n\r\n"
       "abcdef"},
      {"header with a line break refused",
       [](net::LoopbackRequest& r) { EXPECT_FALSE(r.respond(200, {{"X", "a\r\nSet-Cookie: b"}}, "")); }, ""},
  };
  auto server = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(server.port());
    ASSERT_TRUE(client.connected());
    client.send("GET /m?p=%2Ftmp HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-5\r\n\r\n");
    {
      auto request = take(server);
      EXPECT_EQ(request.method(), "GET");
      EXPECT_EQ(request.target(), "/m?p=%2Ftmp");
      EXPECT_EQ(request.header("range"), "bytes=0-5");
      c.answer(request);
    }
    EXPECT_EQ(client.read_all(), c.expected);
  }
}

TEST(LoopbackServer, RequestBodies) {
  auto server = start();
  {
    RawClient client(server.port());
    client.send("POST /cb HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello");
    client.send(" world and more");  // past the body: ignored
    auto request = take(server);
    EXPECT_EQ(request.body(), "hello world");
  }
  {
    RawClient client(server.port());
    client.send("POST /cb HTTP/1.1\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(client.read_some(), "HTTP/1.1 100 Continue\r\n\r\n");
    client.send("data");
    auto request = take(server);
    EXPECT_EQ(request.body(), "data");
  }
}

TEST(LoopbackServer, RefusesBadRequestsItself) {
  net::LoopbackLimits limits;
  limits.max_head_bytes = 512;
  limits.max_body_bytes = 8;
  auto server = start(limits);
  struct Case {
    const char* name;
    std::string request;
    std::string status_line;
  };
  const Case cases[] = {
      {"malformed", "GET /\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"head too large", "GET / HTTP/1.1\r\nX: " + std::string(600, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 501 Not Implemented\r\n"},
      {"body too large", "POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\n123456789", "HTTP/1.1 413 Payload Too Large\r\n"},
      {"bad length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(server.port());
    client.send(c.request);
    EXPECT_EQ(client.read_all().substr(0, c.status_line.size()), c.status_line);
  }
  EXPECT_FALSE(server.next(1ms));  // none of them was queued
}

TEST(LoopbackServer, FullQueueAnswers503) {
  net::LoopbackLimits limits;
  limits.max_queued = 1;
  auto server = start(limits);
  RawClient first(server.port());
  first.send("GET /1 HTTP/1.1\r\n\r\n");
  for (auto until = std::chrono::steady_clock::now() + 20s; server.queued() == 0 && std::chrono::steady_clock::now() < until;)
    std::this_thread::yield();
  ASSERT_EQ(server.queued(), 1u);
  RawClient second(server.port());
  second.send("GET /2 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(second.read_all().substr(0, 32), "HTTP/1.1 503 Service Unavailable");
  auto request = take(server);
  EXPECT_EQ(request.target(), "/1");
}

TEST(LoopbackServer, SilentConnectionIsClosedAfterReadTimeout) {
  net::LoopbackLimits limits;
  limits.read_timeout = 50ms;
  auto server = start(limits);
  RawClient client(server.port());
  client.send("GET / HTTP/1.1\r\n");  // never finished
  EXPECT_EQ(client.read_all(), "");
  EXPECT_FALSE(server.next(1ms));
}

TEST(LoopbackServer, DroppingClosesEverything) {
  std::uint16_t port;
  std::unique_ptr<RawClient> idle, queued;
  {
    auto server = start();
    port = server.port();
    idle = std::make_unique<RawClient>(port);
    idle->send("GET / HTTP/1.1\r\n");  // still being read when the server goes
    queued = std::make_unique<RawClient>(port);
    queued->send("GET /q HTTP/1.1\r\n\r\n");
    // Nothing is taken: the queued request goes with the server.
  }
  EXPECT_EQ(idle->read_all(), "");
  EXPECT_EQ(queued->read_all(), "");
  RawClient late(port);
  EXPECT_FALSE(late.connected());
}

namespace {

// Connections that trickle a request a byte at a time and never finish it.
struct SlowCrowd {
  std::vector<std::unique_ptr<RawClient>> clients;
  SlowCrowd(std::uint16_t port, int count) {
    for (int i = 0; i < count; ++i) {
      clients.push_back(std::make_unique<RawClient>(port));
      clients.back()->send_bytes("G");
    }
  }
  // One more byte on each; the server may have closed some already.
  void trickle() {
    for (auto& c : clients) c->send_bytes("E");
  }
};

}  // namespace

TEST(LoopbackServer, SlowConnectionsDoNotShutOutWholeRequests) {
  auto server = start();
  SlowCrowd crowd(server.port(), 200);
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    crowd.trickle();
    RawClient honest(server.port());
    ASSERT_TRUE(honest.connected());
    honest.send("GET /" + std::to_string(i) + " HTTP/1.1\r\n\r\n");
    {
      auto request = take(server);
      EXPECT_EQ(request.target(), "/" + std::to_string(i));
      request.respond(200, {}, "ok");
    }
    EXPECT_EQ(honest.read_all(), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  }
  EXPECT_FALSE(server.next(1ms));
}

TEST(LoopbackServer, FullServerClosesTheOldestUnfinishedConnection) {
  net::LoopbackLimits limits;
  limits.max_reading = 2;
  auto server = start(limits);
  RawClient oldest(server.port()), older(server.port());
  oldest.send("GET /a HTTP/1.1\r\n");
  older.send("GET /b HTTP/1.1\r\n");
  RawClient whole(server.port());
  whole.send("GET /c HTTP/1.1\r\n\r\n");
  EXPECT_EQ(take(server).target(), "/c");
  EXPECT_EQ(oldest.read_all(), "");  // closed to make room
  older.send("\r\n");                // still being read
  EXPECT_EQ(take(server).target(), "/b");
}

TEST(LoopbackServer, HeadHasItsOwnShortDeadline) {
  net::LoopbackLimits limits;
  limits.head_timeout = 50ms;
  auto server = start(limits);
  RawClient client(server.port());
  client.send("GET / HTTP/1.1\r\nHost: x\r\n");  // the read time-out is long, the head's is not
  EXPECT_EQ(client.read_all(), "");
  EXPECT_FALSE(server.next(1ms));
}

namespace {

// A temporary file of `size` bytes whose every byte tells its position.
struct TempFile {
  std::string path, bytes;
  explicit TempFile(std::size_t size) {
    char tmpl[] = "/tmp/loopback-file-XXXXXX";
    int fd = ::mkstemp(tmpl);
    path = tmpl;
    bytes.resize(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    EXPECT_EQ(::write(fd, bytes.data(), size), ssize_t(size));
    ::close(fd);
  }
  ~TempFile() { ::unlink(path.c_str()); }
  base::UniqueFd open() const { return base::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); }
};

}  // namespace

TEST(LoopbackServer, SendFileIsByteExact) {
  TempFile file(100000);
  auto server = start();
  struct Case {
    const char* name;
    std::uint64_t offset, length;
  };
  const Case cases[] = {{"whole", 0, 100000}, {"a stretch", 12345, 4321}, {"nothing", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(server.port());
    client.send("GET / HTTP/1.1\r\n\r\n");
    bool done = false;
    {
      auto request = take(server);
      EXPECT_TRUE(request.send_file(206, {{"Content-Length", std::to_string(c.length)}}, file.open(), c.offset,
                                    c.length, [&] { done = true; }));
      EXPECT_TRUE(request.answered());
    }
    EXPECT_EQ(client.read_all(), "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(c.length) +
                                     "\r\nConnection: close\r\n\r\n" + file.bytes.substr(c.offset, c.length));
    for (auto until = std::chrono::steady_clock::now() + 20s; !done && std::chrono::steady_clock::now() < until;)
      std::this_thread::yield();
    EXPECT_TRUE(done);
  }
}

// A peer that stops reading (a paused video) gets the rest when it reads again, long after the
// blocking writes' time-out; the body never waited on the owner's thread.
TEST(LoopbackServer, SendFileWaitsForAPausedReader) {
  TempFile file(32 << 20);
  net::LoopbackLimits limits;
  limits.write_timeout = 20ms;
  auto server = start(limits);
  RawClient client(server.port());
  client.send("GET / HTTP/1.1\r\n\r\n");
  std::atomic<bool> done = false;
  auto request = take(server);
  ASSERT_TRUE(request.send_file(200, {{"Content-Length", std::to_string(file.bytes.size())}}, file.open(), 0,
                                file.bytes.size(), [&] { done = true; }));
  // Well past the time-out with nothing read.
  for (auto until = std::chrono::steady_clock::now() + 200ms; std::chrono::steady_clock::now() < until;)
    std::this_thread::yield();
  EXPECT_FALSE(done);
  const std::string answer = client.read_all();
  const std::size_t body = answer.find("\r\n\r\n") + 4;
  EXPECT_EQ(answer.size() - body, file.bytes.size());
  EXPECT_TRUE(answer.compare(body, std::string::npos, file.bytes) == 0);
  for (auto until = std::chrono::steady_clock::now() + 20s; !done && std::chrono::steady_clock::now() < until;)
    std::this_thread::yield();
  EXPECT_TRUE(done);
}

TEST(LoopbackServer, SendFileToAGonePeerEnds) {
  TempFile file(32 << 20);
  auto server = start();
  auto client = std::make_unique<RawClient>(server.port());
  client->send("GET / HTTP/1.1\r\n\r\n");
  std::atomic<bool> done = false;
  auto request = take(server);
  request.send_file(200, {}, file.open(), 0, file.bytes.size(), [&] { done = true; });
  client.reset();
  for (auto until = std::chrono::steady_clock::now() + 20s; !done && std::chrono::steady_clock::now() < until;)
    std::this_thread::yield();
  EXPECT_TRUE(done);
}

// A child started while a body goes out holds a copy of its socket until it execs or ends (the
// program starts its pipeline and tools at any time). The server's close then leaves the socket
// open and watched: it must stop watching it before it frees the body's state.
TEST(LoopbackServer, ABodyEndsCleanlyWhileAChildHoldsItsSocket) {
  TempFile file(8 << 20);
  auto server = start();
  RawClient client(server.port());
  client.send("GET / HTTP/1.1\r\n\r\n");
  std::atomic<bool> done = false;
  auto request = take(server);
  ASSERT_TRUE(request.send_file(200, {{"Content-Length", std::to_string(file.bytes.size())}}, file.open(), 0,
                                file.bytes.size(), [&] { done = true; }));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::usleep(300 * 1000);
    ::_exit(0);
  }
  const std::string answer = client.read_all();
  EXPECT_EQ(answer.size() - (answer.find("\r\n\r\n") + 4), file.bytes.size());
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(done);
  // And the loop still answers.
  RawClient next(server.port());
  next.send("GET / HTTP/1.1\r\n\r\n");
  take(server).respond(200, {}, "ok");
  EXPECT_EQ(next.read_all(), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
}

namespace {

net::LoopbackLimits with_senders(std::size_t threads) {
  net::LoopbackLimits limits;
  limits.sending_threads = threads;
  return limits;
}

std::string file_answer(const TempFile& file, std::uint64_t offset, std::uint64_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n" +
         file.bytes.substr(offset, length);
}

// Waits (long, not timed) until `flag` is set; its value then.
bool eventually(const std::atomic<bool>& flag) {
  for (auto until = std::chrono::steady_clock::now() + 20s; !flag && std::chrono::steady_clock::now() < until;)
    std::this_thread::yield();
  return flag;
}

}  // namespace

// Long bodies go out on the sending threads, short ones from the loop, all at once, while one
// reader pauses: every answer is whole and byte-exact, every `done` runs once, and the count of
// bodies going out falls back to nothing.
TEST(LoopbackSendingThreads, BodiesGoOutTogetherByteExact) {
  TempFile file(24 << 20);
  auto server = start(with_senders(2));
  struct Case {
    const char* name;
    std::uint64_t offset, length;
  };
  const Case cases[] = {{"whole", 0, 24 << 20}, {"whole again", 0, 24 << 20}, {"a long stretch", 777, 9 << 20},
                        {"a stretch of one step and a byte", 5, (512 << 10) + 1}, {"a short stretch", 100, 1000},
                        {"nothing", 0, 0}, {"whole, read after a pause", 0, 24 << 20}};
  constexpr std::size_t kCount = std::size(cases);
  std::vector<std::unique_ptr<RawClient>> clients;
  std::atomic<int> done_count[kCount] = {};
  for (std::size_t i = 0; i < kCount; ++i) {
    clients.push_back(std::make_unique<RawClient>(server.port()));
    clients.back()->send("GET /" + std::to_string(i) + " HTTP/1.1\r\n\r\n");
    auto request = take(server);
    const std::size_t at = std::stoul(request.target().substr(1));
    const Case& c = cases[at];
    ASSERT_TRUE(request.send_file(200, {{"Content-Length", std::to_string(c.length)}}, file.open(), c.offset,
                                  c.length, [&done_count, at] { ++done_count[at]; }));
  }
  std::string answers[kCount];
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i + 1 < kCount; ++i) readers.emplace_back([&, i] { answers[i] = clients[i]->read_all(); });
  for (auto& r : readers) r.join();
  answers[kCount - 1] = clients[kCount - 1]->read_all();
  for (std::size_t i = 0; i < kCount; ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(answers[i] == file_answer(file, cases[i].offset, cases[i].length));
    for (auto until = std::chrono::steady_clock::now() + 20s; !done_count[i] && std::chrono::steady_clock::now() < until;)
      std::this_thread::yield();
    EXPECT_EQ(done_count[i], 1);
  }
  RawClient last(server.port());
  last.send("GET / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(take(server).bodies_going_out(), 0u);
}

// A long body on a sending thread ends when its reader goes or when the server is dropped: its
// `done` runs and the server neither hangs nor touches the gone transfer.
TEST(LoopbackSendingThreads, LongBodiesEndWhenTheReaderOrTheServerGoes) {
  TempFile file(32 << 20);
  for (const bool reader_goes : {true, false}) {
    SCOPED_TRACE(reader_goes ? "the reader goes" : "the server goes");
    auto server = std::make_unique<net::LoopbackServer>(start(with_senders(2)));
    std::vector<std::unique_ptr<RawClient>> clients;
    std::atomic<bool> done[3] = {};
    for (int i = 0; i < 3; ++i) {
      clients.push_back(std::make_unique<RawClient>(server->port()));
      clients.back()->send("GET / HTTP/1.1\r\n\r\n");
      auto request = take(*server);
      ASSERT_TRUE(request.send_file(200, {}, file.open(), 0, file.bytes.size(), [&done, i] { done[i] = true; }));
      EXPECT_EQ(clients.back()->read_some().rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    }
    if (reader_goes) {
      clients.clear();
      for (auto& d : done) EXPECT_TRUE(eventually(d));
    } else {
      server.reset();
      for (auto& d : done) EXPECT_TRUE(d);
      // What was sent, then the end; never the whole body.
      for (auto& c : clients) EXPECT_LT(c->read_all().size(), file.bytes.size());
    }
  }
}

namespace {

// A reader's "/OFFSET-LENGTH" target.
std::pair<std::uint64_t, std::uint64_t> asked_range(std::string_view target) {
  const std::size_t dash = target.find('-');
  return {std::stoull(std::string(target.substr(1, dash - 1))), std::stoull(std::string(target.substr(dash + 1)))};
}

}  // namespace

// Many readers at once, each asking one after the other for bodies of every size, answered from
// the loop's own thread as the media server does; the server is dropped with bodies still going.
TEST(LoopbackSendingThreads, ManyReadersAtOnceGetEveryByte) {
  TempFile file(6 << 20);
  auto server = std::make_unique<net::LoopbackServer>(start(with_senders(3)));
  std::atomic<int> served{0}, ended{0};
  server->serve([&](net::LoopbackRequest request) {
    const auto [offset, length] = asked_range(request.target());
    ++served;
    request.send_file(200, {{"Content-Length", std::to_string(length)}}, file.open(), offset, length, [&] { ++ended; });
  });
  constexpr int kReaders = 8, kEach = 12;
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r)
    readers.emplace_back([&, r] {
      for (int i = 0; i < kEach; ++i) {
        const std::uint64_t sizes[] = {file.bytes.size(), 64 << 10, (2 << 20) + 3, 1, 700 << 10};
        const std::uint64_t length = sizes[(r + i) % std::size(sizes)];
        const std::uint64_t offset = (static_cast<std::uint64_t>(r) * 7919 + i * 104729) % (file.bytes.size() - length + 1);
        RawClient client(server->port());
        client.send("GET /" + std::to_string(offset) + "-" + std::to_string(length) + " HTTP/1.1\r\n\r\n");
        if (client.read_all() != file_answer(file, offset, length)) ++wrong;
      }
    });
  for (auto& r : readers) r.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(served, kReaders * kEach);
  // Bodies left going when the server is dropped end with it.
  std::vector<std::unique_ptr<RawClient>> paused;
  for (int i = 0; i < 4; ++i) {
    paused.push_back(std::make_unique<RawClient>(server->port()));
    paused.back()->send("GET /0-" + std::to_string(file.bytes.size()) + " HTTP/1.1\r\n\r\n");
    EXPECT_FALSE(paused.back()->read_some().empty());
  }
  server.reset();
  EXPECT_EQ(ended, kReaders * kEach + 4);
}

// A place among the bodies going out is taken up to the cap, goes with a moved request, becomes
// its body's with send_file, and comes back when a request goes without a body.
TEST(LoopbackServer, BodyPlacesAreTakenUpToTheCapAndGivenBack) {
  TempFile file(16 << 20);
  auto server = start();
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<RawClient>(server.port()));
    clients.back()->send("GET /" + std::to_string(i) + " HTTP/1.1\r\n\r\n");
  }
  std::vector<net::LoopbackRequest> requests;
  for (int i = 0; i < 3; ++i) requests.push_back(take(server));
  net::LoopbackRequest &a = requests[0], &b = requests[1], &c = requests[2];
  EXPECT_TRUE(a.take_body_place(2));
  EXPECT_TRUE(a.take_body_place(2));  // held already: not counted twice
  EXPECT_TRUE(b.take_body_place(2));
  EXPECT_FALSE(c.take_body_place(2));
  EXPECT_EQ(c.bodies_going_out(), 2u);
  {
    net::LoopbackRequest moved = std::move(a);
    EXPECT_EQ(c.bodies_going_out(), 2u);
    a = std::move(moved);  // back, with its place
  }
  EXPECT_EQ(c.bodies_going_out(), 2u);
  b.respond(404, {}, "");
  { net::LoopbackRequest gone = std::move(b); }
  EXPECT_EQ(c.bodies_going_out(), 1u);
  // The body takes the place over: a reader that waits keeps it counted once.
  ASSERT_TRUE(a.send_file(200, {}, file.open(), 0, file.bytes.size()));
  EXPECT_EQ(c.bodies_going_out(), 1u);
  EXPECT_TRUE(c.take_body_place(2));
  EXPECT_EQ(c.bodies_going_out(), 2u);
  { net::LoopbackRequest gone = std::move(c); }
  EXPECT_EQ(clients[0]->read_all().size(), file.bytes.size() + 38);
  RawClient last(server.port());
  last.send("GET / HTTP/1.1\r\n\r\n");
  auto probe = take(server);
  for (auto until = std::chrono::steady_clock::now() + 20s; probe.bodies_going_out() && std::chrono::steady_clock::now() < until;)
    std::this_thread::yield();
  EXPECT_EQ(probe.bodies_going_out(), 0u);
}

// With two polling threads, a request is read and answered while the other thread is still in
// the handler of an earlier one: one thread busy with a request no longer holds every other.
TEST(LoopbackPollingThreads, ARequestIsAnsweredWhileAnotherThreadRunsItsHandler) {
  net::LoopbackLimits limits;
  limits.polling_threads = 2;
  auto server = start(limits);
  std::atomic<bool> second_answered{false}, answered_during_first{false};
  server.serve([&](net::LoopbackRequest request) {
    if (request.target() == "/second") {
      request.respond(200, {}, "second");
      second_answered = true;
      return;
    }
    // Held until the other request is answered, or long enough to fail.
    answered_during_first = eventually(second_answered);
    request.respond(200, {}, "first");
  });
  RawClient first(server.port());
  first.send("GET /first HTTP/1.1\r\n\r\n");
  RawClient second(server.port());
  second.send("GET /second HTTP/1.1\r\n\r\n");
  EXPECT_EQ(second.read_all(), "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecond");
  EXPECT_EQ(first.read_all(), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nfirst");
  EXPECT_TRUE(answered_during_first);
}

// Readers keep asking for bodies of every size, from one or several polling threads with
// sending threads beside, while the server is dropped: each answer is whole or cut short, never
// wrong, every body's `done` runs once, and nothing is touched after the server went.
TEST(LoopbackPollingThreads, ReadersStillAskingWhenTheServerIsDropped) {
  TempFile file(3 << 20);
  struct Case {
    const char* name;
    std::size_t polling, sending;
  };
  const Case cases[] = {{"one polling thread", 1, 0}, {"two polling threads", 2, 0},
                        {"three polling threads and senders", 3, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    net::LoopbackLimits limits = with_senders(c.sending);
    limits.polling_threads = c.polling;
    auto server = std::make_unique<net::LoopbackServer>(start(limits));
    const std::uint16_t port = server->port();
    std::atomic<int> served{0}, ended{0}, whole{0}, wrong{0};
    server->serve([&](net::LoopbackRequest request) {
      const auto [offset, length] = asked_range(request.target());
      ++served;
      request.send_file(200, {{"Content-Length", std::to_string(length)}}, file.open(), offset, length,
                        [&] { ++ended; });
    });
    constexpr int kReaders = 8, kMostEach = 400;
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r)
      readers.emplace_back([&, r] {
        for (int i = 0; i < kMostEach; ++i) {
          const std::uint64_t sizes[] = {64 << 10, 1, file.bytes.size(), 700 << 10, 0};
          const std::uint64_t length = sizes[(r + i) % std::size(sizes)];
          const std::uint64_t offset = (static_cast<std::uint64_t>(r) * 7919 + i * 104729) % (file.bytes.size() - length + 1);
          RawClient client(port);
          if (!client.connected()) return;  // the server is gone
          client.send_bytes("GET /" + std::to_string(offset) + "-" + std::to_string(length) + " HTTP/1.1\r\n\r\n");
          const std::string got = client.read_all(), expected = file_answer(file, offset, length);
          if (got == expected)
            ++whole;
          else if (expected.compare(0, got.size(), got) != 0)
            ++wrong;
        }
      });
    // Dropped once some answers went out, with the readers still at it.
    for (auto until = std::chrono::steady_clock::now() + 20s; whole < 50 && std::chrono::steady_clock::now() < until;)
      std::this_thread::yield();
    server.reset();
    const int served_then = served;
    for (auto& r : readers) r.join();
    EXPECT_GE(whole, 50);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(served, served_then);  // no handler ran after the drop
    EXPECT_EQ(ended, served);
  }
}
