#pragma once

#include "account/gateway.h"
#include "net/http_client.h"
#include "workspace/publishable_clip.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentoria::workspace {

// One finished clip to send, built at the start of a pass.
struct CloudCandidate {
  std::string local_id;  // "<project>:<index>", the key of cloud.json `sent`
  std::string project_id;
  std::optional<std::string> job_title;
  std::optional<std::string> title;
  std::optional<std::string> caption;
  nlohmann::json hashtags = nlohmann::json::array();
  std::uint64_t mtime = 0;
  std::uint32_t index = 0;
};

// Control characters other than the line feed removed, then the first 2,200 characters.
std::string clean_cloud_text(std::string_view text);

// The library's finished clips modified at or after `since` and not already sent with the same
// modification time, in library order.
std::vector<CloudCandidate> cloud_candidates(const nlohmann::json& projects, const nlohmann::json& settings);

// The body of POST /clips; `site_project` adds `projectId`.
nlohmann::json cloud_clip_request(const CloudCandidate& candidate, const PublishableClip& clip,
                                  const std::optional<std::string>& site_project);

// `siteProject` of the project's job.json when it is a text of 1 to 64 bytes.
std::optional<std::string> site_project_of(const std::filesystem::path& data_dir, std::string_view project_id);

using PutFn = std::function<std::expected<net::HttpResponse, net::HttpError>(const net::HttpRequest&)>;

// What a pass uses of the world; `current` has the program's.
struct CloudContext {
  std::filesystem::path data_dir;
  account::GatewayContext gateway;
  std::function<std::uint64_t()> now;
  std::function<void(std::uint64_t seconds)> sleep;
  PutFn put;
  std::function<void(const nlohmann::json& message)> emit;
  // Called when a pass has taken its last candidate, before the worker decides whether it ends.
  std::function<void()> pass_done;
  // Runs the worker on a thread of its own.
  std::function<void(std::function<void()>)> spawn;

  static CloudContext current(const std::filesystem::path& data_dir);
};

// At most one pass at a time; starts during a pass are folded into one more pass.
class CloudUploader {
 public:
  bool sending() const { return m_running.load(); }
  // Switched off in memory: passes take no further candidate whatever cloud.json says, and the
  // server is never switched back on, until release().
  void hold() { m_held = true; }
  void release() { m_held = false; }
  // A new thread runs the passes, unless a pass is under way (it then runs once more).
  void start(CloudContext ctx);
  // The worker on the calling thread; false when it only asked the running one for another pass.
  bool run(const CloudContext& ctx);

 private:
  bool claim();
  enum class Outcome { sent, failed, stopped, offline };
  struct SendResult {
    Outcome outcome;
    std::string code;
  };
  // false when the pass was cut short (stopped or offline).
  bool pass(const CloudContext& ctx);
  SendResult send(const CloudContext& ctx, const nlohmann::json& projects, const CloudCandidate& candidate);
  enum class Upload { done, unreadable, failed };
  Upload upload(const CloudContext& ctx, const std::filesystem::path& file, const std::string& url);

  // cloud.json with the sent records that could not be saved yet; under the cloud lock.
  nlohmann::json settings_with_unsaved(const std::filesystem::path& data_dir);

  std::mutex m_mutex;
  bool m_again = false;
  std::atomic<bool> m_running{false};
  std::atomic<bool> m_held{false};
  // Sent records whose save failed (disk full): kept so that this process never sends them twice.
  nlohmann::json m_unsaved = nlohmann::json::object();
};

// The process's uploader.
CloudUploader& cloud_uploader();

}  // namespace zentoria::workspace
