/*
 * Walks UTF-8 text on top of one strict decoder, which gives both a value and the number of bytes
 * to advance. An invalid byte advances by 1, so a walk always moves forward and ends. Functions
 * returning a view point into the caller's text, which must outlive the result; those returning a
 * string copy.
 */
#include "base/text.h"

namespace zentoria::base {

namespace {

// Lies above U+10FFFF, so no decoded character equals it, and the space and control tests are
// false for it.
constexpr char32_t kInvalid = 0xFFFFFFFF;

}  // namespace

// `pos` must be below text.size(), as the first byte is read unchecked. `len` starts at 1 and
// grows only on success, so each failing return leaves it at 1.
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& len) {
  len = 1;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) return b0;
  std::size_t need;
  char32_t cp;
  char32_t min;
  // C0 and C1 could only begin overlong forms, and F5 upward would pass U+10FFFF, so neither range
  // is a lead.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return kInvalid;
  }
  // The last byte needed sits at pos + need, hence >=: E2 82 alone has need 2 and size 2, and is
  // refused.
  if (pos + need >= text.size()) return kInvalid;
  for (std::size_t i = 1; i <= need; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return kInvalid;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // `min` refuses overlong forms: E0 80 80 gives 0, below 0x800. Surrogates are no scalar values.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kInvalid;
  len = need + 1;
  return cp;
}

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    if (decode_at(text, i, len) == kInvalid) return false;
    i += len;
  }
  return true;
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len;
    if (decode_at(text, i, len) == kInvalid) {
      // One U+FFFD per invalid byte, so a cut-off E2 82 becomes two.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

bool unicode_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++n) {
    std::size_t len;
    decode_at(text, i, len);
    i += len;
  }
  return n;
}

std::string_view first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < text.size() && n < max_chars; ++n) {
    std::size_t len;
    decode_at(text, i, len);
    i += len;
  }
  return text.substr(0, i);
}

std::string_view last_chars(std::string_view text, std::size_t max_chars) {
  std::size_t total = char_count(text);
  if (total <= max_chars) return text;
  // Counted from the front, so that the cut matches char_count on invalid bytes too: 5 characters
  // with 2 wanted skips 3.
  std::size_t skip = total - max_chars;
  std::size_t i = 0;
  for (std::size_t n = 0; n < skip; ++n) {
    std::size_t len;
    decode_at(text, i, len);
    i += len;
  }
  return text.substr(i);
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len;
    if (!unicode_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  // An ASCII byte is a character of its own whatever the bytes before it, so ASCII blanks come off
  // the end without decoding the text; only a non-ASCII last character needs the walk from the front.
  std::size_t last = text.size();
  while (last > begin && static_cast<unsigned char>(text[last - 1]) < 0x80) {
    if (!unicode_space(static_cast<char32_t>(text[last - 1]))) return text.substr(begin, last - begin);
    --last;
  }
  // Here the rest is empty or ends in a non-ASCII byte. `end` moves only past non-space
  // characters, so inner spaces stay and trailing ones fall off.
  text = text.substr(0, last);
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    std::size_t len;
    bool space = unicode_space(decode_at(text, i, len));
    i += len;
    if (!space) end = i;
  }
  return text.substr(begin, end - begin);
}

bool control_char(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string without_controls(std::string_view text, std::size_t max_chars, bool keep_newlines) {
  std::string out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < text.size() && kept < max_chars;) {
    std::size_t len = 1;
    char32_t c = decode_at(text, i, len);
    if (!control_char(c) || (keep_newlines && c == U'\n')) {
      out.append(text.substr(i, len));
      // Dropped controls don't use up `max_chars`; an invalid byte is kept and counts as one.
      ++kept;
    }
    i += len;
  }
  return out;
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) return std::string(text);
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    // Resumes in the source after the match, so inserted text isn't searched again: "a" to "aa"
    // turns "aa" into "aaaa".
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string hex_lower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, because a negative char would shift to a negative index; 0xAF gives "af".
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

}  // namespace zentoria::base
