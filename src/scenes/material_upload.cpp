/*
 * Uploads scene material and looks up earlier uploads through the account gateway. An upload takes
 * three steps in order: register the file to get an asset identifier and a storage address, PUT
 * the bytes to that address, then tell the service that the upload is complete. A failure at one
 * step stops those after it, so completion is never reported for bytes the storage did not accept.
 */
#include "scenes/material_upload.h"

#include "base/base64.h"
#include "base/ids.h"
#include "base/text.h"
#include "net/http_client.h"

#include <array>

namespace zentoria::scenes {

using nlohmann::json;

namespace {

constexpr std::size_t kMaxNameChars = 200;
constexpr std::size_t kMaxIds = 50;

std::optional<std::string> text_member(const json& data, const char* key) {
  if (!data.is_object()) return std::nullopt;
  auto it = data.find(key);
  if (it == data.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The bytes go to the storage address as they are: no gateway header, no redirect followed, and
// only a 2xx counts as stored.
bool put_to_storage(const std::string& url, const std::string& content_type, std::string bytes,
                    std::chrono::milliseconds timeout) {
  net::HttpRequest put;
  put.method = "PUT";
  put.url = url;
  put.headers = {{"Content-Type", content_type}};
  // The bytes are moved into the request, since a copy would hold the material in memory twice.
  put.body = std::move(bytes);
  put.timeout = timeout;
  put.follow_redirects = false;
  auto answer = net::http_request(put);
  return answer && answer->status >= 200 && answer->status < 300;
}

}  // namespace

// The match is exact, so different case or an added parameter, as in "video/mp4; codecs=avc1", is
// refused.
bool accepted_material_type(std::string_view content_type) {
  static constexpr std::array<std::string_view, 6> kTypes = {"image/png", "image/jpeg",      "image/webp",
                                                             "video/mp4", "video/quicktime", "video/webm"};
  for (auto t : kTypes)
    if (t == content_type) return true;
  return false;
}

std::string clean_file_name(std::string_view name) { return base::without_controls(name, kMaxNameChars); }

SceneResult scene_upload(const MaterialRequest& request, const Ctx& ctx, std::chrono::milliseconds storage_timeout,
                         std::size_t max_bytes) {
  if (!base::valid_item_id(request.project_id)) return std::unexpected("project_missing");
  if (!accepted_material_type(request.content_type)) return std::unexpected("invalid_request");
  // Larger than any material: refused before decoding, rather than holding it twice.
  if (request.data.size() > (max_bytes + 2) / 3 * 4) return std::unexpected("invalid_request");
  auto bytes = base::base64_decode(request.data);
  if (!bytes) return std::unexpected("invalid_request");

  json body = {{"projectId", request.project_id},
               {"filename", clean_file_name(request.filename)},
               {"contentType", request.content_type},
               {"size", bytes->size()},
               {"role", "material"}};
  auto registered = scene_reply(account::gateway_request("POST", ctx.api_url("/uploads"), body, std::nullopt, ctx));
  // A reply whose ok is false is handed back as it came, so the caller sees the service's own
  // answer.
  if (!registered || !(*registered)["ok"].get<bool>()) return registered;
  const json& data = (*registered)["data"];
  // Both members come from the reply and are checked before use: the identifier goes into the
  // completion request, and the address receives the file.
  auto asset_id = text_member(data, "assetId");
  auto upload_url = text_member(data, "uploadUrl");
  if (!asset_id || !base::valid_item_id(*asset_id) || !upload_url || upload_url->size() < 8 ||
      !upload_url->starts_with("https://"))
    return std::unexpected("server_error");

  // The bytes are moved away here, so they are gone after this call, and a failed PUT is not tried
  // again.
  if (!put_to_storage(*upload_url, request.content_type, std::move(*bytes), storage_timeout))
    return std::unexpected("upload_failed");

  auto completed = scene_reply(account::gateway_request("POST", ctx.api_url("/uploads/complete"),
                                                        json{{"assetId", *asset_id}}, std::nullopt, ctx));
  if (!completed || !(*completed)["ok"].get<bool>()) return completed;
  return json{{"ok", true}, {"data", {{"assetId", *asset_id}}}};
}

// One bad identifier refuses the whole list. Each is checked before it joins the query string,
// where it is placed without escaping; duplicates are kept.
SceneResult scene_uploads(const std::vector<std::string>& ids, const Ctx& ctx) {
  if (ids.empty() || ids.size() > kMaxIds) return std::unexpected("invalid_request");
  std::string joined;
  for (const auto& id : ids) {
    if (!base::valid_item_id(id)) return std::unexpected("invalid_request");
    // The comma goes in before each identifier but the first, so two identifiers a and b give
    // "a,b".
    if (!joined.empty()) joined += ',';
    joined += id;
  }
  return scene_reply(account::gateway_request("GET", ctx.api_url("/uploads?ids=" + joined), std::nullopt, std::nullopt, ctx));
}

}  // namespace zentoria::scenes
