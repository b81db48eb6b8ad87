/*
 * Turns the JSON request of a publishing command into typed values and writes the shared post
 * options into the body sent to the service. Reading checks JSON types and stops at the first bad
 * member; check_privacy_and_tiktok then checks the allowed values, and add_post_options cuts long
 * texts and does no checking, so it belongs last.
 */
#include "publish/publish_request.h"

#include "publish/publication.h"

#include <limits>

namespace zentoria::publish {

using nlohmann::json;

namespace {

constexpr std::size_t kCaptionChars = 2200;
constexpr std::size_t kTitleChars = 100;

}  // namespace

std::string RequestReader::fail(const char* key, const std::string& why) const {
  return "invalid args `request` for command `" + m_command + "`: `" + key + "` " + why;
}

// The outer result carries a type error, the inner optional an absence: a null caption gives
// nullopt, a caption of 5 an error. On a request that is not an object, find gives end, so each
// member reads as missing.
std::expected<std::optional<std::string>, std::string> RequestReader::text(const char* key, bool required) const {
  auto it = m_request.find(key);
  if (it == m_request.end() || it->is_null()) {
    if (required) return std::unexpected(fail(key, "is missing"));
    return std::nullopt;
  }
  if (!it->is_string()) return std::unexpected(fail(key, "must be a string"));
  return it->get<std::string>();
}

std::expected<std::optional<std::uint32_t>, std::string> RequestReader::index32(const char* key, bool required) const {
  auto it = m_request.find(key);
  if (it == m_request.end() || it->is_null()) {
    if (required) return std::unexpected(fail(key, "is missing"));
    return std::nullopt;
  }
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
    return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  // An unsigned number too large for the first test also counts as an integer and lands here,
  // where it is refused as too large or, from 2^63 up, as negative. Floats match neither test, so
  // 3.0 is refused.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0 &&
      it->get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max())
    return static_cast<std::uint32_t>(it->get<std::int64_t>());
  return std::unexpected(fail(key, "must be a whole number from 0 to 4294967295"));
}

// The list is required, but an empty array passes, so callers must check for emptiness themselves.
// One element that is not a string refuses the whole list.
std::expected<std::vector<std::string>, std::string> RequestReader::texts(const char* key) const {
  auto it = m_request.find(key);
  if (it == m_request.end() || it->is_null()) return std::unexpected(fail(key, "is missing"));
  if (!it->is_array()) return std::unexpected(fail(key, "must be an array of strings"));
  std::vector<std::string> out;
  for (const auto& v : *it) {
    if (!v.is_string()) return std::unexpected(fail(key, "must be an array of strings"));
    out.push_back(v.get<std::string>());
  }
  return out;
}

std::expected<PostOptions, std::string> RequestReader::post_options() const {
  PostOptions o;
  auto ids = texts("accountIds");
  if (!ids) return std::unexpected(ids.error());
  o.account_ids = std::move(*ids);
  auto caption = text("caption", false);
  if (!caption) return std::unexpected(caption.error());
  o.caption = caption->value_or("");
  auto title = text("youtubeTitle", false);
  if (!title) return std::unexpected(title.error());
  o.youtube_title = title->value_or("");
  auto privacy = text("youtubePrivacy", false);
  if (!privacy) return std::unexpected(privacy.error());
  // The default replaces an absent or null value, not an empty string, which
  // check_privacy_and_tiktok refuses later.
  o.youtube_privacy = privacy->value_or("public");
  auto tiktok = m_request.find("tiktok");
  // Copied whatever its JSON type; its shape is checked in check_privacy_and_tiktok.
  if (tiktok != m_request.end() && !tiktok->is_null()) o.tiktok = *tiktok;
  return o;
}

bool youtube_privacy_known(std::string_view privacy) {
  return privacy == "public" || privacy == "private" || privacy == "unlisted";
}

bool tiktok_mode_known(const json& tiktok) {
  if (!tiktok.is_object()) return false;
  auto mode = tiktok.find("mode");
  if (mode == tiktok.end() || !mode->is_string()) return false;
  // get_ref throws on another type, hence the string test before it.
  const auto& m = mode->get_ref<const std::string&>();
  return m == "direct" || m == "inbox" || m == "draft";
}

std::expected<void, std::string> check_privacy_and_tiktok(const PostOptions& o) {
  if (!youtube_privacy_known(o.youtube_privacy)) return std::unexpected("visibilité YouTube inconnue");
  if (o.tiktok && !tiktok_mode_known(*o.tiktok)) return std::unexpected("mode TikTok inconnu");
  return {};
}

// The body must be an object or null, since setting a key on any other JSON type throws.
void add_post_options(json& body, const PostOptions& o) {
  body["accountIds"] = json_string_list(o.account_ids);
  body["caption"] = first_code_points(o.caption, kCaptionChars);
  body["title"] = first_code_points(o.youtube_title, kTitleChars);
  body["privacy"] = o.youtube_privacy;
  if (o.tiktok) body["tiktok"] = *o.tiktok;
}

}  // namespace zentoria::publish
