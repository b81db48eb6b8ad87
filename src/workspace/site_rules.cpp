/*
 * Decides from the text of an address what the site view may load, what goes to the user's browser
 * and what is dropped. parse_site_url cuts the address into parts, and the navigation and popup
 * filters test those parts in a fixed order, ending in a refusal when nothing matches. They return
 * a decision and leave acting on it to the caller. ExternalOpenGate holds the only changing state:
 * the time of the last opening and whether a connection is in flight, both under one mutex.
 */
#include "workspace/site_rules.h"

#include "account/gateway.h"
#include "base/env.h"
#include "net/loopback_server.h"
#include "net/url.h"

#include <cctype>

namespace zentoria::workspace {

namespace {

// Digits and `+`, `-`, `.` count only after the first letter. The casts matter because isalpha and
// isdigit are undefined for negative char values.
bool scheme_char(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  return !first && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
}

bool web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

}  // namespace

SiteSettings SiteSettings::current() {
  SiteSettings s;
  s.payment_hosts = {"js.paycheckout.net", "checkout.paycheckout.net", "billing.paycheckout.net",
                     "hooks.paycheckout.net", "m.paycheckout.network"};
  s.storage_suffix = ".storage.zentoria-cdn.net";
#ifdef ZENTORIA_AUTOMATION
  // Window tests stand a loopback name in for the storage host, so no name is looked up outside.
  if (auto host = base::Env::current().get("ZENTORIA_E2E_STORAGE_HOST"); host && !host->empty()) s.storage_suffix = *host;
#endif
  auto base = net::parse_url(account::gateway_url());
  // True only when the service address itself is loopback http; an address that does not parse
  // leaves http pages to be upgraded.
  s.loopback_http = base && base->scheme == "http" && net::is_loopback_host(base->host);
  return s;
}

// Puts back what parsing took off: host `::1` with port `8080` gives `[::1]:8080`. A query that is
// present but empty keeps its `?`.
std::string SiteUrl::text() const {
  std::string out = scheme + ":";
  if (has_authority) {
    out += "//";
    if (!userinfo.empty()) out += userinfo + "@";
    out += host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (!port.empty()) out += ":" + port;
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<SiteUrl> parse_site_url(std::string_view url) {
  SiteUrl out;
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i)
    if (!scheme_char(url[i], i == 0)) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) out.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(url[i])));
  std::string_view rest = url.substr(colon + 1);
  // The fragment is cut before the query because a `?` after `#` belongs to the fragment: `/a#b?c`
  // has fragment `b?c` and no query.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    out.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    out.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    out.has_authority = true;
    rest.remove_prefix(2);
    // A backslash ends the host as a slash would: what a browser loads and what is checked agree.
    std::size_t end = rest.find_first_of("/\\");
    std::string_view authority = rest.substr(0, end);
    out.path = end == std::string_view::npos ? "" : std::string(rest.substr(end));
    // With slashes rewritten, `\api\connect\x` is also recognised by the prefix test in
    // is_connect_path.
    for (auto& ch : out.path)
      if (ch == '\\') ch = '/';
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      out.userinfo = std::string(authority.substr(0, at));
      authority.remove_prefix(at + 1);
    }
    // An IPv6 host contains colons, so the closing bracket is found before any port. After it only
    // `:` and a port, or nothing, is accepted.
    if (authority.starts_with("[")) {
      auto close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      out.host = std::string(authority.substr(1, close - 1));
      authority.remove_prefix(close + 1);
      if (!authority.empty()) {
        if (authority[0] != ':') return std::nullopt;
        out.port = std::string(authority.substr(1));
      }
    } else if (auto pc = authority.rfind(':'); pc != std::string_view::npos) {
      out.host = std::string(authority.substr(0, pc));
      out.port = std::string(authority.substr(pc + 1));
    } else {
      out.host = std::string(authority);
    }
  } else {
    out.path = std::string(rest);
  }
  return out;
}

bool site_host_allowed(std::string_view host, std::string_view site_host, const SiteSettings& settings) {
  // Without this check an empty host would equal an empty site host and pass.
  if (host.empty() || site_host.empty()) return false;
  if (host == site_host) return true;
  if (host.size() > site_host.size() + 1 && host.ends_with(site_host) &&
      host[host.size() - site_host.size() - 1] == '.')
    return true;
  for (const auto& h : settings.payment_hosts)
    if (host == h) return true;
  return false;
}

bool is_connect_path(std::string_view path) {
  return path.starts_with("/api/connect/") || path.starts_with("/api/publishing/connect/");
}

// An empty suffix is refused because every host ends with the empty string. The leading dot of the
// suffix keeps the match to whole labels.
bool is_storage_download(const SiteUrl& url, const SiteSettings& settings) {
  if (url.scheme != "https" || settings.storage_suffix.empty() || !url.host.ends_with(settings.storage_suffix) ||
      !url.query)
    return false;
  auto disposition = net::form_value(*url.query, "response-content-disposition");
  return disposition && disposition->starts_with("attachment");
}

// Another `from` value does not count as the marker: `from=mail` becomes `from=mail&from=desktop`.
// A query already ending in `&` gets no second one.
SiteUrl with_desktop_marker(SiteUrl url) {
  if (url.query)
    for (const auto& [name, value] : net::parse_form(*url.query))
      if (name == "from" && value == "desktop") return url;
  if (!url.query || url.query->empty())
    url.query = "from=desktop";
  else
    url.query = *url.query + (url.query->ends_with('&') ? "" : "&") + "from=desktop";
  return url;
}

NavigationDecision site_navigation_filter(std::string_view url, std::string_view site_host, bool user_started,
                                          const SiteSettings& settings) {
  using Kind = NavigationDecision::Kind;
  auto parts = parse_site_url(url);
  if (!parts) return {Kind::deny, {}, {}};
  // Site hosts are tested first, because their addresses would also match the general web branch
  // below and be sent to the browser.
  if (web_scheme(parts->scheme) && parts->has_authority && site_host_allowed(parts->host, site_host, settings)) {
    SiteUrl secure = *parts;
    bool upgraded = false;
    // Plain http never stays in the view, but for the loopback site of a dev or test build.
    if (secure.scheme == "http" && !(settings.loopback_http && net::is_loopback_host(secure.host))) {
      secure.scheme = "https";
      // Port 80 belongs to plain http and is dropped with it; another port, such as 8080, is kept.
      if (secure.port == "80") secure.port.clear();
      upgraded = true;
    }
    // Tested before the upgrade is returned, so an http connect address leaves at once in its
    // https form instead of being loaded in the view first.
    if (is_connect_path(secure.path)) {
      // A signed session link leaves only as an external link does: when the user asked for it.
      if (!user_started) return {Kind::deny, {}, {}};
      SiteUrl copy = with_desktop_marker(secure);
      // The third value is the path with the marked query, such as `/api/connect/x?from=desktop`;
      // a fragment stays in the full address only.
      return {Kind::connect, copy.text(), copy.path + "?" + copy.query.value_or("")};
    }
    if (upgraded) return {Kind::upgrade, secure.text(), {}};
    return {Kind::allow, std::string(url), {}};
  }
  // Tested before the web branch, which would drop a scripted download and send a clicked one to
  // the browser.
  if (is_storage_download(*parts, settings)) return {Kind::allow, std::string(url), {}};
  if (web_scheme(parts->scheme) || parts->scheme == "mailto") {
    // Only what the user asked for leaves for the browser; a frame or a scripted redirect is dropped.
    if (!user_started) return {Kind::deny, {}, {}};
    return {Kind::external, std::string(url), {}};
  }
  if (parts->scheme == "about") return {Kind::allow, std::string(url), {}};
  // Schemes such as `file`, `data` and `javascript` end here, even when the user clicked.
  return {Kind::deny, {}, {}};
}

// Storage downloads have no branch of their own here: like other web addresses outside the site,
// they go to the browser if the user asked.
PopupDecision site_popup_handler(std::string_view url, std::string_view site_host, bool user_started,
                                 const SiteSettings& settings) {
  using Kind = PopupDecision::Kind;
  auto parts = parse_site_url(url);
  if (!parts) return {};
  if (web_scheme(parts->scheme) && parts->has_authority && site_host_allowed(parts->host, site_host, settings)) {
    if (!user_started && is_connect_path(parts->path)) return {};
    return {Kind::navigate, std::string(url)};
  }
  if ((web_scheme(parts->scheme) || parts->scheme == "mailto") && user_started) return {Kind::external, std::string(url)};
  return {};
}

// A refused call leaves the time alone, so repeated clicks do not prolong the wait: after an
// opening at 0 ms, 300 ms is refused and 600 ms passes.
bool ExternalOpenGate::try_open(Clock::time_point now) {
  std::lock_guard lock(m_mutex);
  if (m_last && now - *m_last < m_gesture) return false;
  m_last = now;
  return true;
}

// Checking and setting under one lock stops two threads from both starting a connection. Setting
// the time also makes try_open refuse for the rest of the gesture.
bool ExternalOpenGate::begin_connect(Clock::time_point now) {
  std::lock_guard lock(m_mutex);
  if (m_connecting || (m_last && now - *m_last < m_gesture)) return false;
  m_connecting = true;
  m_last = now;
  return true;
}

// The time is left as it was, so the gesture span still counts from the start of the connection.
void ExternalOpenGate::end_connect() {
  std::lock_guard lock(m_mutex);
  m_connecting = false;
}

}  // namespace zentoria::workspace
