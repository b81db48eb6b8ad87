#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

namespace zentoria::workspace {

// Deployment settings of the site view's rules.
struct SiteSettings {
  // The hosts of the payment provider that the site's checkout loads, compared exactly.
  std::vector<std::string> payment_hosts;
  // The storage provider's signed-download host suffix (begins with ".").
  std::string storage_suffix;
  // The site itself is a loopback http address (dev and test builds): its http pages stay http.
  bool loopback_http = false;

  // The program's settings for the built-in service address.
  static SiteSettings current();
};

// An address cut into the parts the rules look at. Hosts are kept as written.
struct SiteUrl {
  std::string scheme;  // lowered
  bool has_authority = false;
  std::string userinfo;
  std::string host;
  std::string port;  // as written, without ":"
  std::string path;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  std::string text() const;
};

std::optional<SiteUrl> parse_site_url(std::string_view url);

bool site_host_allowed(std::string_view host, std::string_view site_host, const SiteSettings& settings);

// An address path that connects a social account.
bool is_connect_path(std::string_view path);

bool is_storage_download(const SiteUrl& url, const SiteSettings& settings);

// The address with the pair from=desktop in its query, unless the query already has it.
SiteUrl with_desktop_marker(SiteUrl url);

struct NavigationDecision {
  enum class Kind {
    allow,     // let the view load it
    deny,      // drop it silently
    upgrade,   // drop it and load `url` (the https form) instead
    connect,   // drop it; open `url` signed (path and query: `link_path`) in the browser
    external,  // drop it; open `url` in the browser
  };
  Kind kind = Kind::deny;
  std::string url;
  std::string link_path;
};

// What the site view does with a navigation to `url`. `user_started`: a click or a form of the
// user (scripted redirects and frames are not).
NavigationDecision site_navigation_filter(std::string_view url, std::string_view site_host, bool user_started,
                                          const SiteSettings& settings);

struct PopupDecision {
  enum class Kind { nothing, navigate, external };
  Kind kind = Kind::nothing;
  std::string url;
};

// A request for a new window: never a window; a site page is loaded in the view itself (a
// connect path only when the user asked for it).
PopupDecision site_popup_handler(std::string_view url, std::string_view site_host, bool user_started,
                                 const SiteSettings& settings);

// What the page may send to the browser: one open per user gesture (every scripted click of one
// click handler carries that gesture, so they count as one), and one account connection in flight
// at a time. Thread-safe.
class ExternalOpenGate {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ExternalOpenGate(std::chrono::milliseconds gesture = std::chrono::milliseconds(500)) : m_gesture(gesture) {}
  // False when an open already went for the gesture under way.
  bool try_open(Clock::time_point now);
  // False while another connection is being opened; end_connect() once it is.
  bool begin_connect(Clock::time_point now);
  void end_connect();

 private:
  std::mutex m_mutex;
  std::chrono::milliseconds m_gesture;
  std::optional<Clock::time_point> m_last;
  bool m_connecting = false;
};

}  // namespace zentoria::workspace
