// A raw loopback client for server tests, so answers are seen byte for byte.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/child.h"

namespace zentoria::test {

class RawHttpClient {
 public:
  // The receive timeout only makes a hung server fail the test instead of hanging it.
  // A `receive_buffer` (bytes, before connecting) holds that much however fast the reader is.
  RawHttpClient(std::uint16_t port, int recv_timeout_s, int receive_buffer = 0)
      : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (receive_buffer > 0)
      ::setsockopt(m_fd.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    m_connected = ::connect(m_fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    timeval tv{recv_timeout_s, 0};
    ::setsockopt(m_fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  bool connected() const { return m_connected; }
  ssize_t send_bytes(std::string_view bytes) {
    return ::send(m_fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // Everything until the server closes.
  std::string read_all() {
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = ::recv(m_fd.get(), buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  std::string read_some() {
    char buf[4096];
    ssize_t n = ::recv(m_fd.get(), buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  // Reads until the header block is in; what came is returned (may hold some body).
  std::string read_head() {
    std::string out;
    char buf[4096];
    while (out.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(m_fd.get(), buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  // Takes up to `max` bytes of what arrived without copying them (a reader faster than any
  // server); 0 once the server closed.
  ssize_t discard_some(std::size_t max) { return ::recv(m_fd.get(), nullptr, max, MSG_TRUNC); }
  void close() { m_fd.reset(); }

 private:
  base::UniqueFd m_fd;
  bool m_connected = false;
};

}  // namespace zentoria::test
