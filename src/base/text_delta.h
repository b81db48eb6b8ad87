#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// UTF-16 units before some byte offsets of a text (offset, units), in order of offset: a count
// up to any offset starts from the mark nearest to it.
using UnitMarks = std::vector<std::pair<std::size_t, std::size_t>>;
UnitMarks unit_marks(std::string_view text, std::size_t every);

// The same, when `after` is `before` with `edit` made: only the edited stretch is compared, not
// the texts whole, and units are counted from `before`'s nearest mark when it has marks. Any
// edit that does not fit the two sizes is ignored.
std::optional<TextDelta> text_delta(std::string_view before, std::string_view after, std::size_t max_put,
                                    const TextEdit& edit, const UnitMarks* before_marks = nullptr);

// The maker of a text notes the edit that made it from another (the latest one is kept), and
// forgets what it noted about a text it is about to change in place. Any thread.
void note_text_edit(const std::shared_ptr<const std::string>& before, const std::shared_ptr<const std::string>& after,
                    const TextEdit& edit);
void forget_text_edits(const std::string* changing);
// The edit noted from `before` to `after`, while both are the very texts noted.
std::optional<TextEdit> noted_text_edit(const std::shared_ptr<const std::string>& before,
                                        const std::shared_ptr<const std::string>& after);

// Marks kept for a few texts (any thread). A text made by a noted edit from one with marks gets
// its own, moved past the edit; a text changed in place loses them.
void note_text_units(const std::shared_ptr<const std::string>& text, UnitMarks marks);
std::shared_ptr<const UnitMarks> noted_text_units(const std::shared_ptr<const std::string>& text);

}  // namespace zentoria::base
