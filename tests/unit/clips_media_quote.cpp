/*
 * Checks the two ends of a quote search: the project id and search text going in, and the JSON
 * object picked out of the printed output coming back. A refused query gives the single error
 * "invalid_query", whichever of the two values was at fault.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "clips/quote_find.h"

using namespace zentoria;
using nlohmann::json;

TEST(QuoteQuery, TrimsAndRefuses) {
  std::string accented;
  for (int i = 0; i < 300; ++i) accented += "é";
  struct Case {
    const char* name;
    std::string project, query;
    std::optional<std::string> want;  // nullopt: invalid_query
  };
  // Length is counted in characters after trimming: 300 "é" take 600 bytes and still pass, and 300
  // letters with blanks around them do too. Blanks inside the text are kept as typed. A project id
  // may have up to 80 characters.
  const Case cases[] = {
      {"plain", "p1", "bonjour", "bonjour"},
      {"blanks around", "p1", " \t bonjour  le monde \n", "bonjour  le monde"},
      {"unicode blanks around", "p1", "\xc2\xa0" "bonjour\xe2\x80\x83", "bonjour"},
      {"empty", "p1", "", std::nullopt},
      {"blanks only", "p1", " \t\n ", std::nullopt},
      {"300 accented letters", "p1", accented, accented},
      {"301 accented letters", "p1", accented + "é", std::nullopt},
      {"301 letters once trimmed", "p1", "  " + std::string(301, 'a') + "  ", std::nullopt},
      {"300 letters once trimmed", "p1", "  " + std::string(300, 'a') + "  ", std::string(300, 'a')},
      {"empty project", "", "bonjour", std::nullopt},
      {"project with a slash", "../p1", "bonjour", std::nullopt},
      {"project of 81", std::string(81, 'a'), "bonjour", std::nullopt},
      {"project of 80", std::string(80, 'a'), "bonjour", "bonjour"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = clips::quote_query(c.project, c.query);
    if (c.want) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), "invalid_query");
    }
  }
}

TEST(QuoteOutput, FirstObjectLine) {
  struct Case {
    const char* name;
    std::string output;
    std::optional<json> want;
  };
  // Each line is parsed by itself and the first one that is an object wins. An object inside an
  // array does not count, and a broken line is skipped rather than ending the search. An invalid
  // byte becomes U+FFFD, so it does not cost the whole answer.
  const Case cases[] = {
      {"empty", "", std::nullopt},
      {"no object", "recherche…\n[1,2]\n\"texte\"\n42\ntrue\nnull\n\n", std::nullopt},
      {"after progress and an array", "recherche…\n[1,{\"a\":1}]\n{\"type\":\"quote\"}\n{\"type\":\"second\"}\n",
       json{{"type", "quote"}}},
      {"padded with CRLF", "  \t{\"a\":1}  \r\n", json{{"a", 1}}},
      {"no final line feed", "x\n{\"a\":1}", json{{"a", 1}}},
      {"broken object first", "{\"a\":\n{\"b\":2}\n", json{{"b", 2}}},
      {"invalid UTF-8 replaced", "{\"t\":\"a\xff\"}\n", json{{"t", "a\xef\xbf\xbd"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = clips::first_json_object(c.output);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    }
  }
}
