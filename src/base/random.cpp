/*
 * Turns random bytes from libsodium into hex text.
 */
#include "base/random.h"

#include "base/text.h"

#include <sodium.h>

#include <vector>

namespace zentoria::base {

std::optional<std::string> random_hex(std::size_t bytes) {
  // A repeated call returns 1, so only a negative result means failure.
  if (sodium_init() < 0) return std::nullopt;
  std::vector<unsigned char> buf(bytes);
  randombytes_buf(buf.data(), buf.size());
  return hex_lower(std::string_view(reinterpret_cast<const char*>(buf.data()), buf.size()));
}

}  // namespace zentoria::base
