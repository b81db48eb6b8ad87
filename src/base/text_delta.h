#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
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

// How a text's maker made it from another: `cut` bytes at `at` replaced by `put` bytes.
struct TextEdit {
  std::size_t at = 0;
  std::size_t cut = 0;
  std::size_t put = 0;
};

// The same, when `after` is `before` with `edit` made: only the edited stretch is compared, not
// the texts whole. Any edit that does not fit the two sizes is ignored.
std::optional<TextDelta> text_delta(std::string_view before, std::string_view after, std::size_t max_put,
                                    const TextEdit& edit);

// The maker of a text notes the edit that made it from another (the latest one is kept), and
// forgets what it noted about a text it is about to change in place. Any thread.
void note_text_edit(const std::shared_ptr<const std::string>& before, const std::shared_ptr<const std::string>& after,
                    const TextEdit& edit);
void forget_text_edits(const std::string* changing);
// The edit noted from `before` to `after`, while both are the very texts noted.
std::optional<TextEdit> noted_text_edit(const std::shared_ptr<const std::string>& before,
                                        const std::shared_ptr<const std::string>& after);

}  // namespace zentoria::base
