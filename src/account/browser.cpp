/*
 * Opens addresses outside the program: external launchers are tried in turn, then the desktop's
 * default handler, and a failure of them all is reported and emitted as an event. Launchers run in
 * an environment cleared of AppImage settings and are polled until they exit or their settling
 * time ends; one still running counts as a success and passes to a detached thread that reaps it.
 * Links from the site view first ask the gateway for a signed address and fall back to the plain
 * one.
 */
#include "account/browser.h"

#include "account/session_files.h"
#include "core/app_state.h"
#include "base/child.h"
#include "base/text.h"
#include "base/worker_pool.h"
#include "shell/application.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <array>
#include <thread>

namespace zentoria::account {

namespace {

using Clock = std::chrono::steady_clock;

// What an AppImage run adds to the environment, removed before a launcher starts.
constexpr std::array<std::string_view, 26> kAppImageVariables = {
    "LD_LIBRARY_PATH",      "LD_PRELOAD",         "GTK_PATH",           "GTK_EXE_PREFIX",
    "GTK_DATA_PREFIX",      "GTK_IM_MODULE_FILE", "GTK_THEME",          "GDK_PIXBUF_MODULE_FILE",
    "GDK_PIXBUF_MODULEDIR", "GDK_BACKEND",        "GIO_MODULE_DIR",     "GIO_EXTRA_MODULES",
    "GSETTINGS_SCHEMA_DIR", "GST_PLUGIN_PATH",    "GST_PLUGIN_SYSTEM_PATH", "GST_PLUGIN_SCANNER",
    "GI_TYPELIB_PATH",      "PYTHONHOME",         "PYTHONPATH",         "PERLLIB",
    "QT_PLUGIN_PATH",       "WEBKIT_EXEC_PATH",   "APPDIR",             "APPIMAGE",
    "ARGV0",                "OWD",
};

// The fallback is used when filtering leaves no entry, so that a launcher never gets an empty
// search path.
struct SearchPath {
  std::string_view name;
  std::string_view fallback;
};
constexpr std::array<SearchPath, 3> kSearchPaths = {{
    {"PATH", "/usr/local/bin:/usr/bin:/bin"},
    {"XDG_DATA_DIRS", "/usr/local/share:/usr/share"},
    {"XDG_CONFIG_DIRS", "/etc/xdg"},
}};

// Longest pause between two exit checks. A launcher's exit wakes the poll only by closing the
// pipe, which a process it started may still hold open.
constexpr std::chrono::milliseconds kPoll{100};
constexpr std::size_t kStderrKept = 64 * 1024;
constexpr std::size_t kStderrChars = 200;

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Gives "exit status 3" or "signal 9 (SIGKILL)"; the name is left out for a signal number that has
// none.
std::string status_text(const base::ExitStatus& status) {
  if (status.signal) {
    const char* abbrev = ::sigabbrev_np(status.signal);
    return "signal " + std::to_string(status.signal) + (abbrev ? std::string(" (SIG") + abbrev + ")" : "");
  }
  return "exit status " + std::to_string(status.code);
}

// Reads what is there without blocking; false once the pipe reached its end.
bool drain(int fd, std::string* into) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      // Output past the limit is still read and dropped, so the writer never blocks on a full
      // pipe. With 65,000 bytes kept, a read of 4,096 adds only 536.
      if (into && into->size() < kStderrKept)
        into->append(buf, std::min(static_cast<std::size_t>(n), kStderrKept - into->size()));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // An empty pipe that is still open gives true; end of file and any other read error give
    // false.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// Sleeps up to `wait`, waking early when `fd` has output (which is then read).
void pause_on(int fd, bool& open, std::chrono::milliseconds wait, std::string* into) {
  pollfd p{fd, POLLIN, 0};
  // Once the pipe has ended, polling no descriptor is a plain sleep; polling the closed pipe would
  // return at once and make the caller's loop spin. The lower bound of 0 matters because a
  // negative timeout waits without limit.
  int r = ::poll(open ? &p : nullptr, open ? 1 : 0, static_cast<int>(std::max<long long>(wait.count(), 0)));
  if (open && r > 0) open = drain(fd, into);
}

// A launcher that stays up (a browser started in place) is reaped on its own thread, reading and
// dropping its error output meanwhile so that it never blocks on a full pipe.
void reap_later(base::Child child) {
  try {
    std::thread([child = std::move(child)]() mutable {
      base::run_caught("navigateur", [&] {
        // After the pipe ends, the loop goes on as one exit check a second.
        bool open = true;
        while (!child.try_wait()) pause_on(child.stderr_fd().get(), open, std::chrono::milliseconds(1000), nullptr);
      });
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the child is killed and reaped by its destructor rather than left a zombie.
  }
}

std::expected<void, std::string> gio_open_default(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
  // The message is copied before the GError that owns it is freed.
  std::string message = error && error->message ? error->message : "échec";
  if (error) g_error_free(error);
  return std::unexpected(message);
}

}  // namespace

// For example, a'b becomes 'a%27b'. mask_address relies on the added quotes being exactly one
// character at each end.
std::string gvariant_quote(std::string_view url) {
  std::string out = "'";
  for (char c : url) {
    if (c == '\'')
      out += "%27";
    else if (c == '\\')
      out += "%5C";
    else
      out += c;
  }
  return out + "'";
}

std::vector<Launcher> launchers_for(std::string_view url) {
  const std::string u(url);
  // gdbus parses its parameters as GVariant text, so the address is quoted there, and the empty
  // options need the @a{sv} annotation because an empty dictionary shows no type. The other two
  // take the address as it is.
  return {
      {"xdg-open", {u}},
      {"gio", {"open", u}},
      {"gdbus",
       {"call", "--session", "--dest", "org.freedesktop.portal.Desktop", "--object-path",
        "/org/freedesktop/portal/desktop", "--method", "org.freedesktop.portal.OpenURI.OpenURI", "''",
        gvariant_quote(url), "@a{sv} {}"}},
  };
}

base::Env launcher_env(const base::Env& env) {
  const auto appdir = env.get("APPDIR");
  // An APPDIR of "/" would be a prefix of every absolute path and strip them all, hence the length
  // check.
  if (!appdir || !base::valid_utf8(*appdir) || appdir->size() <= 1) return env;

  base::Env out = env;
  for (const auto& sp : kSearchPaths) {
    auto value = env.get(sp.name);
    if (!value || !base::valid_utf8(*value)) continue;
    std::vector<std::string> kept;
    std::string_view rest = *value;
    // With APPDIR=/tmp/app, "/tmp/app/bin:/usr/bin::/bin" becomes "/usr/bin:/bin": empty entries
    // go too. The loop ends only after the last entry, the one with no colon behind it, was
    // handled.
    while (true) {
      std::size_t colon = rest.find(':');
      std::string_view entry = rest.substr(0, colon);
      if (!entry.empty() && !starts_with(entry, *appdir)) kept.emplace_back(entry);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    out.set(sp.name, kept.empty() ? std::string(sp.fallback) : join(kept, ":"));
  }
  for (auto name : kAppImageVariables) out.remove(name);
  // Any other variable whose value starts with APPDIR goes as well. This walks the original
  // entries, so the search paths must be skipped: a PATH that began with APPDIR has already been
  // filtered and would be lost here.
  for (const auto& entry : env.entries()) {
    std::size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string_view name = std::string_view(entry).substr(0, eq);
    std::string_view value = std::string_view(entry).substr(eq + 1);
    bool search_path = std::any_of(kSearchPaths.begin(), kSearchPaths.end(), [&](const auto& sp) { return sp.name == name; });
    if (!search_path && starts_with(value, *appdir)) out.remove(name);
  }
  return out;
}

std::expected<void, std::vector<std::string>> launch_url(std::string_view url, const LaunchOptions& options) {
  const base::Env env = launcher_env(options.env);
  std::vector<std::string> errors;
  for (const auto& launcher : launchers_for(url)) {
    base::SpawnOptions spawn;
    spawn.program = options.launcher_dir ? (*options.launcher_dir / launcher.program).string() : launcher.program;
    spawn.args = launcher.args;
    spawn.env = env;
    spawn.in = base::Stdio::null;
    spawn.out = base::Stdio::null;
    spawn.err = base::Stdio::pipe;
    auto child = base::Child::spawn(spawn);
    if (!child) {
      std::string why = child.error();
      // The launcher's name is put in front below, so the spawn error's own prefix is cut to avoid
      // naming the program twice.
      if (starts_with(why, spawn.program + ": ")) why.erase(0, spawn.program.size() + 2);
      if (why == "not found") why = std::strerror(ENOENT);  // as exec would have said
      errors.push_back(launcher.program + ": " + why);
      continue;
    }

    // Reads on this end must not block: drain reads until nothing is left, and a blocking read
    // would hold the loop past its deadline.
    int err = child->stderr_fd().get();
    ::fcntl(err, F_SETFL, ::fcntl(err, F_GETFL) | O_NONBLOCK);
    bool open = true;
    std::string output;
    // Each launcher gets its own deadline, so three that fail late can take about three times
    // `settle`.
    const auto deadline = Clock::now() + options.settle;
    for (;;) {
      // The exit check comes before the deadline check, so a launcher that failed during the last
      // pause is not taken for one still running.
      if (auto status = child->try_wait()) {
        if (status->success()) return {};
        // Text written just before the exit may still be in the pipe.
        if (open) drain(err, &output);
        std::string_view text = base::valid_utf8(output) ? base::trim(output) : std::string_view();
        std::string line = launcher.program + ": " + status_text(*status) + " " +
                           std::string(base::first_chars(text, kStderrChars));
        // Without error output the line would end in a space; trimming gives "gio: exit status 2".
        errors.emplace_back(base::trim(line));
        break;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        // Ownership of the child and its pipe moves to the reaping thread, so `err` must not be
        // used afterwards.
        reap_later(std::move(*child));
        return {};
      }
      pause_on(err, open, std::min(left, kPoll), &output);
    }
  }
  return std::unexpected(std::move(errors));
}

OpenServices OpenServices::current() {
  OpenServices services;
  services.opener = gio_open_default;
  services.report = [](ReportRecord record) {
    // The state is looked up when a report is filed, not when the services are built; without one,
    // the fallback folder is used.
    auto state = core::state();
    submit_report(state ? state->paths.data_dir : core::data_dir_or_temp(), std::move(record));
  };
  services.emit = [](std::string_view event, const nlohmann::json& payload) { shell::emit(event, payload); };
  return services;
}

std::string mask_address(std::string_view text, std::string_view url) {
  if (url.empty()) return std::string(text);
  // The portal's quoted form too, since gdbus may echo its argument.
  std::string quoted = gvariant_quote(url);
  std::string inner = quoted.substr(1, quoted.size() - 2);
  std::string out = base::replace_all(text, url, "<lien>");
  // The two forms differ only when the address holds a quote or a backslash; otherwise the first
  // pass has replaced everything.
  if (inner != url) out = base::replace_all(out, inner, "<lien>");
  return out;
}

std::expected<void, std::string> open_external(std::string_view url, std::string_view step,
                                               const OpenServices& services) {
  auto launched = launch_url(url, services.launch);
  if (launched) return {};
  std::vector<std::string> errors = std::move(launched.error());
  const std::string address(url);
  // This text stands as the opener's error when no opener is set.
  std::expected<void, std::string> opened = std::unexpected(std::string("indisponible"));
  if (services.opener) opened = services.opener(address);
  if (opened) return {};
  errors.push_back("opener: " + opened.error());
  std::string text = join(errors, " ; ");

  // The report gets the masked text, while the event carries the address itself.
  if (services.report)
    services.report(ReportRecord{.code = "browser_failed", .step = std::string(step), .message = mask_address(text, url)});
  if (services.emit) services.emit("browser:failed", nlohmann::json{{"url", address}, {"step", std::string(step)}});
  return std::unexpected(std::move(text));
}

std::optional<std::string> web_session_url(std::string_view path, const GatewayContext& ctx,
                                           std::chrono::milliseconds timeout) {
  if (!read_session_token(ctx.session_dir)) return std::nullopt;
  // The timeout is set on a copy, so the caller's context keeps its own.
  GatewayContext limited = ctx;
  limited.timeout = timeout;
  auto answer = gateway_request("POST", ctx.api_url("/session/web"), nlohmann::json{{"path", std::string(path)}},
                                std::nullopt, limited);
  if (!answer || !answer->is_object()) return std::nullopt;
  auto url = answer->find("url");
  if (url == answer->end() || !url->is_string()) return std::nullopt;
  std::string signed_url = url->get<std::string>();
  // The added "/" ends the host name: without it, a longer host that starts with the same
  // characters would pass.
  if (!starts_with(signed_url, ctx.base + "/")) return std::nullopt;
  return signed_url;
}

// The result is dropped because open_external already reports and emits its failures. The request
// for a signed address can delay the opening by its timeout.
void site_link_task(std::string_view path, std::string_view full_url, const GatewayContext& ctx,
                    const OpenServices& services) {
  auto signed_url = web_session_url(path, ctx);
  (void)open_external(signed_url ? *signed_url : std::string(full_url), "site.link", services);
}

// "/" and "/a?b=1" pass; "", "a" and "//a" do not. Since the path is joined directly to the base,
// text without a leading slash would extend the host name.
bool site_path_allowed(std::string_view path) {
  return !path.empty() && path.front() == '/' && (path.size() == 1 || path[1] != '/');
}

// The path is checked here too, so the rule also holds for callers that did not check it
// beforehand.
std::expected<nlohmann::json, std::string> open_site_browser(std::string_view path, std::string_view base,
                                                             const OpenServices& services) {
  if (!site_path_allowed(path)) return std::unexpected(std::string("adresse refusée"));
  auto opened = open_external(std::string(base) + std::string(path), "site.browser", services);
  if (!opened) return std::unexpected(opened.error());
  return nullptr;
}

}  // namespace zentoria::account
