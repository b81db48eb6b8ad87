#include "base/json_items.h"

#include <algorithm>
#include <cstring>

namespace zentoria::base {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_blank(std::string_view text, std::size_t at) {
  while (at < text.size() && blank(text[at])) ++at;
  return at;
}

// The end of the string whose opening quote is at `at` (past its closing quote), or npos.
std::size_t string_end(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size();) {
    const void* hit = std::memchr(text.data() + i, '"', text.size() - i);
    if (!hit) return std::string_view::npos;
    std::size_t quote = static_cast<const char*>(hit) - text.data();
    std::size_t slashes = 0;
    while (quote - slashes > at + 1 && text[quote - slashes - 1] == '\\') ++slashes;
    if (slashes % 2 == 0) return quote + 1;
    i = quote + 1;
  }
  return std::string_view::npos;
}

// The end of the value that starts at `at` (past its last byte), or npos. Only the nesting and
// the strings are followed: the bytes between are the parser's to judge.
std::size_t value_end(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::string_view::npos;
  const char first = text[at];
  if (first == '"') return string_end(text, at);
  if (first != '{' && first != '[') {
    std::size_t i = at;
    while (i < text.size() && text[i] != ',' && text[i] != ']' && text[i] != '}' && !blank(text[i])) ++i;
    return i > at ? i : std::string_view::npos;
  }
  std::size_t depth = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      i = string_end(text, i);
      if (i == std::string_view::npos) return i;
      --i;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::string_view::npos;
}

// Past an item ending at `end`: the next item's start, npos at the array's end, or nullopt when
// neither a comma nor the closing bracket follows.
std::optional<std::size_t> next_item(std::string_view text, std::size_t end) {
  end = skip_blank(text, end);
  if (end >= text.size()) return std::nullopt;
  if (text[end] == ']') return std::string_view::npos;
  if (text[end] != ',') return std::nullopt;
  return skip_blank(text, end + 1);
}

}  // namespace

std::optional<ItemMarks> item_marks(std::string_view text, std::size_t every) {
  std::size_t at = skip_blank(text, 0);
  if (at >= text.size() || text[at] != '[') return std::nullopt;
  at = skip_blank(text, at + 1);
  ItemMarks marks;
  std::size_t close = at;
  if (at >= text.size() || text[at] != ']') {
    for (std::size_t index = 0;; ++index) {
      if (marks.empty() || at - marks.back().first >= every) marks.emplace_back(at, index);
      const std::size_t end = value_end(text, at);
      if (end == std::string_view::npos) return std::nullopt;
      const auto next = next_item(text, end);
      if (!next) return std::nullopt;
      if (*next == std::string_view::npos) {
        close = skip_blank(text, end);
        break;
      }
      at = *next;
    }
  }
  // Nothing but blanks may follow the array.
  if (skip_blank(text, close + 1) != text.size()) return std::nullopt;
  return marks;
}

std::optional<ChangedItem> changed_item(std::string_view before, std::string_view after, const ItemMarks& before_marks,
                                        std::size_t at, std::size_t cut, std::size_t put) {
  if (before_marks.empty() || at > before.size() || cut > before.size() - at || at > after.size() ||
      put > after.size() - at || before.size() - cut != after.size() - put)
    return std::nullopt;
  // The nearest mark at or before the change: the items up to it are the same in both texts.
  auto mark = std::upper_bound(before_marks.begin(), before_marks.end(), at,
                               [](std::size_t offset, const auto& m) { return offset < m.first; });
  if (mark == before_marks.begin()) return std::nullopt;
  --mark;
  std::size_t start = mark->first;
  std::size_t index = mark->second;
  for (;;) {
    const std::size_t end = value_end(before, start);
    if (end == std::string_view::npos) return std::nullopt;
    // The change begins in this item (a change at its very end touches what follows it).
    if (at < end) break;
    const auto next = next_item(before, end);
    if (!next || *next == std::string_view::npos || *next > at) return std::nullopt;
    start = *next;
    ++index;
  }
  // Each text's item must hold the whole stretch and end at the same distance past it: the rest
  // of the two arrays is then byte for byte the same.
  const std::size_t before_end = value_end(before, start);
  const std::size_t after_end = value_end(after, start);
  if (after_end == std::string_view::npos || before_end < at + cut || after_end < at + put ||
      before_end - (at + cut) != after_end - (at + put))
    return std::nullopt;
  return ChangedItem{index, start, after_end - start};
}

ItemMarks moved_item_marks(const ItemMarks& before_marks, std::size_t at, std::size_t cut, std::size_t put) {
  ItemMarks moved;
  moved.reserve(before_marks.size());
  for (const auto& [offset, index] : before_marks) {
    if (offset <= at)
      moved.emplace_back(offset, index);
    else if (offset >= at + cut)
      moved.emplace_back(offset - cut + put, index);
  }
  return moved;
}

}  // namespace zentoria::base
