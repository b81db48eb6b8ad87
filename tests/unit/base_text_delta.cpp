// The stretch a page replaces to turn the text it holds into the new one, counted in the page's
// UTF-16 units.
#include <gtest/gtest.h>

#include <string>

#include "base/text_delta.h"

using zentoria::base::text_delta;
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

}  // namespace
