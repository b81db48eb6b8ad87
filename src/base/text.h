#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zentoria::base {

// Helpers over UTF-8 text. Lengths count Unicode scalar values, never bytes. Functions that walk
// characters treat each byte of an invalid sequence as one character, so they never loop or throw.

bool valid_utf8(std::string_view text);
// `text` with every invalid byte sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// The Unicode White_Space property.
bool unicode_space(char32_t c);
// C0 and C1 control characters (U+0000 to U+001F, U+007F to U+009F).
bool control_char(char32_t c);
// Unicode bidirectional controls (marks, embeddings, overrides, isolates): in a file name an
// override (U+202E) before "gnp.exe" shows it as "exe.png".
bool bidi_control(char32_t c);
// Decodes the character at `pos`; sets `len` to its length in bytes (1 for an invalid byte).
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& len);

// Number of characters.
std::size_t char_count(std::string_view text);
// The first / last `max_chars` characters (the whole text when it is shorter).
std::string_view first_chars(std::string_view text, std::size_t max_chars);
std::string_view last_chars(std::string_view text, std::size_t max_chars);

// `text` without its control characters (line feeds kept when `keep_newlines`), ending after
// `max_chars` kept characters.
std::string without_controls(std::string_view text, std::size_t max_chars, bool keep_newlines = false);

// `text` without Unicode white space at either end.
std::string_view trim(std::string_view text);
// Empty or white space only.
bool is_blank(std::string_view text);

// ASCII letters lowered, every other byte unchanged.
std::string ascii_lower(std::string_view text);

// Equal once ASCII letters are lowered in both.
bool ascii_iequals(std::string_view a, std::string_view b);

// Plain substring replacement, left to right, without overlap; an empty `from` replaces nothing.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// Lowercase hexadecimal, two digits per byte.
std::string hex_lower(std::string_view bytes);

}  // namespace zentoria::base
