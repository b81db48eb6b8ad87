#include "base/text.h"

#include <gtest/gtest.h>

using namespace zentoria::base;

TEST(Text, CountsAndCuts) {
  struct Case {
    std::string text;
    std::size_t n;
    std::size_t count;
    std::string first, last;
  };
  const Case cases[] = {
      {"", 3, 0, "", ""},
      {"abc", 5, 3, "abc", "abc"},
      {"héllo", 2, 5, "hé", "lo"},
      {"日本語テキスト", 3, 7, "日本語", "キスト"},
      {"a😀b", 2, 3, "a😀", "😀b"},
      // An invalid byte counts as one character and is never split from its neighbours.
      {"a\xff" "b", 2, 3, "a\xff", "\xff" "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(char_count(c.text), c.count);
    EXPECT_EQ(first_chars(c.text, c.n), c.first);
    EXPECT_EQ(last_chars(c.text, c.n), c.last);
  }
}

TEST(Text, Utf8Checks) {
  struct Case {
    std::string text;
    bool valid;
    std::string lossy;
  };
  const Case cases[] = {
      {"plain", true, "plain"},
      {"é", true, "é"},
      {"\xc3", false, "\xEF\xBF\xBD"},
      {"\xc0\xaf", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},        // overlong
      {"\xed\xa0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xf4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {"ok\xff", false, "ok\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(valid_utf8(c.text), c.valid);
    EXPECT_EQ(lossy_utf8(c.text), c.lossy);
  }
}

TEST(Text, TrimAndBlank) {
  struct Case {
    std::string text, trimmed;
  };
  const Case cases[] = {
      {"  a b \n", "a b"},
      {"\t\r\n\v\f", ""},
      {"\u00a0\u3000x\u2028\u0085", "x"},
      {"\u200bx", "\u200bx"},  // zero-width space is not white space
      {"", ""},
      {" x\u3000 \t", "x"},           // a wide blank before the ASCII ones
      {"\u00e9t\u00e9 ", "\u00e9t\u00e9"},
      {"a\xE9 ", "a\xE9"},            // a lone lead byte stays, the blank after it goes
      {"  \xC3 \xA0", "\xC3 \xA0"},
      {"\u00a0 \u00a0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trim(c.text), c.trimmed);
    EXPECT_EQ(is_blank(c.text), c.trimmed.empty());
  }
  EXPECT_EQ(replace_all("/h/a/h/ab", "/h/a", "~"), "~~b");
  EXPECT_EQ(replace_all("aaa", "aa", "b"), "ba");
  EXPECT_EQ(ascii_lower("HTTPS://É"), "https://É");
  EXPECT_EQ(hex_lower(std::string("\x00\xab\xff", 3)), "00abff");
}

TEST(Text, WithoutControls) {
  struct Case {
    std::string text;
    std::size_t max;
    bool keep_newlines;
    std::string out;
  };
  const Case cases[] = {
      {"a\tb\nc", 10, false, "abc"},
      {"a\tb\nc", 10, true, "ab\nc"},
      {"x\x7f\xc2\x85\xc2\x9fy\xc2\xa0", 10, false, "xy\xc2\xa0"},  // DEL and C1 go, NBSP stays
      {"\x01\x02\x03" "abcdef", 3, false, "abc"},                      // the cut counts kept characters
      {"日本\x1b語テ", 3, false, "日本語"},
      {"a\xff" "b", 2, false, "a\xff"},  // an invalid byte is one character and is kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(without_controls(c.text, c.max, c.keep_newlines), c.out);
  }
}
