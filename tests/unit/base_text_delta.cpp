// The stretch a page replaces to turn the text it holds into the new one, counted in the page's
// UTF-16 units.
#include <gtest/gtest.h>

#include <string>

#include "base/text_delta.h"

using zentoria::base::forget_text_edits;
using zentoria::base::note_text_edit;
using zentoria::base::noted_text_edit;
using zentoria::base::noted_text_units;
using zentoria::base::note_text_units;
using zentoria::base::unit_marks;
using zentoria::base::UnitMarks;
using zentoria::base::text_delta;
using zentoria::base::TextEdit;
using zentoria::base::utf16_length;

namespace {

// UTF-8 to UTF-16, as the page's string holds the text.
std::u16string utf16(std::string_view s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += n;
  }
  return out;
}

TEST(TextDelta, ThePagesCopyBecomesTheNewText) {
  const std::string long_ascii(1000, 'a');
  std::string emojis;
  for (int i = 0; i < 3000; ++i) emojis += "😀";
  struct Case {
    std::string before, after;
  } cases[] = {
      {"", ""},
      {"same text", "same text"},
      {"", "new"},
      {"old", ""},
      {"[{\"kept\":false}]", "[{\"kept\":true}]"},
      {"abc", "abXc"},
      {"vidéo 1", "vidèo 1"},        // differs inside a two-byte character
      {"é", "è"},
      {"a😀b", "a😁b"},              // inside a four-byte character (two units on the page)
      {"😀😀😀x😀", "😀😀😀y😀"},    // units before the change count two per emoji
      {"日本語テキスト", "日本語のテキスト"},
      {long_ascii + "é" + long_ascii, long_ascii + "ê" + long_ascii},
      {long_ascii + "😀", long_ascii},
      {"ééééééééééé", "éééééééééé"},
      {emojis + "x" + emojis, emojis + "y" + emojis},  // long runs: counted in wide blocks
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before + " -> " + c.after);
    auto delta = text_delta(c.before, c.after, 1 << 20);
    ASSERT_TRUE(delta);
    std::u16string page = utf16(c.before);
    ASSERT_LE(delta->at + delta->cut, page.size());
    page.replace(delta->at, delta->cut, utf16(delta->put));
    EXPECT_EQ(page, utf16(c.after));
    EXPECT_EQ(utf16_length(c.before), utf16(c.before).size());
  }
}

TEST(TextDelta, OnlyTheChangedStretchIsSentAndALongOneNotAtAll) {
  const std::string head(5000, 'h'), tail(5000, 't');
  auto delta = text_delta(head + "old" + tail, head + "newer" + tail, 100);
  ASSERT_TRUE(delta);
  EXPECT_EQ(delta->at, head.size());
  EXPECT_EQ(delta->cut, 3u);
  EXPECT_EQ(delta->put, "newer");
  EXPECT_FALSE(text_delta(head, std::string(200, 'x') + head, 100));
}

// The maker says which bytes it replaced: the page's copy must still become the new text when the
// edit starts or ends inside a character, replaces bytes by the same ones at either end, or does
// not fit the texts' sizes (then it is not used).
TEST(TextDelta, AKnownEditGivesThePageTheNewText) {
  const std::string head = "[{\"title\":\"vidéo 😀\"},", tail = ",{\"title\":\"émission\"}]";
  struct Case {
    const char* name;
    std::string before;
    TextEdit edit;
    std::string put;
  } cases[] = {
      {"a clip replaced", head + "{\"kept\":false}" + tail, {head.size(), 14, 0}, "{\"kept\":true}"},
      {"the same bytes at both ends of the edit", head + "{\"a\":1,\"b\":2}" + tail, {head.size(), 13, 0}, "{\"a\":1,\"c\":2}"},
      {"replaced by the very same bytes", head + "{\"a\":1}" + tail, {head.size(), 7, 0}, "{\"a\":1}"},
      {"inserted at the start", head + tail, {0, 0, 0}, "é"},
      {"removed at the end", head + tail, {head.size(), tail.size(), 0}, ""},
      {"starting inside the emoji", head + tail, {head.find("😀") + 2, 2, 0}, "\x98\x81"},
      {"one character for another of the same lead", "ééé", {2, 2, 0}, "è"},
      {"whole text", head, {0, head.size(), 0}, tail},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.edit.put = c.put.size();
    const std::string after = c.before.substr(0, c.edit.at) + c.put + c.before.substr(c.edit.at + c.edit.cut);
    for (const TextEdit& edit : {c.edit, TextEdit{c.edit.at, c.edit.cut + 1, c.edit.put}}) {
      auto delta = text_delta(c.before, after, 1 << 20, edit);
      ASSERT_TRUE(delta);
      std::u16string page = utf16(c.before);
      ASSERT_LE(delta->at + delta->cut, page.size());
      page.replace(delta->at, delta->cut, utf16(delta->put));
      EXPECT_EQ(page, utf16(after));
      EXPECT_LE(delta->put.size(), c.put.size() + 3);  // no more than the edit's stretch
    }
  }
  const std::string long_text(100000, 'x');
  EXPECT_FALSE(text_delta(long_text, long_text.substr(0, 10) + std::string(200, 'y') + long_text.substr(10), 100,
                          TextEdit{10, 0, 200}));
}

// Units are counted from marks that a chain of edits moves along: each mark still counts the
// units before it, and each change placed from them still turns the page's copy into the new text.
// Marks fall inside characters here (every 7 bytes); the edits, as a maker's, replace whole
// characters, before, on and after marks.
TEST(TextDelta, MarksMovedThroughEditsPlaceEachChange) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "{\"t\":\"vidéo 😀 " + std::to_string(i) + "\"},";
  auto current = std::make_shared<const std::string>(text);
  note_text_units(current, unit_marks(*current, 7));
  // Each edit replaces `cut` bytes where `needle` is found from `from` in the text as it is then.
  struct Edit {
    const char* needle;
    std::size_t from, cut;
    std::string put;
  } edits[] = {{"{", 0, 0, "é"},  {"😀", 100, 4, ""}, {"{", 200, 0, "😁😁"},
               {"},", 900, 2, "]"}, {"vid", 14, 5, "日本"}, {"😀", 700, 4, "😀😀"}};
  for (const auto& e : edits) {
    const std::string& before = *current;
    const std::size_t at = before.find(e.needle, e.from);
    ASSERT_NE(at, std::string::npos);
    SCOPED_TRACE(at);
    auto next = std::make_shared<const std::string>(before.substr(0, at) + e.put + before.substr(at + e.cut));
    const TextEdit edit{at, e.cut, e.put.size()};
    const auto marks = noted_text_units(current);
    ASSERT_TRUE(marks);
    auto delta = text_delta(before, *next, 1 << 20, edit, marks.get());
    ASSERT_TRUE(delta);
    std::u16string page = utf16(before);
    page.replace(delta->at, delta->cut, utf16(delta->put));
    EXPECT_EQ(page, utf16(*next));
    note_text_edit(current, next, edit);
    const auto moved = noted_text_units(next);
    ASSERT_TRUE(moved);
    for (const auto& [offset, units] : *moved) EXPECT_EQ(units, utf16_length(std::string_view(*next).substr(0, offset)));
    current = next;
  }
  forget_text_edits(current.get());
  EXPECT_FALSE(noted_text_units(current));
}

// An edit is noted for the two very texts, and forgotten once either is to change in place.
TEST(TextDelta, ANotedEditBelongsToItsTwoTexts) {
  auto before = std::make_shared<const std::string>("[1,2,3]");
  auto after = std::make_shared<std::string>("[1,4,3]");
  auto copy = std::make_shared<const std::string>(*after);
  note_text_edit(before, after, {3, 1, 1});
  ASSERT_TRUE(noted_text_edit(before, after));
  EXPECT_EQ(noted_text_edit(before, after)->at, 3u);
  EXPECT_FALSE(noted_text_edit(before, copy));  // the same bytes, another text
  EXPECT_FALSE(noted_text_edit(after, before));
  EXPECT_FALSE(noted_text_edit(nullptr, after));
  forget_text_edits(copy.get());
  EXPECT_TRUE(noted_text_edit(before, after));
  forget_text_edits(after.get());
  EXPECT_FALSE(noted_text_edit(before, after));

  note_text_edit(before, after, {3, 1, 1});
  forget_text_edits(before.get());
  EXPECT_FALSE(noted_text_edit(before, after));

  // A text gone and another made at its place is not the one noted.
  note_text_edit(before, after, {3, 1, 1});
  const std::string* was = after.get();
  after.reset();
  auto next = std::make_shared<const std::string>("[1,5,3]");
  if (next.get() == was) {
    EXPECT_FALSE(noted_text_edit(before, next));
  }
  EXPECT_FALSE(noted_text_edit(before, next));
}

}  // namespace
