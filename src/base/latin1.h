#pragma once

#include <cstddef>
#include <string_view>

namespace zentoria::base {

// Whether UTF-8 text reads the same as Latin-1 bytes decoded by a page's "latin1" decoder: no
// character above U+00FF, and none from U+0080 to U+009F, which that decoder reads as
// windows-1252. False for text that is not valid UTF-8 there.
bool fits_latin1(std::string_view utf8);

struct Latin1Step {
  std::size_t taken = 0;    // bytes of the UTF-8 text
  std::size_t written = 0;  // Latin-1 bytes, at most the room given
};

// Converts the start of text that fits_latin1 accepted into at most `room` Latin-1 bytes at `out`.
// Takes at least one byte whenever both the text and the room are not empty.
Latin1Step to_latin1(std::string_view utf8, char* out, std::size_t room);

}  // namespace zentoria::base
