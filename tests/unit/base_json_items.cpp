// The item of a JSON array a change fell in, found from marks instead of from the text's start.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>
#include <string>

#include "base/json_items.h"

using zentoria::base::changed_item;
using zentoria::base::item_marks;
using zentoria::base::ItemMarks;
using zentoria::base::moved_item_marks;

namespace {

TEST(JsonItems, MarksStartItemsAndRefuseWhatIsNoArray) {
  struct Case {
    const char* text;
    std::size_t every;
    std::optional<ItemMarks> marks;
  };
  const Case cases[] = {
      {"[]", 1, ItemMarks{}},
      {" [ ] ", 1, ItemMarks{}},
      {"[1,22,333]", 1, ItemMarks{{1, 0}, {3, 1}, {6, 2}}},
      {"[1,22,333]", 4, ItemMarks{{1, 0}, {6, 2}}},
      // Brackets, braces, commas and escaped quotes inside strings are text, not structure.
      {R"([{"a":"],[{\"}"},"x\\",{"b":[1,{"c":"}"}]}])", 1, ItemMarks{{1, 0}, {17, 1}, {23, 2}}},
      {"[ {\"a\":1} ,\n {\"b\":2} ]", 1, ItemMarks{{2, 0}, {13, 1}}},
      {"{\"a\":1}", 1, std::nullopt},
      {"[1,2", 1, std::nullopt},
      {"[1 2]", 1, std::nullopt},
      {"[\"open]", 1, std::nullopt},
      {"[1],", 1, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(item_marks(c.text, c.every), c.marks) << c.text;
}

// The list of three projects, the middle one's clip kept.
const std::string kBefore = R"([{"id":"a","clips":[{"kept":false}]},{"id":"b","clips":[{"kept":false},{"t":"},{"}]},{"id":"c"}])";

TEST(JsonItems, FindsTheOneItemAChangeIsIn) {
  struct Case {
    const char* name;
    std::string after;
    std::size_t every;
    std::optional<std::size_t> index;  // the item, its text read from `after`
  };
  const Case cases[] = {
      {"inside the middle item", R"([{"id":"a","clips":[{"kept":false}]},{"id":"b","clips":[{"kept":true},{"t":"},{"}]},{"id":"c"}])", 1, 1},
      {"from a mark before an earlier item", R"([{"id":"a","clips":[{"kept":false}]},{"id":"b","clips":[{"kept":true},{"t":"},{"}]},{"id":"c"}])", 1000, 1},
      {"the last item", R"([{"id":"a","clips":[{"kept":false}]},{"id":"b","clips":[{"kept":false},{"t":"},{"}]},{"id":"cc"}])", 1, 2},
      {"a string that looks like items", R"([{"id":"a","clips":[{"kept":false}]},{"id":"b","clips":[{"kept":false},{"t":"},{},{"}]},{"id":"c"}])", 1, 1},
      {"an item added", R"([{"id":"a","clips":[{"kept":false}]},{"id":"b","clips":[{"kept":false},{"t":"},{"}]},{"id":"b2"},{"id":"c"}])", 1, std::nullopt},
      {"two items made one", R"([{"id":"a","clips":[{"kept":false}]},{"id":"b","clips":[{"kept":false},{"t":"},{"}],"id":"c"}])", 1, std::nullopt},
      {"an item removed", R"([{"id":"a","clips":[{"kept":false}]},{"id":"c"}])", 1, std::nullopt},
  };
  const auto marks = item_marks(kBefore, 1);
  ASSERT_TRUE(marks);
  for (const auto& c : cases) {
    // The stretch that differs, as the delta finds it.
    std::size_t at = 0;
    while (at < kBefore.size() && at < c.after.size() && kBefore[at] == c.after[at]) ++at;
    std::size_t tail = 0;
    while (tail < kBefore.size() - at && tail < c.after.size() - at &&
           kBefore[kBefore.size() - 1 - tail] == c.after[c.after.size() - 1 - tail])
      ++tail;
    const std::size_t cut = kBefore.size() - at - tail, put = c.after.size() - at - tail;
    const auto sparse = item_marks(kBefore, c.every);
    const auto item = changed_item(kBefore, c.after, *sparse, at, cut, put);
    ASSERT_EQ(item.has_value(), c.index.has_value()) << c.name;
    if (!item) continue;
    EXPECT_EQ(item->index, *c.index) << c.name;
    // The item's text is the whole of it, as the new text's own marks place it.
    const auto after_marks = item_marks(c.after, 1);
    ASSERT_TRUE(after_marks) << c.name;
    EXPECT_EQ(after_marks->at(*c.index).first, item->at) << c.name;
    const std::size_t end = *c.index + 1 < after_marks->size() ? after_marks->at(*c.index + 1).first - 1 : c.after.size() - 1;
    EXPECT_EQ(item->size, end - item->at) << c.name;
    // Marks moved past the change are those of the new text.
    EXPECT_EQ(moved_item_marks(*marks, at, cut, put), *after_marks) << c.name;
  }
}

TEST(JsonItems, RefusesAChangeOutsideTheTextOrBetweenItems) {
  const auto marks = item_marks(kBefore, 1);
  ASSERT_TRUE(marks);
  EXPECT_FALSE(changed_item(kBefore, kBefore, *marks, kBefore.size() + 1, 0, 0));
  EXPECT_FALSE(changed_item(kBefore, kBefore + "x", *marks, 3, 0, 0));
  // The comma between the first two items.
  const std::size_t comma = kBefore.find("},{\"id\":\"b\"") + 1;
  std::string after = kBefore;
  after[comma] = ' ';
  EXPECT_FALSE(changed_item(kBefore, after, *marks, comma, 1, 1));
  // The opening bracket, before any mark.
  after = kBefore;
  after[0] = ' ';
  EXPECT_FALSE(changed_item(kBefore, after, *marks, 0, 1, 1));
  EXPECT_FALSE(changed_item(kBefore, kBefore, ItemMarks{}, 3, 0, 0));
}

// What the page makes of it: the text held, parsed, with the one item put in, must be the new text
// parsed, whatever its strings hold; and no item is named when the count changed.
TEST(JsonItems, TheItemNamedMakesTheNewArray) {
  std::mt19937_64 rng(7);
  const std::string bits[] = {"{", "}", "[", "]", ",", "\"", "\\", ":", "é", "😀", "a", "\\\"", " "};
  auto text = [&] {
    std::string out;
    for (int n = static_cast<int>(rng() % 6); n > 0; --n) out += bits[rng() % std::size(bits)];
    return out;
  };
  auto item = [&]() -> nlohmann::json {
    switch (rng() % 4) {
      case 0: return text();
      case 1: return static_cast<int>(rng() % 100);
      case 2: return nlohmann::json::array({text(), nlohmann::json::object({{text(), text()}})});
      default: return {{"id", text()}, {"clips", nlohmann::json::array({{{"t", text()}, {"kept", rng() % 2 == 0}}})}};
    }
  };
  for (int round = 0; round < 2000; ++round) {
    nlohmann::json list = nlohmann::json::array();
    for (int n = 1 + static_cast<int>(rng() % 8); n > 0; --n) list.push_back(item());
    nlohmann::json changed = list;
    const std::size_t k = rng() % list.size();
    switch (rng() % 3) {
      case 0: changed[k] = item(); break;
      case 1: changed.insert(changed.begin() + static_cast<std::ptrdiff_t>(k), item()); break;
      default: changed.erase(changed.begin() + static_cast<std::ptrdiff_t>(k));
    }
    const std::string before = list.dump(), after = changed.dump();
    std::size_t at = 0;
    while (at < before.size() && at < after.size() && before[at] == after[at]) ++at;
    std::size_t tail = 0;
    while (tail < before.size() - at && tail < after.size() - at &&
           before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
      ++tail;
    const auto marks = item_marks(before, 1 + rng() % 16);
    ASSERT_TRUE(marks) << before;
    const auto found = changed_item(before, after, *marks, at, before.size() - at - tail, after.size() - at - tail);
    if (!found) continue;
    ASSERT_EQ(list.size(), changed.size()) << before << " -> " << after;
    nlohmann::json made = list;
    made[found->index] = nlohmann::json::parse(after.substr(found->at, found->size));
    ASSERT_EQ(made, changed) << before << " -> " << after;
  }
}

}  // namespace
