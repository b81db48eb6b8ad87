#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zentoria::clips {

// Small helpers over UTF-8 text that already passed validation (JSON strings, checked lines).

// Unicode White_Space.
bool unicode_space(char32_t c);
// `text` without Unicode white space at either end.
std::string_view trim_unicode(std::string_view text);
// The first `max_chars` scalar values of `text`.
std::string_view first_chars(std::string_view text, std::size_t max_chars);
// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace zentoria::clips
