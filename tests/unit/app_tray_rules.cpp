/*
 * Checks the tray rules that need no real tray: how a label is cleaned and cut, and which action
 * follows from a menu identifier or a mouse event on the icon. Each test runs a table of inputs
 * through one function and compares the returned value, so no state passes between cases.
 */
#include "app/tray_rules.h"

#include <gtest/gtest.h>

#include <string>

using namespace zentoria::app;
using namespace zentoria::core;

TEST(TrayCleanLabel, DropsControlCharactersThenCounts) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t max;
    std::string want;
  };
  // Shows that control characters go before the cut. From 59 x, a tab, a line break, y and z, the
  // first 60 kept are the 59 x and the y; cutting first would lose the y.
  const std::string x59(59, 'x');
  // The text with NUL is given its length, since a plain literal would end at the zero byte. The
  // literal after \x7f is split because the b would otherwise be read as another hex digit.
  const Case cases[] = {
      {"80 visible characters keep their first 60", std::string(80, 'a'), 60, std::string(60, 'a')},
      {"characters are counted, not bytes", [] {
         // Each é takes two bytes in UTF-8, so a limit of 60 bytes would keep only 30 of them.
         std::string s;
         for (int i = 0; i < 80; ++i) s += "é";
         return s;
       }(), 60, [] {
         std::string s;
         for (int i = 0; i < 60; ++i) s += "é";
         return s;
       }()},
      {"a four-byte character counts once", "😀😀😀", 2, "😀😀"},
      {"tabs and line breaks go before counting", x59 + "\t\r\nyz", 60, x59 + "y"},
      {"inner tab removed", "Ouvrir\tZentoria", 60, "OuvrirZentoria"},
      {"NUL removed", std::string("a\0b", 3), 60, "ab"},
      {"DEL and the C1 range removed", "a\x7f" "b\u0085c\u009f", 60, "abc"},
      {"U+00A0 is not a control character", "a\u00a0b", 60, "a\u00a0b"},
      {"leading and trailing blanks kept", " Open Zentoria ", 60, " Open Zentoria "},
      {"only controls leave nothing", "\t\n\r\x1f", 60, ""},
      {"empty text", "", 60, ""},
      {"zero characters wanted", "abc", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(clean_label(c.text, c.max), c.want);
  }
}

TEST(TrayHandlers, MenuIdentifiersMatchExactly) {
  struct Case {
    const char* id;
    TrayAction want;
  };
  // Case and trailing spaces matter, and an unknown or empty identifier does nothing.
  const Case cases[] = {
      {"open", TrayAction::focus_main}, {"quit", TrayAction::quit_app}, {"Open", TrayAction::none},
      {"quit ", TrayAction::none},      {"", TrayAction::none},         {"close", TrayAction::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("id '") + c.id + "'");
    EXPECT_EQ(tray_menu_action(c.id), c.want);
  }
}

TEST(TrayHandlers, OnlyALeftReleaseOnTheIconFocuses) {
  using Kind = TrayIconEvent::Kind;
  using Button = TrayIconEvent::Button;
  struct Case {
    const char* what;
    TrayIconEvent event;
    TrayAction want;
  };
  // The last four events carry the left button and a release, so only their kind can rule them
  // out.
  const Case cases[] = {
      {"left release", {Kind::click, Button::left, true}, TrayAction::focus_main},
      {"left press", {Kind::click, Button::left, false}, TrayAction::none},
      {"right release", {Kind::click, Button::right, true}, TrayAction::none},
      {"middle release", {Kind::click, Button::middle, true}, TrayAction::none},
      {"other button release", {Kind::click, Button::other, true}, TrayAction::none},
      {"left double click", {Kind::double_click, Button::left, true}, TrayAction::none},
      {"move", {Kind::move, Button::left, true}, TrayAction::none},
      {"enter", {Kind::enter, Button::left, true}, TrayAction::none},
      {"leave", {Kind::leave, Button::left, true}, TrayAction::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(tray_icon_action(c.event), c.want);
  }
}
