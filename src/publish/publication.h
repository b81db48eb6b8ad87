#pragma once

#include "account/gateway.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentoria::publish {

using nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// What the publishing work reaches outside itself. `current()` is the program's: the built-in
// service, the main view's event, real sleeps and the monotonic clock.
struct PublishServices {
  account::GatewayContext gateway;
  std::function<void(const ordered_json& payload)> emit;  // one `publish:progress` event
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::steady_clock::time_point()> now;

  static PublishServices current();
};

// Tests of the commands put their own services in place; nullopt restores the program's.
void override_publish_services(std::optional<PublishServices> services);

// The gateway call to /api/desktop/v1/publication + `path`: the answer's `data`, or the French
// sentence of its failure. Blocking, on the caller's worker thread.
std::expected<json, std::string> publication_call(std::string_view method, std::string_view path,
                                                  const std::optional<json>& body,
                                                  const account::GatewayContext& ctx);

// A member of a service object that is a text; anything else counts as absent.
std::optional<std::string> text_member(const json& object, const char* key);

// 1 to 64 bytes, each an ASCII letter, digit, `_` or `-`: safe in a path or a query as is.
bool valid_publication_id(std::string_view id);

json json_string_list(const std::vector<std::string>& texts);

// The first `max_chars` code points of a UTF-8 text (the whole text when shorter).
std::string first_code_points(std::string_view text, std::size_t max_chars);

struct PublishProgress {
  std::string projectId;
  std::uint32_t clipIndex = 0;
  std::string postId;
  std::string platform;
  std::string accountId;
  std::string state;
  double ratio = 0;
  std::optional<std::string> url;
  std::optional<std::string> error;
  std::optional<std::string> tiktokPrivacy;
  std::optional<std::string> tiktokFallback;
};

// Every key always present, in field order; absent fields and a ratio that is not finite as null.
ordered_json progress_json(const PublishProgress& record);
PublishProgress progress_snapshot(const PublishProgress& record);
// Sends the record as it stands now; nothing waits for the page.
void emit_publish_progress(const PublishProgress& record, const PublishServices& services);

}  // namespace zentoria::publish
