// Large answers go to the page in Latin-1 when every character fits: the page's "latin1" decoder
// must read back exactly the characters of the UTF-8 text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/latin1.h"

using zentoria::base::fits_latin1;
using zentoria::base::to_latin1;

namespace {

// What the page's decoder makes of Latin-1 bytes, as UTF-8: 0x80-0x9F read as windows-1252, the
// rest as the code point of the same number.
std::string page_reads(const std::string& latin1) {
  static const char* const kWindows1252[32] = {
      "€", "\xC2\x81", "‚", "ƒ", "„", "…", "†", "‡", "ˆ", "‰", "Š", "‹", "Œ", "\xC2\x8D", "Ž", "\xC2\x8F",
      "\xC2\x90", "‘", "’", "“", "”", "•", "–", "—", "˜", "™", "š", "›", "œ", "\xC2\x9D", "ž", "Ÿ"};
  std::string out;
  for (const char ch : latin1) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else if (c < 0xA0) {
      out += kWindows1252[c - 0x80];
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The whole text converted through a buffer of `room` bytes, as the answer file is written.
std::string convert(std::string_view text, std::size_t room) {
  std::vector<char> buffer(room);
  std::string out;
  while (!text.empty()) {
    const auto step = to_latin1(text, buffer.data(), room);
    EXPECT_GT(step.taken, 0u);
    EXPECT_LE(step.written, room);
    if (step.taken == 0) break;
    out.append(buffer.data(), step.written);
    text.remove_prefix(step.taken);
  }
  return out;
}

TEST(Latin1, TextFitsOnlyWhenThePageReadsTheSameCharacters) {
  const struct {
    const char* text;
    bool fits;
  } cases[] = {
      {"", true},
      {"plain text", true},
      {"vidéo numéro 3", true},
      {"\u00A0 first after the controls", true},
      {"ÿ last of one byte", true},
      {"À¿", true},
      {"\u0080 first control", false},
      {"\u0085 next line", false},
      {"\u009F last control", false},
      {"Ā first of two bytes past one", false},
      {"€ three bytes", false},
      {"😀 four bytes", false},
      {"cut off \xC3", false},            // lead byte at the end
      {"lone \xA9 continuation", false},
      {"overlong \xC1\xA9", false},
      {"bad \xC3\x28 continuation", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fits_latin1(c.text), c.fits);
    if (c.fits) EXPECT_EQ(page_reads(convert(c.text, 4096)), c.text);
  }
}

TEST(Latin1, ABufferOfAnySizeGivesTheSameBytes) {
  // Two-byte characters fall on every place of a buffer's end, and runs of ASCII longer than
  // the eight bytes looked at a time sit between them.
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    text += "é";
    text += std::string(i % 23, 'a');
    if (i % 7 == 0) text += "ÿ\u00A0";
  }
  ASSERT_TRUE(fits_latin1(text));
  const std::string whole = convert(text, text.size());
  EXPECT_EQ(page_reads(whole), text);
  for (std::size_t room : {1, 2, 3, 7, 8, 9, 64, 4097, 256 * 1024}) {
    SCOPED_TRACE(room);
    EXPECT_EQ(convert(text, room), whole);
  }
}

}  // namespace
