#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zentoria::workspace {

// The site view's rectangle in the main window, logical pixels; width and height at least 1.
struct SiteBounds {
  double x = 0, y = 0, width = 1, height = 1;
};

// An object {x, y, width, height} or an array of four numbers; nothing when a member is missing
// or not a number.
std::optional<SiteBounds> parse_site_bounds(const nlohmann::json& value);

// A path the site view may open: not empty, begins with "/" but not "//".
bool site_show_path_ok(std::string_view path);
// "/dashboard" and the pages under it open through a signed link.
bool needs_signed_link(std::string_view path);

inline constexpr std::string_view kRefusedAddress = "adresse refusée";

using SiteAnswer = std::expected<nlohmann::json, std::string>;

// The commands' logic over the window shell's operations (all on the main thread but
// `signed_link`, which blocks and runs on a worker).
class SiteController {
 public:
  struct Ops {
    std::function<bool()> exists;
    std::function<std::expected<void, std::string>(const std::string& url, const SiteBounds& bounds)> create;
    std::function<std::expected<void, std::string>(const SiteBounds& bounds)> set_bounds;
    std::function<std::expected<void, std::string>(const std::string& url)> navigate;
    std::function<std::expected<void, std::string>()> show;
    std::function<std::expected<void, std::string>()> hide;
    std::function<std::expected<void, std::string>()> focus;
    std::function<void(bool shown, double top)> layout;
    std::function<std::optional<std::string>(const std::string& path)> signed_link;
    std::function<void(std::function<void()>)> run_blocking;
    std::function<void(std::function<void()>)> to_main;
  };

  SiteController(std::string base, Ops ops) : m_base(std::move(base)), m_ops(std::move(ops)) {}

  // `done` is called once, on the main thread, with null or the error text.
  void show(const std::optional<std::string>& path, const SiteBounds& bounds, std::function<void(SiteAnswer)> done);
  SiteAnswer hide();
  SiteAnswer bounds(const SiteBounds& bounds);

 private:
  void finish_show(std::uint64_t generation, const std::string& address, const SiteBounds& bounds,
                   const std::function<void(SiteAnswer)>& done);

  std::string m_base;
  Ops m_ops;
  // Raised by every show with a path and every hide: a show whose signed link comes back after
  // a newer one of these does nothing.
  std::uint64_t m_generation = 0;
};

}  // namespace zentoria::workspace
