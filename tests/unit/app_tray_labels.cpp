/*
 * Checks the tray_labels command from the page's call down to the texts of the tray items. The
 * fixture installs the command bodies, and each case stores a fake tray that writes into a map the
 * test also holds. After the call the test compares the answer and the whole map, so a wrong
 * change to either item shows up.
 */
#include "app/app_commands.h"
#include "app/dispatch.h"
#include "app/tray_rules.h"

#include "page_call.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

using namespace zentoria;
using namespace zentoria::app;
using namespace zentoria::core;

namespace {

using Labels = std::map<std::string, std::string, std::less<>>;

// The tray's items as texts only; the record outlives the store that owns the fake.
class FakeItems final : public TrayItems {
 public:
  // The map is shared with the test, because the store owns this object and may destroy it before
  // the texts are checked.
  explicit FakeItems(std::shared_ptr<Labels> labels) : m_labels(std::move(labels)) {}
  // An unknown identifier would add a third key to the map and so fail the comparison with the
  // expected labels.
  void set_text(std::string_view id, const std::string& text) override { (*m_labels)[std::string(id)] = text; }

 private:
  std::shared_ptr<Labels> m_labels;
};

const Labels kDefaults = {{"open", "Ouvrir Zentoria"}, {"quit", "Quitter Zentoria"}};

class TrayLabels : public ::testing::Test {
 protected:
  void SetUp() override {
    CommandBodies bodies;
    add_app_commands(bodies);
    install_command_bodies(std::move(bodies));
  }
  // The stored items outlive a test object, so they are removed here to keep one test's fake out
  // of the next.
  void TearDown() override { store_tray_items(nullptr); }

  // A tray whose items show the default texts.
  std::shared_ptr<Labels> fresh_tray() {
    // Each call copies the defaults into a new map and replaces the stored tray, so no case sees
    // texts set by the one before.
    auto labels = std::make_shared<Labels>(kDefaults);
    store_tray_items(std::make_unique<FakeItems>(labels));
    return labels;
  }
};

}  // namespace

TEST_F(TrayLabels, CleansAndSetsEachNonBlankText) {
  const std::string a80(80, 'a');
  struct Case {
    const char* what;
    json args;
    Labels want;
  };
  // The two texts are judged separately: a blank one leaves its own item as it was while the other
  // is still set. Spaces at the ends are kept when there is something else in the text, as in "
  // Open ".
  const Case cases[] = {
      {"both set", {{"open", "Open Zentoria"}, {"quit", "Quit Zentoria"}},
       {{"open", "Open Zentoria"}, {"quit", "Quit Zentoria"}}},
      {"80 characters keep 60", {{"open", a80}, {"quit", "Quit"}}, {{"open", std::string(60, 'a')}, {"quit", "Quit"}}},
      {"tabs and line breaks removed", {{"open", "Open\tZen\ntoria"}, {"quit", "Quit\r\n"}},
       {{"open", "OpenZentoria"}, {"quit", "Quit"}}},
      {"blanks kept untrimmed", {{"open", " Open "}, {"quit", "  Quit"}}, {{"open", " Open "}, {"quit", "  Quit"}}},
      {"a blank text keeps the item's text", {{"open", "Open"}, {"quit", "   "}},
       {{"open", "Open"}, {"quit", "Quitter Zentoria"}}},
      {"an empty text keeps the item's text", {{"open", ""}, {"quit", "Quit"}},
       {{"open", "Ouvrir Zentoria"}, {"quit", "Quit"}}},
      {"controls only count as blank", {{"open", "\t\n"}, {"quit", " \t "}}, kDefaults},
      {"Unicode spaces count as blank", {{"open", "\u00a0\u2003"}, {"quit", "Quit"}},
       {{"open", "Ouvrir Zentoria"}, {"quit", "Quit"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto labels = fresh_tray();
    auto answer = test::dispatch_at_once("tray_labels", c.args);
    EXPECT_TRUE(answer.ok) << answer.value;
    EXPECT_TRUE(answer.value.is_null());
    EXPECT_EQ(*labels, c.want);
  }
}

TEST_F(TrayLabels, BadArgumentsFailAndChangeNeitherItem) {
  struct Case {
    const char* what;
    json args;
    const char* key;  // the argument the error names
  };
  // Both arguments must be good before either item is touched. In the first case "open" is valid,
  // yet its item must keep the default text.
  const Case cases[] = {
      {"quit missing", {{"open", "Open"}}, "quit"},
      {"open missing", {{"quit", "Quit"}}, "open"},
      {"quit not a string", {{"open", "Open"}, {"quit", 3}}, "quit"},
      {"open null", {{"open", nullptr}, {"quit", "Quit"}}, "open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto labels = fresh_tray();
    auto answer = test::dispatch_at_once("tray_labels", c.args);
    EXPECT_FALSE(answer.ok);
    // Reading a string from another JSON type throws, so the type is settled first. Only the
    // quoted argument name is looked for, which leaves the rest of the message free to change.
    ASSERT_TRUE(answer.value.is_string());
    EXPECT_NE(answer.value.get<std::string>().find(std::string("`") + c.key + "`"), std::string::npos)
        << answer.value;
    EXPECT_EQ(*labels, kDefaults);
  }
}

TEST_F(TrayLabels, WithoutTrayAnswersNull) {
  auto labels = fresh_tray();
  // Dropping the tray destroys the fake, but the test's own pointer keeps the map alive for the
  // last check.
  store_tray_items(nullptr);
  auto answer = test::dispatch_at_once("tray_labels", {{"open", "Open"}, {"quit", "Quit"}});
  EXPECT_TRUE(answer.ok) << answer.value;
  EXPECT_TRUE(answer.value.is_null());
  EXPECT_EQ(*labels, kDefaults);
}
