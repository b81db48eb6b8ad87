#include "base/text_delta.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace zentoria::base {

namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the common start, found eight bytes at a time.
std::size_t common_prefix(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) return i + static_cast<std::size_t>(std::countr_zero(x ^ y)) / 8;
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

std::size_t common_suffix(std::string_view a, std::string_view b, std::size_t limit) {
  std::size_t i = 0;
  const char* ea = a.data() + a.size();
  const char* eb = b.data() + b.size();
  for (; i + 8 <= limit; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, ea - i - 8, 8);
    std::memcpy(&y, eb - i - 8, 8);
    if (x != y) return i + static_cast<std::size_t>(std::countl_zero(x ^ y)) / 8;
  }
  while (i < limit && ea[-1 - static_cast<std::ptrdiff_t>(i)] == eb[-1 - static_cast<std::ptrdiff_t>(i)]) ++i;
  return i;
}

}  // namespace

std::size_t utf16_length(std::string_view utf8) {
  // Every byte but a continuation byte starts a unit; a four-byte lead starts two.
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::size_t units = 0;
  std::size_t i = 0;
  for (; i + 8 <= utf8.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, utf8.data() + i, 8);
    const std::uint64_t cont = (w & kHigh & ~((w << 1) & kHigh)) >> 7;
    const std::uint64_t lead4 = (w & (w << 1) & (w << 2) & (w << 3) & kHigh) >> 7;
    // One bit per byte: a multiply sums the bytes (no popcount instruction on baseline x86-64).
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    units += 8 - static_cast<std::size_t>((cont * kOnes) >> 56) + static_cast<std::size_t>((lead4 * kOnes) >> 56);
  }
  for (; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    units += !continuation(c) + (c >= 0xF0);
  }
  return units;
}

std::optional<TextDelta> text_delta(std::string_view before, std::string_view after, std::size_t max_put) {
  std::size_t prefix = common_prefix(before, after);
  // Back to the start of a character (the same place in both, as the bytes before agree).
  while (prefix > 0 && prefix < after.size() && continuation(static_cast<unsigned char>(after[prefix]))) --prefix;
  while (prefix > 0 && prefix < before.size() && continuation(static_cast<unsigned char>(before[prefix]))) --prefix;
  const std::size_t room = std::min(before.size(), after.size()) - prefix;
  std::size_t suffix = common_suffix(before, after, room);
  // The kept end starts on a character in both.
  while (suffix > 0 && (continuation(static_cast<unsigned char>(after[after.size() - suffix])) ||
                        continuation(static_cast<unsigned char>(before[before.size() - suffix]))))
    --suffix;
  const std::size_t put_bytes = after.size() - prefix - suffix;
  if (put_bytes > max_put) return std::nullopt;
  TextDelta delta;
  delta.at = utf16_length(before.substr(0, prefix));
  delta.cut = utf16_length(before.substr(prefix, before.size() - prefix - suffix));
  delta.put = after.substr(prefix, put_bytes);
  return delta;
}

}  // namespace zentoria::base
