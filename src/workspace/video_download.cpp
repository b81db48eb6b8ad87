/*
 * Saves a site video to a place the user picks, and deletes one on the server. A save runs in a
 * fixed order: the dialog's answer starts a worker, which obtains a signed address, writes the
 * download to a part file beside the destination, syncs and closes it, then renames it into place.
 * Until that rename, an existing destination keeps its old content. The steps share only the
 * SaveServices passed down, whose clock and sleep drive the wait for rendering.
 */
#include "workspace/video_download.h"

#include "base/ids.h"
#include "base/worker_pool.h"
#include "clips/export.h"
#include "clips/pickers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace zentoria::workspace {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string kExportFailed = "export_failed";

// One write may take only some of the bytes, so the view shrinks by n and the loop goes on: 10
// bytes with 4 taken leaves 6. An interrupted call is retried, and empty input succeeds at once.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

struct PartFile {
  fs::path path;
  int fd = -1;
};

// Created exclusively, never through a link: a file already holding that name (or the
// destination itself, for a destination ending in ".part") is left alone and the next free
// "name (n).part" is used instead.
std::optional<PartFile> create_part(const fs::path& destination) {
  const fs::path first = part_path(destination);
  const std::string name = first.filename().string();
  for (int n = 1; n <= 999; ++n) {
    fs::path candidate = n == 1 ? first : first.parent_path() / clips::numbered_name(name, n);
    // For a destination "a.part" the first candidate is the destination itself; creating it would
    // put unfinished bytes under the final name.
    if (candidate == destination) continue;
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) return PartFile{candidate, fd};
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// The signed address of the rendered file, asking again while the server renders it.
std::expected<std::string, std::string> signed_address(std::string_view output_id,
                                                       const std::optional<std::string>& kind,
                                                       const SaveServices& services) {
  const auto& ctx = services.gateway;
  const std::string route = video_path("/videos/" + std::string(output_id) + "/telechargement", kind, ctx);
  const auto start = services.now();
  for (;;) {
    auto answer = account::gateway_request("GET", route, std::nullopt, std::nullopt, ctx);
    if (answer) {
      const json& data = *answer;
      if (!data.is_object() || !data.contains("url") || !data["url"].is_string()) return std::unexpected(kExportFailed);
      std::string url = data["url"].get<std::string>();
      if (url.size() < 8 || !url.starts_with("https://")) return std::unexpected(kExportFailed);
      return url;
    }
    const auto& error = answer.error();
    if (error.is_transport()) return std::unexpected(std::string("offline"));
    std::string code = espace_error_code(error.body);
    if (error.status != 409 || code != "render_needed") return std::unexpected(code);
    // Measured before the sleep, so the last wait may run past the window: with 180 s, waits of 15
    // s and instant answers, the refusal at 180 s still sleeps and the one at 195 s is returned.
    if (services.now() - start > services.render_window) return std::unexpected(code);
    services.sleep(render_retry_wait(retry_after_of(error.body)));
  }
}

}  // namespace

std::string video_path(std::string_view path, const std::optional<std::string>& kind,
                       const account::GatewayContext& ctx) {
  std::string url = espace_url(path, ctx);
  // Only these two fixed words reach the query, so it needs no escaping. With another kind the
  // request still goes out, without a type.
  if (kind && (*kind == "pub" || *kind == "clip")) url += "?type=" + *kind;
  return url;
}

std::chrono::seconds render_retry_wait(const json* retry_after) {
  using std::chrono::seconds;
  if (!retry_after) return seconds(15);
  // Unsigned values come first because is_number_integer is true for them too: read as a signed
  // number, 2^63 would turn negative and give 15 s instead of 30 s. Both branches clamp before
  // narrowing to long.
  if (retry_after->is_number_unsigned()) {
    auto n = retry_after->get<std::uint64_t>();
    return seconds(n <= 5 ? 5 : n >= 30 ? 30 : static_cast<long>(n));
  }
  if (retry_after->is_number_integer()) {
    auto n = retry_after->get<std::int64_t>();
    if (n >= 0) return seconds(n <= 5 ? 5 : n >= 30 ? 30 : static_cast<long>(n));
  }
  return seconds(15);
}

// The result points into `body` and is valid only while that lives. A member under "error" wins
// even when its value is null, which render_retry_wait then turns into 15 s.
const json* retry_after_of(const std::optional<json>& body) {
  if (!body || !body->is_object()) return nullptr;
  auto error = body->find("error");
  if (error != body->end() && error->is_object()) {
    auto inner = error->find("retryAfter");
    if (inner != error->end()) return &*inner;
  }
  auto top = body->find("retryAfter");
  return top != body->end() ? &*top : nullptr;
}

fs::path part_path(const fs::path& destination) {
  fs::path part = destination;
  // Only the last extension goes: "a.tar.gz" gives "a.tar.part", and "Clip" gives "Clip.part". The
  // directory stays the same, which the final rename relies on, since it cannot cross filesystems.
  part.replace_extension("part");
  return part;
}

SaveServices SaveServices::current() {
  SaveServices s;
  s.sleep = [](std::chrono::seconds wait) { std::this_thread::sleep_for(wait); };
  return s;
}

std::expected<fs::path, std::string> save_site_video(const fs::path& destination, std::string_view output_id,
                                                     const std::optional<std::string>& kind,
                                                     const SaveServices& services) {
  if (!base::valid_item_id(output_id)) return std::unexpected(std::string("not_found"));
  auto url = signed_address(output_id, kind, services);
  if (!url) return std::unexpected(url.error());

  auto part = create_part(destination);
  if (!part) return std::unexpected(kExportFailed);
  auto discard = [&]() -> std::expected<fs::path, std::string> {
    if (part->fd >= 0) ::close(part->fd);
    ::unlink(part->path.c_str());
    return std::unexpected(kExportFailed);
  };

  bool write_failed = false;
  net::HttpRequest request;
  request.url = *url;
  request.timeout = services.download_timeout;
  request.on_body = [&](std::string_view bytes) {
    if (write_all(part->fd, bytes)) return true;
    write_failed = true;
    return false;
  };
  auto answer = plain_request(std::move(request), services.gateway);
  if (!answer || answer->status >= 400 || write_failed) return discard();
  // Syncing before the rename keeps a crash from leaving the final name on data that never reached
  // the disk.
  if (::fsync(part->fd) != 0) return discard();
  // The descriptor is given up before close is tried, so that discard, after a failed close, does
  // not close the same number again when another thread may already hold it.
  int fd = std::exchange(part->fd, -1);
  if (::close(fd) != 0) return discard();
  // The save dialog already asked before replacing a file of that name.
  if (::rename(part->path.c_str(), destination.c_str()) != 0) return std::unexpected(kExportFailed);
  return destination;
}

void workspace_video_save(const core::Args& args, shell::ResponderPtr responder, SaveServices services) {
  shell::SaveDialogOptions options{clips::export_file_name(args.opt_text("name")),
                                   clips::export_filter(args.opt_text("label"))};
  // What the later steps need is copied out of `args` here, so neither the callback nor the worker
  // refers back to it. Each path answers the responder once: null, an error code or the saved
  // path.
  auto chosen = [responder, services = std::move(services), id = args.text("outputId"),
                 kind = args.opt_text("kind")](std::optional<std::string> destination) {
    if (!destination) return responder->resolve(nullptr);
    base::run_blocking([responder, services, id, kind, destination = *destination] {
      auto saved = save_site_video(destination, id, kind, services);
      if (!saved) return responder->reject(saved.error());
      responder->resolve(clips::path_text(*saved));
    });
  };
  clips::picker_services().pick_save_path(options, std::move(chosen));
}

EspaceResult workspace_video_delete(std::string_view output_id, const std::optional<std::string>& kind,
                                    const account::GatewayContext& ctx) {
  if (!base::valid_item_id(output_id)) return std::unexpected(std::string("not_found"));
  return espace_request("DELETE", video_path("/videos/" + std::string(output_id), kind, ctx), std::nullopt, ctx);
}

}  // namespace zentoria::workspace
