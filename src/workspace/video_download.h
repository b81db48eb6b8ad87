#pragma once

#include "core/command.h"
#include "shell/responder.h"
#include "workspace/workspace_client.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zentoria::workspace {

// espace_url(path), then "?type=" and the kind when it is exactly "pub" or "clip".
std::string video_path(std::string_view path, const std::optional<std::string>& kind,
                       const account::GatewayContext& ctx = account::GatewayContext::current());

// The wait before asking again for a file still rendering, from the `retryAfter` value (null
// or absent: nullptr): a whole n >= 0 gives 5 s up to 5, n up to 29, 30 s beyond; anything
// else 15 s.
std::chrono::seconds render_retry_wait(const nlohmann::json* retry_after);

// The `retryAfter` of a 409 body: /error/retryAfter when present, else the top-level member.
const nlohmann::json* retry_after_of(const std::optional<nlohmann::json>& body);

// The destination with its extension replaced by "part" ("Clip.mp4" gives "Clip.part").
std::filesystem::path part_path(const std::filesystem::path& destination);

// What a save reaches outside; `current()` is the program's. Tests move the clock on instead
// of sleeping.
struct SaveServices {
  account::GatewayContext gateway = account::GatewayContext::current();
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::seconds)> sleep;
  std::chrono::seconds render_window{180};
  std::chrono::milliseconds download_timeout{600000};

  static SaveServices current();
};

// The blocking part of a save, once the destination is chosen: the signed address (asked again
// while the file renders, within the window), then the download into an exclusively created
// sibling renamed over `destination` when complete. Answers the destination or an error code.
std::expected<std::filesystem::path, std::string> save_site_video(const std::filesystem::path& destination,
                                                                  std::string_view output_id,
                                                                  const std::optional<std::string>& kind,
                                                                  const SaveServices& services);

// The body of workspace_video_save (main thread): the save dialog, then save_site_video on a
// worker. A cancelled dialog answers null and sends nothing.
void workspace_video_save(const core::Args& args, shell::ResponderPtr responder, SaveServices services);

// DELETE of a site video; "not_found" for a bad identifier, before any request. Blocking.
EspaceResult workspace_video_delete(std::string_view output_id, const std::optional<std::string>& kind,
                                    const account::GatewayContext& ctx = account::GatewayContext::current());

}  // namespace zentoria::workspace
