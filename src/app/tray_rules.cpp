/*
 * Sets up the notification icon and turns its menu choices and clicks into window or quit actions.
 * build_tray_icon goes through its steps in a fixed order (library, notification host, icon,
 * storing the items) and raises core::TRAY_OK only after the last one. The items live in one
 * mutex-guarded slot, which tray_labels borrows to rename them. Choosing an action is kept apart
 * from running it: the two mapping functions only return a TrayAction, which run_tray_action
 * carries out.
 */
#include "app/tray_rules.h"

#include "core/config.h"
#include "core/flags.h"
#include "app/window_rules.h"
#include "base/log.h"
#include "base/text.h"
#include "shell/application.h"

#include <iterator>

namespace zentoria::app {

namespace {

struct TrayItemsSlot {
  std::mutex mutex;
  std::unique_ptr<TrayItems> items;
};
TrayItemsSlot TRAY_ITEMS;

class ShellTrayItems final : public TrayItems {
 public:
  void set_text(std::string_view id, const std::string& text) override { shell::set_tray_label(id, text); }
};

}  // namespace

// The lock moves into the result, so the mutex stays held as long as the caller keeps that object,
// and the raw pointer is good only for that time. Calling store_tray_items on the same thread
// meanwhile would deadlock, as the mutex is not recursive.
LockedTrayItems tray_items() {
  std::unique_lock lock(TRAY_ITEMS.mutex);
  TrayItems* items = TRAY_ITEMS.items.get();
  return {std::move(lock), items};
}

void store_tray_items(std::unique_ptr<TrayItems> items) {
  std::lock_guard lock(TRAY_ITEMS.mutex);
  TRAY_ITEMS.items = std::move(items);
}

std::string clean_label(std::string_view text, std::size_t max) { return base::without_controls(text, max); }

core::Result tray_labels(const core::Args& args) {
  // The binding holds the lock until the function returns, so the items cannot be replaced between
  // the null check and the last set_text.
  auto [lock, items] = tray_items();
  if (!items) return nullptr;
  const std::pair<const char*, std::string> texts[] = {
      {"open", clean_label(args.text("open"), kTrayLabelMax)},
      {"quit", clean_label(args.text("quit"), kTrayLabelMax)},
  };
  // Set untrimmed: the interface's own spacing is kept; a blank text keeps the current one.
  for (const auto& [id, text] : texts)
    if (!base::is_blank(text)) items->set_text(id, text);
  return nullptr;
}

TrayAction tray_menu_action(std::string_view id) {
  if (id == "open") return TrayAction::focus_main;
  if (id == "quit") return TrayAction::quit_app;
  return TrayAction::none;
}

TrayAction tray_icon_action(const TrayIconEvent& event) {
  // Only the release half of a left click counts, so a press followed by a release focuses the
  // window once; a double_click event gives none.
  bool left_release = event.kind == TrayIconEvent::Kind::click && event.button == TrayIconEvent::Button::left &&
                      event.released;
  return left_release ? TrayAction::focus_main : TrayAction::none;
}

void run_tray_action(TrayAction action) {
  switch (action) {
    case TrayAction::none:
      return;
    case TrayAction::focus_main:
      shell::focus_main();
      return;
    case TrayAction::quit_app:
      quit_app();
      return;
  }
}

std::expected<std::unique_ptr<TrayItems>, std::string> build_shell_tray(
    void* library, std::function<void(std::string_view id)> on_menu) {
  shell::TrayConfig config;
  config.id = std::string(kTrayId);
  config.title = std::string(kTrayTitle);
  config.items = {{"open", std::string(kTrayOpenText)}, {"quit", std::string(kTrayQuitText)}};
  config.icon_rgba = core::window_icon_rgba();
  config.icon_size = 32;  // core::window_icon_rgba's side
  auto built = shell::build_tray(library, config, {std::move(on_menu)});
  if (!built) return std::unexpected(built.error());
  return std::make_unique<ShellTrayItems>();
}

TrayBuildOps default_tray_ops() {
  return {std::vector<std::string_view>(std::begin(shell::kIndicatorLibraries), std::end(shell::kIndicatorLibraries)),
          shell::open_library_lazy, [] { return shell::status_notifier_host_present(); },
          [](void* library) {
            return build_shell_tray(library, [](std::string_view id) { run_tray_action(tray_menu_action(id)); });
          }};
}

void build_tray_icon(const TrayBuildOps& ops) {
  auto library = shell::probe_library(ops.libraries, ops.load);
  if (!library) {
    base::console_line("pas de zone de notification (libappindicator absente) : fermer la fenêtre quitte");
    return;
  }
  // An indicator nobody shows would hide the window for good on close: without a host the
  // application runs as without a tray.
  if (!ops.host_present()) {
    base::console_line("icône de notification impossible : aucun hôte de notification "
                       "(org.kde.StatusNotifierWatcher) sur le bus de session");
    return;
  }
  auto items = ops.build(library->handle);
  if (!items) {
    base::console_line("icône de notification impossible : " + items.error());
    return;
  }
  store_tray_items(std::move(*items));
  // Set last because decide_close hides the window once this is true, and a hidden window needs
  // the icon's menu to come back.
  core::TRAY_OK = true;
}

void build_tray_icon() { build_tray_icon(default_tray_ops()); }

}  // namespace zentoria::app
