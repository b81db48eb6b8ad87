// Load for the media server and its peer: each client opens a connection per request (the
// answers close it), asks for a random range (or the whole file) and reads the answer to the end.
// Prints one JSON line: requests, failed, bytes, seconds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Times a fixed number of HTTP requests over loopback and checks each answer. The main thread
// starts one thread per client; each builds its requests, passes them one at a time to the fetch
// and counts the results in a tally of its own. The options are only read once the threads run, so
// nothing needs a lock, and the tallies are summed after the joins. The exit status is 1 if any
// request failed and 2 for bad arguments.
struct Options {
  std::uint16_t port = 0;
  std::string target;  // path and query
  int clients = 8;
  // Requests per client, not in all: 8 clients with 1000 each make 8000.
  int requests = 1000;
  std::uint64_t range = 64 * 1024;  // 0: the whole file
  std::uint64_t file_size = 0;
};

struct Tally {
  std::uint64_t done = 0, failed = 0, bytes = 0;
};

// One request on its own connection; the body's length, or -1 when the answer is not the one asked for.
long long fetch(const Options& o, const std::string& request, std::uint64_t want, std::vector<char>& buf) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(o.port);
  long long body = -1;
  // MSG_NOSIGNAL turns a connection closed by the server into a failed send; a SIGPIPE would end
  // the whole run.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    std::uint64_t total = 0;
    std::size_t head = 0;
    std::string start;
    ssize_t n;
    // Reads until the server closes, so one that kept the connection open would hold this client
    // here.
    while ((n = ::recv(fd, buf.data(), buf.size(), 0)) > 0) {
      if (head == 0) {
        // Text is gathered only until the blank line is found, across several reads if need be;
        // head is then the offset of the body's first byte.
        start.append(buf.data(), static_cast<std::size_t>(std::min<ssize_t>(n, 4096)));
        std::size_t end = start.find("\r\n\r\n");
        if (end != std::string::npos) head = end + 4;
      }
      total += static_cast<std::uint64_t>(n);
    }
    const char* ok = o.range ? "HTTP/1.1 206" : "HTTP/1.1 200";
    // Counts only after an orderly close (n is 0), with the expected status in the first 12
    // characters and exactly the wanted body length: 65736 bytes in total with a 200-byte head
    // leave 65536.
    if (n == 0 && head > 0 && start.compare(0, 12, ok) == 0 && total - head == want)
      body = static_cast<long long>(total - head);
    else
      std::fprintf(stderr, "unexpected answer (%s, %llu bytes): %.40s\n", n < 0 ? std::strerror(errno) : "closed",
                   static_cast<unsigned long long>(total), start.c_str());
  } else {
    std::fprintf(stderr, "connect or send failed: %s\n", std::strerror(errno));
  }
  ::close(fd);
  return body;
}

void client(const Options& o, int id, Tally& tally) {
  // A fixed seed per client: every run asks for the same ranges, and clients differ from each
  // other.
  std::mt19937_64 random(0x5eed + static_cast<unsigned>(id));
  std::vector<char> buf(256 * 1024);
  const std::string prefix = "GET " + o.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (int i = 0; i < o.requests; ++i) {
    std::string request = prefix;
    std::uint64_t want = o.file_size;
    if (o.range) {
      // The last possible start still leaves a full range: for a file of 100000 bytes and a range
      // of 65536, start is at most 34464 and the inclusive end 99999.
      const std::uint64_t start = random() % (o.file_size - o.range + 1);
      request += "Range: bytes=" + std::to_string(start) + "-" + std::to_string(start + o.range - 1) + "\r\n";
      want = o.range;
    }
    request += "\r\n";
    long long got = fetch(o, request, want, buf);
    if (got < 0) {
      ++tally.failed;
    } else {
      ++tally.done;
      tally.bytes += static_cast<std::uint64_t>(got);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: %s PORT TARGET CLIENTS REQUESTS RANGE_BYTES|0 FILE_SIZE\n", argv[0]);
    return 2;
  }
  Options o;
  o.port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  o.target = argv[2];
  o.clients = std::atoi(argv[3]);
  o.requests = std::atoi(argv[4]);
  o.range = std::strtoull(argv[5], nullptr, 10);
  o.file_size = std::strtoull(argv[6], nullptr, 10);
  // Keeps the unsigned subtraction in the client from wrapping around.
  if (o.range > o.file_size) return 2;

  // Sized before any thread starts, as the threads hold references to its elements.
  std::vector<Tally> tallies(static_cast<std::size_t>(o.clients));
  std::vector<std::thread> threads;
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < o.clients; ++i) threads.emplace_back(client, std::cref(o), i, std::ref(tallies[static_cast<std::size_t>(i)]));
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  Tally all;
  for (const auto& t : tallies) {
    all.done += t.done;
    all.failed += t.failed;
    all.bytes += t.bytes;
  }
  std::printf("{\"requests\": %llu, \"failed\": %llu, \"bytes\": %llu, \"seconds\": %.6f}\n",
              static_cast<unsigned long long>(all.done), static_cast<unsigned long long>(all.failed),
              static_cast<unsigned long long>(all.bytes), seconds);
  return all.failed ? 1 : 0;
}
