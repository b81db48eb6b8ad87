/*
 * Carries show, hide and move requests to the site view through the Ops functions. A show with a
 * path takes a new generation number, gets its address directly or as a signed link from a worker,
 * and ends in finish_show. A later show or hide raises the number, so an older request whose link
 * arrives late changes nothing. Calls belong on the main thread, where finish_show also runs after
 * a link.
 */
#include "workspace/site_show.h"

#include "workspace/site_rules.h"

namespace zentoria::workspace {

using nlohmann::json;

// Takes an object with the four keys or an array in the same order; one missing or non-numeric
// value refuses the whole.
std::optional<SiteBounds> parse_site_bounds(const json& value) {
  double v[4];
  static constexpr const char* kKeys[4] = {"x", "y", "width", "height"};
  if (value.is_object()) {
    for (int i = 0; i < 4; ++i) {
      auto it = value.find(kKeys[i]);
      if (it == value.end() || !it->is_number()) return std::nullopt;
      v[i] = it->get<double>();
    }
  } else if (value.is_array() && value.size() == 4) {
    for (int i = 0; i < 4; ++i) {
      if (!value[i].is_number()) return std::nullopt;
      v[i] = value[i].get<double>();
    }
  } else {
    return std::nullopt;
  }
  SiteBounds b{v[0], v[1], v[2], v[3]};
  // Written as a negated test so that NaN, like 0 or a negative width, becomes 1; `width < 1`
  // would let NaN through.
  if (!(b.width >= 1)) b.width = 1;
  if (!(b.height >= 1)) b.height = 1;
  return b;
}

// The path is appended to m_base, so without a leading slash text like `.other.test` could run on
// from the host.
bool site_show_path_ok(std::string_view path) { return path.starts_with('/') && !path.starts_with("//"); }

// `/dashboard/x` matches, `/dashboards` does not.
bool needs_signed_link(std::string_view path) { return path == "/dashboard" || path.starts_with("/dashboard/"); }

void SiteController::show(const std::optional<std::string>& path, const SiteBounds& bounds,
                          std::function<void(SiteAnswer)> done) {
  // No path means bringing back the page already loaded. The generation stays, so a show still
  // waiting for its link can finish.
  if (!path) {
    if (m_ops.exists()) {
      if (auto r = m_ops.set_bounds(bounds); !r) return done(std::unexpected(r.error()));
      if (auto r = m_ops.show(); !r) return done(std::unexpected(r.error()));
      m_ops.layout(true, bounds.y);
    }
    return done(nullptr);
  }
  if (!site_show_path_ok(*path)) return done(std::unexpected(std::string(kRefusedAddress)));
  // Taken after the path check, so a refused path does not cancel an earlier show.
  std::uint64_t generation = ++m_generation;
  std::string plain = m_base + *path;
  if (!needs_signed_link(*path)) return finish_show(generation, plain, bounds, done);
  // The worker uses copies of the two functions and leaves the controller's members to the main
  // thread.
  m_ops.run_blocking([this, generation, plain, bounds, done, path = *path, signed_link = m_ops.signed_link,
                      to_main = m_ops.to_main] {
    std::optional<std::string> link = signed_link(path);
    // When no signed link is given, the plain address is loaded instead.
    to_main([this, generation, address = link.value_or(plain), bounds, done] {
      finish_show(generation, address, bounds, done);
    });
  });
}

void SiteController::finish_show(std::uint64_t generation, const std::string& address, const SiteBounds& bounds,
                                 const std::function<void(SiteAnswer)>& done) {
  // If a show took number 1 and a hide made it 2, the late link stops here and its caller gets
  // null, not an error.
  if (generation != m_generation) return done(nullptr);
  auto parsed = parse_site_url(address);
  if (!parsed || !parsed->has_authority || parsed->host.empty()) return done(std::unexpected(std::string(kRefusedAddress)));
  if (m_ops.exists()) {
    // The view is placed and sent to its new address before it is shown; the first failure ends
    // the sequence.
    if (auto r = m_ops.set_bounds(bounds); !r) return done(std::unexpected(r.error()));
    if (auto r = m_ops.navigate(address); !r) return done(std::unexpected(r.error()));
    if (auto r = m_ops.show(); !r) return done(std::unexpected(r.error()));
    m_ops.layout(true, bounds.y);
    if (auto r = m_ops.focus(); !r) return done(std::unexpected(r.error()));
    return done(nullptr);
  }
  if (auto r = m_ops.create(address, bounds); !r) return done(std::unexpected(r.error()));
  m_ops.layout(true, bounds.y);
  done(nullptr);
}

SiteAnswer SiteController::hide() {
  // Raised even when no view exists, because a show waiting for its link could still create one.
  ++m_generation;
  std::expected<void, std::string> hidden;
  if (m_ops.exists()) hidden = m_ops.hide();
  // The main view gets its layout back even when hiding failed; the error is reported afterwards.
  m_ops.layout(false, 0);
  if (!hidden) return std::unexpected(hidden.error());
  return nullptr;
}

SiteAnswer SiteController::bounds(const SiteBounds& b) {
  // Without a view there is nothing to move, and that counts as success; the next show brings its
  // own bounds.
  if (!m_ops.exists()) return nullptr;
  if (auto r = m_ops.set_bounds(b); !r) return std::unexpected(r.error());
  return nullptr;
}

}  // namespace zentoria::workspace
