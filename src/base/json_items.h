#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace zentoria::base {

// Where some items of a JSON array text start: (byte offset of the item's first byte, its index),
// in order, the first item always among them. A page told which item a change fell in parses that
// item alone and keeps the others it parsed before.
using ItemMarks = std::vector<std::pair<std::size_t, std::size_t>>;

// A mark about every `every` bytes; empty when the text is not one well-formed array.
std::optional<ItemMarks> item_marks(std::string_view text, std::size_t every);

// The item of `after` that holds its changed stretch, and the same of `before`.
struct ChangedItem {
  std::size_t index = 0;
  std::size_t at = 0;    // the item's first byte, the same in both texts
  std::size_t size = 0;  // in `after`
};

// `after` is `before` with `cut` bytes at `at` replaced by `put` bytes. Empty unless the stretch
// lies inside one item of each, so that the arrays differ in that item alone.
std::optional<ChangedItem> changed_item(std::string_view before, std::string_view after, const ItemMarks& before_marks,
                                        std::size_t at, std::size_t cut, std::size_t put);

// `before_marks` as they stand in `after` once that edit was made inside one item.
ItemMarks moved_item_marks(const ItemMarks& before_marks, std::size_t at, std::size_t cut, std::size_t put);

}  // namespace zentoria::base
