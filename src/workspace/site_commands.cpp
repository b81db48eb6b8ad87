/*
 * Binds the site commands to one shared SiteController and gives it the real window, worker and
 * browser calls. Arguments are parsed where the command is called; window work is then posted to
 * the main thread, and the responder is answered once the controller is done. The view is created
 * on the first show that needs it, with handlers that put its navigations, popups and downloads
 * through the site rules. These handlers share one settings snapshot and one ExternalOpenGate, so
 * a click that raises both a navigation and a popup sends one page to the browser, not two.
 */
#include "workspace/site_commands.h"

#include "account/browser.h"
#include "account/gateway.h"
#include "base/env.h"
#include "base/version.h"
#include "base/worker_pool.h"
#include "clips/link_fetch.h"
#include "core/app_state.h"
#include "core/flags.h"
#include "shell/application.h"
#include "shell/main_thread.h"
#include "shell/site_view.h"
#include "workspace/cloud_commands.h"
#include "workspace/site_download.h"
#include "workspace/site_rules.h"
#include "workspace/site_show.h"

#include <memory>

namespace zentoria::workspace {

using nlohmann::json;

namespace {

// Creation and every later call find the view by this label, so they must all use the same one.
constexpr const char* kSiteLabel = "site";
constexpr const char* kUserAgentBase =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15";

std::string bounds_error(std::string_view key, std::string_view command) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: expected x, y, width and height numbers";
}

shell::ChildRect rect_of(const SiteBounds& b) { return {b.x, b.y, b.width, b.height}; }

// Without an application state the folder comes from core's fallback, so the view's storage paths
// can be built either way.
std::filesystem::path data_dir() {
  auto s = core::state();
  return s ? s->paths.data_dir : core::data_dir_or_temp();
}

// The strings are moved into the task because it can outlive the handler that started it; the
// handler does not wait for the browser.
void open_outside(std::string url, std::string step) {
  base::run_blocking([url = std::move(url), step = std::move(step)] { (void)account::open_external(url, step); });
}

// Does nothing when the gate refuses, that is, while a connection is in flight or within the
// gesture span of the last opening.
void connect_outside(const std::shared_ptr<ExternalOpenGate>& gate, const NavigationDecision& d) {
  if (!gate->begin_connect(ExternalOpenGate::Clock::now())) return;
  // Set after the gate has agreed, so a refused attempt leaves the flag alone.
  core::SITE_RELOAD = true;
  base::run_blocking([gate, path = d.link_path, full = d.url] {
    // The destructor reopens the gate however the task ends. Without it an exception in
    // site_link_task would leave the connection marked as in flight, and later connects would be
    // refused.
    struct Done {
      std::shared_ptr<ExternalOpenGate> gate;
      ~Done() { gate->end_connect(); }
    } done{gate};
    account::site_link_task(path, full);
  });
}

// The lambdas outlive this call, so settings and gate are held by shared pointer and the host by
// copy. Settings are read once here and stay the same for the life of the view.
shell::ChildViewHandlers site_handlers(const std::string& site_host) {
  auto settings = std::make_shared<SiteSettings>(SiteSettings::current());
  auto gate = std::make_shared<ExternalOpenGate>();
  shell::ChildViewHandlers h;
  h.navigation = [settings, site_host, gate](const std::string& url, bool user_started) {
    using Kind = NavigationDecision::Kind;
    NavigationDecision d = site_navigation_filter(url, site_host, user_started, *settings);
    switch (d.kind) {
      case Kind::allow: return shell::ChildNavigation{shell::ChildNavigation::Kind::allow, {}};
      // The address asked for is replaced by its https form, which the view loads instead.
      case Kind::upgrade: return shell::ChildNavigation{shell::ChildNavigation::Kind::load, d.url};
      case Kind::connect: connect_outside(gate, d); break;
      case Kind::external:
        // The gate is asked last, since a successful try_open uses up the gesture.
        if (gate->try_open(ExternalOpenGate::Clock::now())) open_outside(d.url, "site.external");
        break;
      case Kind::deny: break;
    }
    // Connect, external and deny all end here: the view stays on its page whether or not the gate
    // let something open outside.
    return shell::ChildNavigation{shell::ChildNavigation::Kind::deny, {}};
  };
  h.new_window = [settings, site_host, gate](const std::string& url, bool user_started) {
    PopupDecision d = site_popup_handler(url, site_host, user_started, *settings);
    if (d.kind == PopupDecision::Kind::navigate) {
      // The view's own load would no longer count as the user's: a connect path leaves from here.
      NavigationDecision n = site_navigation_filter(d.url, site_host, user_started, *settings);
      if (n.kind == NavigationDecision::Kind::connect)
        connect_outside(gate, n);
      else
        (void)shell::navigate_child_view(kSiteLabel, d.url);
    } else if (d.kind == PopupDecision::Kind::external && gate->try_open(ExternalOpenGate::Clock::now())) {
      open_outside(d.url, "site.popup");
    }
  };
  // Decided from the address alone; one that does not parse is not forced into a download.
  h.always_download = [settings](const std::string& url) {
    auto parts = parse_site_url(url);
    return parts && is_storage_download(*parts, *settings);
  };
  // The downloads folder is looked up for each download, not captured when the view is made.
  h.destination = [](const std::string& url, const std::string& proposed) {
    return site_download_destination(clips::downloads_dir(), url, proposed);
  };
  h.finished = [](bool ok, const std::optional<std::filesystem::path>& path) {
    // The event carries the file name without its folder, or null when the download has no path.
    json name = path ? json(path->filename().string()) : json(nullptr);
    shell::emit("site:download", {{"ok", ok}, {"name", name}});
  };
  return h;
}

// The controller reaches the shell, the account code and the workers through these functions
// alone, which keeps its ordering logic apart from the real window.
SiteController::Ops shell_ops(std::function<void(const std::string&)> watch) {
  SiteController::Ops ops;
  ops.exists = [] { return shell::child_view_exists(kSiteLabel); };
  ops.create = [watch](const std::string& url, const SiteBounds& bounds) -> std::expected<void, std::string> {
    if (!shell::main_native_window()) return std::unexpected("fenêtre principale introuvable");
    shell::ChildViewConfig config;
    config.label = kSiteLabel;
    config.url = url;
    config.user_agent = std::string(kUserAgentBase) + " ZentoriaDesktop/" + std::string(base::kVersion);
    config.background[0] = 11;
    config.background[1] = 13;
    config.background[2] = 18;
    config.background[3] = 255;
    config.rect = rect_of(bounds);
    config.data_dir = data_dir() / "site-view" / "data";
    config.cache_dir = data_dir() / "site-view" / "cache";
    // The host of the first address loaded becomes the site host for the life of this view. An
    // empty host would make site_host_allowed refuse every address.
    auto parts = parse_site_url(url);
    config.handlers = site_handlers(parts ? parts->host : std::string());
#ifdef ZENTORIA_AUTOMATION
    // Window tests serve the site's TLS pages with a certificate made for the run.
    if (auto cert = base::Env::current().get("ZENTORIA_E2E_SITE_CERT"); cert && !cert->empty()) {
      config.test_certificate = *cert;
      config.test_certificate_hosts = {"127.0.0.1"};
    }
#endif
    // A failed creation returns before `watch` runs, so no watch is asked for on a label that has
    // no view.
    if (auto made = shell::create_child_view(config); !made) return made;
    if (watch) watch(kSiteLabel);
    return {};
  };
  ops.set_bounds = [](const SiteBounds& b) { return shell::set_child_view_bounds(kSiteLabel, rect_of(b)); };
  ops.navigate = [](const std::string& url) { return shell::navigate_child_view(kSiteLabel, url); };
  ops.show = [] { return shell::show_child_view(kSiteLabel); };
  ops.hide = [] { return shell::hide_child_view(kSiteLabel); };
  ops.focus = [] { return shell::focus_child_view(kSiteLabel); };
  ops.layout = [](bool shown, double top) {
    // Posted, not waited for.
    shell::post_later([shown, top] { shell::main_view_layout(shown, top); });
  };
  // The controller calls this from a worker task, since the main thread must not wait for the
  // link.
  ops.signed_link = [](const std::string& path) { return account::web_session_url(path); };
  ops.run_blocking = [](std::function<void()> task) { base::run_blocking(std::move(task)); };
  ops.to_main = [](std::function<void()> fn) { shell::post_to_main(std::move(fn)); };
  return ops;
}

}  // namespace

// Each window command holds a share of the controller, so they all act on the same generation
// count and view.
void add_site_commands(core::CommandBodies& bodies, std::function<void(const std::string& label)> watch) {
  auto controller = std::make_shared<SiteController>(account::gateway_url(), shell_ops(std::move(watch)));

  // Window work happens on the main thread; only a signed link is waited for on a worker.
  bodies["site_show"] = core::ReplyBody([controller](const core::Args& args, shell::ResponderPtr responder) {
    auto bounds = parse_site_bounds(args.value("bounds"));
    // Bad bounds are rejected before anything is posted, so they neither move the view nor cancel
    // a show under way.
    if (!bounds) return responder->reject(bounds_error("bounds", "site_show"));
    auto path = args.opt_text("path");
    shell::post_to_main([controller, path, bounds = *bounds, responder] {
      // For a signed page the answer comes after show() has returned, so the callback keeps its
      // own hold on the responder.
      controller->show(path, bounds, [responder](SiteAnswer answer) { core::respond_value(responder, answer); });
    });
  });
  bodies["site_hide"] = core::ReplyBody([controller](const core::Args&, shell::ResponderPtr responder) {
    shell::post_to_main([controller, responder] { core::respond_value(responder, controller->hide()); });
  });
  bodies["site_bounds"] = core::ReplyBody([controller](const core::Args& args, shell::ResponderPtr responder) {
    auto bounds = parse_site_bounds(args.value("bounds"));
    if (!bounds) return responder->reject(bounds_error("bounds", "site_bounds"));
    shell::post_to_main([controller, bounds = *bounds, responder] {
      core::respond_value(responder, controller->bounds(bounds));
    });
  });
  bodies["site_clip"] = core::ValueBody([](const core::Args& args) -> core::Result {
    const json& hole = args.value("hole");
    // A null hole is accepted; anything else must parse as bounds.
    if (!hole.is_null() && !parse_site_bounds(hole)) return std::unexpected(bounds_error("hole", "site_clip"));
    return nullptr;
  });
  add_cloud_commands(bodies);
}

}  // namespace zentoria::workspace
