#include "base/text_delta.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <tuple>
#include <vector>

namespace zentoria::base {

namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Blocks are compared with memcmp (vector code in the C library) until one differs; that block
// is then walked eight bytes at a time.
constexpr std::size_t kBlock = 4096;

std::size_t first_difference(const char* a, const char* b, std::size_t n) {
  std::size_t i = 0;
  while (i + kBlock <= n && std::memcmp(a + i, b + i, kBlock) == 0) i += kBlock;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return i + static_cast<std::size_t>(std::countr_zero(x ^ y)) / 8;
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

std::size_t common_prefix(std::string_view a, std::string_view b) {
  return first_difference(a.data(), b.data(), std::min(a.size(), b.size()));
}

std::size_t common_suffix(std::string_view a, std::string_view b, std::size_t limit) {
  std::size_t i = 0;
  const char* ea = a.data() + a.size();
  const char* eb = b.data() + b.size();
  while (i + kBlock <= limit && std::memcmp(ea - i - kBlock, eb - i - kBlock, kBlock) == 0) i += kBlock;
  for (; i + 8 <= limit; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, ea - i - 8, 8);
    std::memcpy(&y, eb - i - 8, 8);
    if (x != y) return i + static_cast<std::size_t>(std::countl_zero(x ^ y)) / 8;
  }
  while (i < limit && ea[-1 - static_cast<std::ptrdiff_t>(i)] == eb[-1 - static_cast<std::ptrdiff_t>(i)]) ++i;
  return i;
}

}  // namespace

std::size_t utf16_length(std::string_view utf8) {
  // Every byte but a continuation byte starts a unit; a four-byte lead starts two. Sixteen bytes
  // at a time, lanes of counts summed before they can overflow.
  using Bytes = unsigned char __attribute__((vector_size(16)));
  std::size_t units = 0;
  std::size_t i = 0;
  while (i + 16 <= utf8.size()) {
    Bytes counts{};
    for (int round = 0; round < 127 && i + 16 <= utf8.size(); ++round, i += 16) {
      Bytes v;
      std::memcpy(&v, utf8.data() + i, 16);
      // Comparisons give 0xFF per true lane: subtracting them counts.
      counts -= (Bytes)((v & 0xC0) != 0x80);
      counts -= (Bytes)(v >= 0xF0);
    }
    for (int lane = 0; lane < 16; ++lane) units += counts[lane];
  }
  for (; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    units += !continuation(c) + (c >= 0xF0);
  }
  return units;
}

namespace {

// Units of text[0, at): counted from the nearest mark, before or after it.
std::size_t units_before(std::string_view text, std::size_t at, const UnitMarks* marks) {
  if (!marks || marks->empty()) return utf16_length(text.substr(0, at));
  auto next = std::lower_bound(marks->begin(), marks->end(), at,
                               [](const std::pair<std::size_t, std::size_t>& m, std::size_t x) { return m.first < x; });
  std::size_t from = 0, units = 0;
  if (next != marks->begin()) std::tie(from, units) = *std::prev(next);
  if (next != marks->end() && next->first <= text.size() && next->first - at < at - from)
    return next->second - utf16_length(text.substr(at, next->first - at));
  return units + utf16_length(text.substr(from, at - from));
}

// `prefix` bytes at the start and `known_suffix` at the end are the same in both texts.
std::optional<TextDelta> delta_from(std::string_view before, std::string_view after, std::size_t prefix,
                                    std::size_t known_suffix, std::size_t max_put, const UnitMarks* marks = nullptr) {
  // Back to the start of a character (the same place in both, as the bytes before agree).
  while (prefix > 0 && prefix < after.size() && continuation(static_cast<unsigned char>(after[prefix]))) --prefix;
  while (prefix > 0 && prefix < before.size() && continuation(static_cast<unsigned char>(before[prefix]))) --prefix;
  const std::size_t room = std::min(before.size(), after.size()) - prefix;
  std::size_t suffix = known_suffix + common_suffix(before.substr(0, before.size() - known_suffix),
                                                    after.substr(0, after.size() - known_suffix), room - known_suffix);
  // The kept end starts on a character in both.
  while (suffix > 0 && (continuation(static_cast<unsigned char>(after[after.size() - suffix])) ||
                        continuation(static_cast<unsigned char>(before[before.size() - suffix]))))
    --suffix;
  const std::size_t put_bytes = after.size() - prefix - suffix;
  if (put_bytes > max_put) return std::nullopt;
  TextDelta delta;
  delta.at = units_before(before, prefix, marks);
  delta.cut = utf16_length(before.substr(prefix, before.size() - prefix - suffix));
  delta.put = after.substr(prefix, put_bytes);
  return delta;
}

struct NotedEdit {
  std::weak_ptr<const std::string> before, after;
  TextEdit edit;
};
std::mutex g_noted_mutex;
NotedEdit g_noted;

struct NotedUnits {
  std::weak_ptr<const std::string> text;
  std::shared_ptr<const UnitMarks> marks;
};
constexpr std::size_t kUnitsKept = 4;
std::vector<NotedUnits> g_units;  // the newest last; under g_noted_mutex

std::shared_ptr<const UnitMarks> units_of(const std::string* text) {
  for (const auto& u : g_units)
    if (auto t = u.text.lock(); t && t.get() == text) return u.marks;
  return nullptr;
}

void keep_units(const std::shared_ptr<const std::string>& text, std::shared_ptr<const UnitMarks> marks) {
  std::erase_if(g_units, [&](const NotedUnits& u) {
    auto t = u.text.lock();
    return !t || t == text;
  });
  g_units.push_back({text, std::move(marks)});
  if (g_units.size() > kUnitsKept) g_units.erase(g_units.begin());
}

// The marks of `before` as they stand in `after`: those past the edit move by its growth in bytes
// and in units (the count is a sum over bytes, so it splits anywhere); those inside it go.
UnitMarks moved_marks(const UnitMarks& marks, std::string_view before, std::string_view after, const TextEdit& edit) {
  const std::size_t cut_units = utf16_length(before.substr(edit.at, edit.cut));
  const std::size_t put_units = utf16_length(after.substr(edit.at, edit.put));
  UnitMarks moved;
  moved.reserve(marks.size());
  for (const auto& [offset, units] : marks) {
    if (offset <= edit.at)
      moved.emplace_back(offset, units);
    else if (offset >= edit.at + edit.cut)
      moved.emplace_back(offset - edit.cut + edit.put, units - cut_units + put_units);
  }
  return moved;
}

}  // namespace

std::optional<TextDelta> text_delta(std::string_view before, std::string_view after, std::size_t max_put) {
  return delta_from(before, after, common_prefix(before, after), 0, max_put);
}

UnitMarks unit_marks(std::string_view text, std::size_t every) {
  UnitMarks marks{{0, 0}};
  std::size_t units = 0;
  for (std::size_t at = every; at < text.size(); at += every) {
    units += utf16_length(text.substr(marks.back().first, at - marks.back().first));
    marks.emplace_back(at, units);
  }
  return marks;
}

std::optional<TextDelta> text_delta(std::string_view before, std::string_view after, std::size_t max_put,
                                    const TextEdit& edit, const UnitMarks* before_marks) {
  if (edit.at > before.size() || edit.cut > before.size() - edit.at || edit.at > after.size() ||
      edit.put > after.size() - edit.at || before.size() - edit.cut != after.size() - edit.put)
    return text_delta(before, after, max_put);
  // Within the edited stretch the two may still agree at either end.
  const std::size_t prefix =
      edit.at + common_prefix(before.substr(edit.at, edit.cut), after.substr(edit.at, edit.put));
  return delta_from(before, after, prefix, before.size() - edit.at - edit.cut, max_put, before_marks);
}

void note_text_edit(const std::shared_ptr<const std::string>& before, const std::shared_ptr<const std::string>& after,
                    const TextEdit& edit) {
  std::lock_guard lock(g_noted_mutex);
  g_noted = NotedEdit{before, after, edit};
  if (!before || !after || edit.at > before->size() || edit.cut > before->size() - edit.at ||
      edit.at > after->size() || edit.put > after->size() - edit.at)
    return;
  if (auto marks = units_of(before.get()))
    keep_units(after, std::make_shared<const UnitMarks>(moved_marks(*marks, *before, *after, edit)));
}

void note_text_units(const std::shared_ptr<const std::string>& text, UnitMarks marks) {
  if (!text) return;
  std::lock_guard lock(g_noted_mutex);
  keep_units(text, std::make_shared<const UnitMarks>(std::move(marks)));
}

std::shared_ptr<const UnitMarks> noted_text_units(const std::shared_ptr<const std::string>& text) {
  std::lock_guard lock(g_noted_mutex);
  return text ? units_of(text.get()) : nullptr;
}

void forget_text_edits(const std::string* changing) {
  std::lock_guard lock(g_noted_mutex);
  const auto before = g_noted.before.lock();
  const auto after = g_noted.after.lock();
  if (!before || !after || before.get() == changing || after.get() == changing) g_noted = NotedEdit{};
  std::erase_if(g_units, [&](const NotedUnits& u) {
    auto t = u.text.lock();
    return !t || t.get() == changing;
  });
}

std::optional<TextEdit> noted_text_edit(const std::shared_ptr<const std::string>& before,
                                        const std::shared_ptr<const std::string>& after) {
  std::lock_guard lock(g_noted_mutex);
  if (!before || !after || g_noted.before.lock() != before || g_noted.after.lock() != after) return std::nullopt;
  return g_noted.edit;
}

}  // namespace zentoria::base
