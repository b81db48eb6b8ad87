/*
 * Trims, cuts and repairs UTF-8 text one scalar value at a time. Everything that walks the text
 * goes through decode, which reports an invalid sequence as length 0, and each caller chooses what
 * that means: trimming stops there, first_chars counts one byte as one character, and lossy_utf8
 * writes a replacement. The functions that return a string_view point into the caller's text,
 * which must outlive the result.
 */
#include "clips/utf8_text.h"

namespace zentoria::clips {

namespace {

// Decodes one scalar at `s[i]`; len 0 for an invalid sequence.
struct Scalar {
  char32_t cp = 0;
  std::size_t len = 0;
};

Scalar decode(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length. For the bytes C3 A9, C3 >> 5 is 6, so len is 2; the
  // payload 3 shifted by 6 and joined with 0x29 gives 0xE9.
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return {};
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc >> 6) != 0x2) return {};
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Refuses values written in more bytes than they need, values above 0x10FFFF and surrogates. C0
  // 80, for example, decodes to 0, which is below 0x80 for two bytes.
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return {};
  return {cp, len};
}

// The scalar that ends just before `end`, for trimming from the right.
Scalar decode_back(std::string_view s, std::size_t end) {
  // Steps back over at most four bytes to a byte that is not a continuation byte. For 'a' C2 A0
  // with end 3, start stops at 1.
  std::size_t start = end;
  while (start > 0 && end - start < 4) {
    --start;
    if ((static_cast<unsigned char>(s[start]) >> 6) != 0x2) break;
  }
  Scalar sc = decode(s, start);
  // The scalar must reach exactly to end. In 'a' 80 the walk stops at 'a', whose length 1 is not
  // 2, so the stray byte counts as invalid.
  return sc.len == end - start ? sc : Scalar{};
}

}  // namespace

bool unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    Scalar sc = decode(text, begin);
    if (sc.len == 0 || !unicode_space(sc.cp)) break;
    begin += sc.len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    Scalar sc = decode_back(text, end);
    if (sc.len == 0 || !unicode_space(sc.cp)) break;
    end -= sc.len;
  }
  return text.substr(begin, end - begin);
}

std::string_view first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t i = 0, n = 0;
  while (i < text.size() && n < max_chars) {
    Scalar sc = decode(text, i);
    i += sc.len == 0 ? 1 : sc.len;
    ++n;
  }
  return text.substr(0, i);
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    Scalar sc = decode(text, i);
    // Moving on by one byte lets decoding resume at the next valid lead byte. A cut-off E2 82 at
    // the end gives two replacement characters.
    if (sc.len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, sc.len));
      i += sc.len;
    }
  }
  return out;
}

}  // namespace zentoria::clips
