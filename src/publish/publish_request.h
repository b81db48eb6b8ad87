#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentoria::publish {

// What publishing a library clip and a workspace video share of their `request` argument.
struct PostOptions {
  std::vector<std::string> account_ids;
  std::string caption;
  std::string youtube_title;
  std::string youtube_privacy = "public";
  std::optional<nlohmann::json> tiktok;  // null counts as none
};

// Reads one member of the request: absent (or null when `optional`) answers nullopt; a value of
// another type fails with the argument error the page gets for a badly typed argument.
class RequestReader {
 public:
  RequestReader(const nlohmann::json& request, std::string_view command) : m_request(request), m_command(command) {}

  std::expected<std::optional<std::string>, std::string> text(const char* key, bool required) const;
  std::expected<std::optional<std::uint32_t>, std::string> index32(const char* key, bool required) const;
  std::expected<std::vector<std::string>, std::string> texts(const char* key) const;
  std::expected<PostOptions, std::string> post_options() const;

 private:
  std::string fail(const char* key, const std::string& why) const;
  const nlohmann::json& m_request;
  std::string m_command;
};

bool youtube_privacy_known(std::string_view privacy);
// A JSON object whose `mode` is "direct", "inbox" or "draft".
bool tiktok_mode_known(const nlohmann::json& tiktok);

// The visibility, then the TikTok mode: "visibilité YouTube inconnue", "mode TikTok inconnu".
std::expected<void, std::string> check_privacy_and_tiktok(const PostOptions& options);

// `accountIds`, `caption` (2200 code points), `title` (100), `privacy` and `tiktok` when given.
void add_post_options(nlohmann::json& body, const PostOptions& options);

}  // namespace zentoria::publish
