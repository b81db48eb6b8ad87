#include "base/latin1.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace zentoria::base {

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// The ASCII bytes at the start of p[0..n), eight at a time while none is high.
std::size_t ascii_run(const unsigned char* p, std::size_t n) {
  std::size_t run = 0;
  for (std::uint64_t word; run + 8 <= n; run += 8) {
    std::memcpy(&word, p + run, 8);
    if (word & kHighBits) break;
  }
  while (run < n && p[run] < 0x80) ++run;
  return run;
}

}  // namespace

bool fits_latin1(std::string_view utf8) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  for (std::size_t i = ascii_run(p, n); i < n; i += ascii_run(p + i, n - i)) {
    const unsigned char c = p[i];
    // U+00A0-U+00BF after C2, U+00C0-U+00FF after C3.
    if ((c != 0xC2 && c != 0xC3) || i + 1 >= n || p[i + 1] < (c == 0xC2 ? 0xA0 : 0x80) || p[i + 1] > 0xBF)
      return false;
    i += 2;
  }
  return true;
}

Latin1Step to_latin1(std::string_view utf8, char* out, std::size_t room) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  Latin1Step step;
  while (step.taken < n && step.written < room) {
    const std::size_t run = ascii_run(p + step.taken, std::min(n - step.taken, room - step.written));
    std::memcpy(out + step.written, p + step.taken, run);
    step.taken += run;
    step.written += run;
    if (step.taken == n || step.written == room) break;
    // A two-byte character (a lone byte at the very end, where the text did not fit, goes as it is).
    const unsigned char lead = p[step.taken];
    if (step.taken + 1 < n) {
      out[step.written++] = static_cast<char>(((lead & 0x03) << 6) | (p[step.taken + 1] & 0x3F));
      step.taken += 2;
    } else {
      out[step.written++] = static_cast<char>(lead);
      step.taken += 1;
    }
  }
  return step;
}

}  // namespace zentoria::base
