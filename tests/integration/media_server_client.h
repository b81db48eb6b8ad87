// A raw HTTP client for the media server tests, so answers are seen byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "raw_http_client.h"

namespace zentoria::test {

class RawClient : public RawHttpClient {
 public:
  explicit RawClient(std::uint16_t port, int receive_buffer = 0) : RawHttpClient(port, 30, receive_buffer) {}
  bool send(std::string_view bytes) { return send_bytes(bytes) == static_cast<ssize_t>(bytes.size()); }
};

// One request on its own connection, answered whole.
inline std::string round_trip(std::uint16_t port, std::string_view request) {
  RawClient c(port);
  EXPECT_TRUE(c.connected());
  EXPECT_TRUE(c.send(request));
  return c.read_all();
}

}  // namespace zentoria::test
