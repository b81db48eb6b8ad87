/*
 * Sends reference pictures for a project to the workspace service, and reads or deletes them. An
 * upload takes three requests in a fixed order: declaring type and size yields an identifier and
 * an address, the bytes go to that address, and a last request marks the picture complete.
 * Identifiers, type and Base64 are checked before the first request, so bad input causes no
 * traffic.
 */
#include "workspace/edit_refs.h"

#include "base/ids.h"

#include <sodium.h>

namespace zentoria::workspace {

using nlohmann::json;

namespace {

std::string references_url(std::string_view project_id, const account::GatewayContext& ctx) {
  return espace_url("/projets/" + std::string(project_id) + "/references", ctx);
}

EspaceResult reference_request(std::string_view method, std::string_view project_id, std::string_view ref_id,
                               const account::GatewayContext& ctx) {
  // Both identifiers become segments of the URL path, so they are checked before it is built.
  if (!base::valid_item_id(project_id) || !base::valid_item_id(ref_id))
    return std::unexpected(std::string("invalid_request"));
  return espace_request(method, references_url(project_id, ctx) + "/" + std::string(ref_id), std::nullopt, ctx);
}

}  // namespace

bool edit_content_type(std::string_view type) {
  return type == "image/png" || type == "image/jpeg" || type == "image/webp";
}

std::optional<std::string> decode_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // Room for the longest result, three bytes for every four characters; padding makes the real one
  // shorter. "TQ==" reserves 3 bytes, decodes to 1, and the resize below drops the rest.
  std::string bytes(text.size() / 4 * 3, '\0');
  std::size_t length = 0;
  // No characters to ignore and no end pointer: the whole text must be Base64, and libsodium
  // also refuses missing padding and non-zero unused bits.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                        nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

EspaceResult edit_reference_upload(std::string_view project_id, std::string_view content_type, std::string_view data,
                                   const account::GatewayContext& ctx, std::chrono::milliseconds upload_timeout) {
  // A bad project gives "project_missing" here, whereas reading and deleting answer
  // "invalid_request".
  if (!base::valid_item_id(project_id)) return std::unexpected(std::string("project_missing"));
  if (!edit_content_type(content_type)) return std::unexpected(std::string("invalid_request"));
  auto bytes = decode_base64_strict(data);
  if (!bytes) return std::unexpected(std::string("invalid_request"));

  const std::string route = references_url(project_id, ctx);
  // Declares the size of the decoded bytes, not of the text: 8 characters without padding are
  // declared as 6.
  auto declared = espace_request("POST", route, json{{"contentType", content_type}, {"size", bytes->size()}}, ctx);
  if (!declared) return declared;
  const json& d = *declared;
  if (!d.is_object() || !d.contains("id") || !d["id"].is_string() || !d.contains("uploadUrl") ||
      !d["uploadUrl"].is_string())
    return std::unexpected(std::string("server_error"));
  const std::string id = d["id"].get<std::string>();
  const std::string upload_url = d["uploadUrl"].get<std::string>();
  // The bytes only ever go over TLS, whatever address the answer names.
  if (!base::valid_item_id(id) || !upload_url.starts_with("https://")) return std::unexpected(std::string("server_error"));

  net::HttpRequest put;
  put.method = "PUT";
  put.url = upload_url;
  put.headers = {{"Content-Type", std::string(content_type)}};
  // The bytes are moved, not copied, so `bytes` must not be read after this; its size was needed
  // earlier, for the declaration.
  put.body = std::move(*bytes);
  put.timeout = upload_timeout;
  put.follow_redirects = false;
  auto stored = plain_request(std::move(put), ctx);
  // A failure here returns before the completion request, so the service is not told that a
  // picture is complete when its bytes were not accepted.
  if (!stored || stored->status >= 400) return std::unexpected(std::string("upload_failed"));

  auto completed = espace_request("POST", route + "/" + id + "/complete", json::object(), ctx);
  if (!completed) return completed;
  // A missing status becomes null, so the answer keeps both keys.
  json status = completed->is_object() && completed->contains("status") ? (*completed)["status"] : json(nullptr);
  return json{{"id", id}, {"status", std::move(status)}};
}

EspaceResult edit_reference_get(std::string_view project_id, std::string_view ref_id,
                                const account::GatewayContext& ctx) {
  return reference_request("GET", project_id, ref_id, ctx);
}

EspaceResult edit_reference_delete(std::string_view project_id, std::string_view ref_id,
                                   const account::GatewayContext& ctx) {
  return reference_request("DELETE", project_id, ref_id, ctx);
}

}  // namespace zentoria::workspace
