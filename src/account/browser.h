#pragma once

#include "account/gateway.h"
#include "account/reports.h"
#include "base/env.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentoria::account {

struct Launcher {
  std::string program;
  std::vector<std::string> args;
};

// "'{url}'" for the portal call, with `'` as "%27" and `\` as "%5C" so the text stays one
// GVariant string whatever the address holds.
std::string gvariant_quote(std::string_view url);

// xdg-open, gio, then the desktop portal through gdbus.
std::vector<Launcher> launchers_for(std::string_view url);

// The launchers' environment: `env` unchanged unless APPDIR is valid text longer than one byte;
// then the search paths lose the AppImage's entries and the AppImage's variables are removed.
base::Env launcher_env(const base::Env& env);

struct LaunchOptions {
  base::Env env = base::Env::current();
  // Run the launchers from this folder instead of looking them up on PATH.
  std::optional<std::filesystem::path> launcher_dir;
  // A launcher still running after this long counts as a success and is left running.
  std::chrono::milliseconds settle{4000};
};

// Tries each launcher in turn until one succeeds. Blocking (up to `settle` per launcher); never
// on the main thread. The error is one text per failed launcher, in order.
std::expected<void, std::vector<std::string>> launch_url(std::string_view url, const LaunchOptions& options = {});

// What opening an address needs besides the launchers. `current()` is the program's: the
// desktop's default handler, a report in the data folder, and the main view's event.
struct OpenServices {
  LaunchOptions launch;
  // The last way: the desktop's default program for the address.
  std::function<std::expected<void, std::string>(const std::string& url)> opener;
  std::function<void(ReportRecord record)> report;
  std::function<void(std::string_view event, const nlohmann::json& payload)> emit;

  static OpenServices current();
};

// The error text of every way that failed, with the address replaced by "<lien>".
std::string mask_address(std::string_view text, std::string_view url);

// launch_url, then the opener; when both fail, files "browser_failed" with `step`, emits
// `browser:failed` {url, step} and answers the errors joined with " ; ". Blocking.
std::expected<void, std::string> open_external(std::string_view url, std::string_view step,
                                               const OpenServices& services = OpenServices::current());

// A signed address of a site page (`path` with its query), when the service gives one that lies
// under its own base address; nothing on any failure and without a session. Blocking.
std::optional<std::string> web_session_url(std::string_view path, const GatewayContext& ctx = GatewayContext::current(),
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Opens a page that the site view sends outside: signed when possible, else `full_url` unchanged.
void site_link_task(std::string_view path, std::string_view full_url,
                    const GatewayContext& ctx = GatewayContext::current(),
                    const OpenServices& services = OpenServices::current());

// A path that open_site_browser may put after the base address: "/" alone, or one that begins
// with a single "/".
bool site_path_allowed(std::string_view path);

// The body of open_site_browser: null once opened; "adresse refusée" for a refused path, else
// open_external's error. Blocking.
std::expected<nlohmann::json, std::string> open_site_browser(std::string_view path, std::string_view base,
                                                             const OpenServices& services = OpenServices::current());

}  // namespace zentoria::account
