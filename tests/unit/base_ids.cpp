/*
 * Checks which identifiers are accepted and in what order stored items are listed. The cases sit
 * on both sides of each length limit and include characters that must be refused.
 */
#include "base/ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace zentoria::base;
using nlohmann::json;

TEST(Ids, ProjectAndItemIdentifiers) {
  struct Case {
    std::string id;
    bool project, item;
  };
  // Projects allow up to 80 characters and items up to 100, so 81 letters pass only as an item.
  // Dots, slashes, spaces, NUL and bytes outside ASCII fail for both.
  const Case cases[] = {
      {"abc_DEF-123", true, true},  {std::string(80, 'a'), true, true}, {std::string(81, 'a'), false, true},
      {std::string(100, 'z'), false, true}, {std::string(101, 'z'), false, false}, {"", false, false},
      {"a.b", false, false},        {"a b", false, false},               {"a/b", false, false},
      {"caf\xc3\xa9", false, false}, {"..", false, false},              {std::string("a\0b", 3), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(valid_project_id(c.id), c.project);
    EXPECT_EQ(valid_item_id(c.id), c.item);
  }
}

TEST(Ids, RequestIdentifier) {
  struct Case {
    std::optional<std::string> in;
    bool passes;
  };
  // Only the length of 36 and the characters are checked, not where the hyphens stand, so 36
  // hyphens pass. Capitals are accepted and returned unchanged.
  const Case cases[] = {
      {"123e4567-e89b-12d3-a456-426614174000", true},
      {"123E4567-E89B-12D3-A456-426614174000", true},
      {std::string(36, 'a'), true},
      {std::string(36, '-'), true},
      {"123e4567-e89b-12d3-a456-42661417400", false},
      {"123e4567-e89b-12d3-a456-4266141740000", false},
      {"123e4567-e89b-12d3-a456-42661417400g", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.value_or("(absent)"));
    auto r = request_id(c.in);
    EXPECT_EQ(r.has_value(), c.passes);
    if (c.passes) EXPECT_EQ(*r, *c.in);
  }
}

TEST(Ids, ByUpdatedAtPutsNewestFirstAndMissingLast) {
  std::vector<json> v = {
      {{"id", "none"}},
      {{"id", "old"}, {"updatedAt", "2024-01-01T00:00:00Z"}},
      {{"id", "new1"}, {"updatedAt", "2025-06-01T00:00:00Z"}},
      json("not an object"),
      {{"id", "num"}, {"updatedAt", 5}},
      {{"id", "new2"}, {"updatedAt", "2025-06-01T00:00:00Z"}},
  };
  // The sort must be stable: new1 and new2 have the same time and keep their order, as do the
  // three entries without a usable time.
  std::stable_sort(v.begin(), v.end(), by_updated_at);
  std::vector<std::string> order;
  for (const auto& e : v) order.push_back(e.is_object() ? e["id"].get<std::string>() : "str");
  EXPECT_EQ(order, (std::vector<std::string>{"new1", "new2", "old", "none", "str", "num"}));
}
