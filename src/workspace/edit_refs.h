#pragma once

#include "workspace/workspace_client.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zentoria::workspace {

// Exactly "image/png", "image/jpeg" or "image/webp", byte for byte.
bool edit_content_type(std::string_view type);

// Standard Base64 with "=" padding, nothing else in the text and the unused bits zero; nullopt
// for anything else. The empty text decodes to no bytes.
std::optional<std::string> decode_base64_strict(std::string_view text);

// Declares the picture, puts its bytes at the https address handed out (a redirect counts as
// success and is not followed), declares it complete; answers {"id", "status"}. Code style.
// Blocking.
EspaceResult edit_reference_upload(std::string_view project_id, std::string_view content_type, std::string_view data,
                                   const account::GatewayContext& ctx = account::GatewayContext::current(),
                                   std::chrono::milliseconds upload_timeout = std::chrono::seconds(120));

// "invalid_request" for a bad identifier, before any request. Blocking.
EspaceResult edit_reference_get(std::string_view project_id, std::string_view ref_id,
                                const account::GatewayContext& ctx = account::GatewayContext::current());
EspaceResult edit_reference_delete(std::string_view project_id, std::string_view ref_id,
                                   const account::GatewayContext& ctx = account::GatewayContext::current());

}  // namespace zentoria::workspace
