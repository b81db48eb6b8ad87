#pragma once

#include "scenes/scene_client.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zentoria::scenes {

// The largest material the bridge hands over; its Base64 text is refused before decoding.
inline constexpr std::size_t kMaxMaterialBytes = 200u << 20;

struct MaterialRequest {
  std::string project_id;
  std::string filename;
  std::string content_type;
  std::string data;  // standard Base64
};

// One of the six media types, byte for byte.
bool accepted_material_type(std::string_view content_type);
// Without characters below U+0020 or from U+007F to U+009F, cut after 200 characters.
std::string clean_file_name(std::string_view name);

// Registers the file, sends it to the storage address, completes it: {"ok": true, "data": {"assetId"}}
// or a refusal of a gateway step; fails with "project_missing", "invalid_request", "offline",
// "server_error" or "upload_failed".
SceneResult scene_upload(const MaterialRequest& request, const Ctx& ctx = Ctx::current(),
                         std::chrono::milliseconds storage_timeout = std::chrono::seconds(600),
                         std::size_t max_bytes = kMaxMaterialBytes);
// The processing status of 1 to 50 assets.
SceneResult scene_uploads(const std::vector<std::string>& ids, const Ctx& ctx = Ctx::current());

}  // namespace zentoria::scenes
