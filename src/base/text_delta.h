#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace zentoria::base {

// UTF-16 code units of valid UTF-8 text, as a page's string counts it.
std::size_t utf16_length(std::string_view utf8);

// The one stretch where `after` differs from `before` (both valid UTF-8): the page turns its copy
// of `before` into `after` by cutting `cut` units at `at` and putting `put` there. Offsets count
// UTF-16 units, as page strings do, and never split a character.
struct TextDelta {
  std::size_t at = 0;
  std::size_t cut = 0;
  std::string_view put;  // a view into `after`
};

// Empty when the changed stretch of `after` is longer than `max_put` bytes.
std::optional<TextDelta> text_delta(std::string_view before, std::string_view after, std::size_t max_put);

}  // namespace zentoria::base
