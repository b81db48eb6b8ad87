/*
 * Sends finished clips to the gateway, one pass at a time. A pass takes a snapshot of the library
 * and settings, lists the clips due, then announces each one, puts its file at the address handed
 * out, declares it complete and records it in cloud.json. Two locks split the state: m_mutex
 * covers the choice between starting, repeating and ending, while the cloud lock covers cloud.json
 * and m_unsaved. The in-memory hold and the saved switch are read again between clips, so
 * switching off takes effect after the clip under way.
 */
#include "workspace/cloud_uploader.h"

#include "base/clock.h"
#include "base/json_file.h"
#include "base/text.h"
#include "base/worker_pool.h"
#include "clips/library.h"
#include "shell/application.h"
#include "workspace/cloud_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace zentoria::workspace {

using nlohmann::json;

namespace {

constexpr std::size_t kMaxCloudText = 2200;
constexpr int kUploadAttempts = 4;

bool non_negative_integer(const json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

bool is_on(const json& settings) {
  return settings.is_object() && settings.contains("enabled") && settings["enabled"].is_boolean() &&
         settings["enabled"].get<bool>();
}

// Whole seconds, the unit of `since` and of the sent records. A missing file and a date before
// 1970 both give nullopt, as a negative time would turn into a huge unsigned one.
std::optional<std::uint64_t> modified_secs(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtime < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_mtime);
}

std::optional<std::string> optional_text(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The one server code that ends the whole pass; other refusals fail only their own clip.
bool stop_code(const std::string& code) { return code == "cloud_off"; }

}  // namespace

std::string clean_cloud_text(std::string_view text) { return base::without_controls(text, kMaxCloudText, true); }

std::vector<CloudCandidate> cloud_candidates(const json& projects, const json& settings) {
  std::vector<CloudCandidate> out;
  if (!projects.is_array() || !settings.is_object()) return out;
  // Without a usable start time the limit is the largest value, so practically no file is recent
  // enough and nothing is sent.
  std::uint64_t since = std::numeric_limits<std::uint64_t>::max();
  if (settings.contains("since") && non_negative_integer(settings["since"])) since = settings["since"].get<std::uint64_t>();
  json sent = settings.contains("sent") && settings["sent"].is_object() ? settings["sent"] : json::object();
  for (const auto& project : projects) {
    if (!project.is_object() || !project.contains("id") || !project["id"].is_string()) continue;
    const std::string id = project["id"].get<std::string>();
    std::optional<std::string> job_title;
    if (auto title = optional_text(project, "title")) {
      std::string trimmed(base::first_chars(base::trim(*title), 200));
      if (!trimmed.empty()) job_title = trimmed;
    }
    if (!project.contains("clips") || !project["clips"].is_array()) continue;
    for (const auto& clip : project["clips"]) {
      // A missing status becomes null, which differs from "done", so the clip is skipped without
      // an exception.
      if (!clip.is_object() || clip.value("status", json()) != "done") continue;
      if (!clip.contains("index") || !non_negative_integer(clip["index"])) continue;
      std::uint64_t index = clip["index"].get<std::uint64_t>();
      // The candidate holds 32 bits; a larger index would wrap round and name another clip.
      if (index > std::numeric_limits<std::uint32_t>::max()) continue;
      auto output = optional_text(clip, "output");
      if (!output) continue;
      auto mtime = modified_secs(*output);
      if (!mtime || *mtime < since) continue;
      std::string local_id = id + ":" + std::to_string(index);
      // The record counts only for the same modification time. With 1000 recorded, a file still at
      // 1000 is skipped, while one rendered again at 1050 is sent again. A record without a valid
      // mtime does not hold the clip back.
      if (auto it = sent.find(local_id); it != sent.end() && it->is_object() && it->contains("mtime") &&
                                         non_negative_integer((*it)["mtime"]) &&
                                         (*it)["mtime"].get<std::uint64_t>() == *mtime)
        continue;
      CloudCandidate c;
      c.local_id = local_id;
      c.project_id = id;
      c.job_title = job_title;
      if (auto t = optional_text(clip, "title")) c.title = clean_cloud_text(*t);
      if (auto t = optional_text(clip, "caption")) c.caption = clean_cloud_text(*t);
      if (clip.contains("hashtags") && clip["hashtags"].is_array()) c.hashtags = clip["hashtags"];
      c.mtime = *mtime;
      c.index = static_cast<std::uint32_t>(index);
      out.push_back(std::move(c));
    }
  }
  return out;
}

json cloud_clip_request(const CloudCandidate& c, const PublishableClip& clip,
                        const std::optional<std::string>& site_project) {
  std::string job_title = c.job_title.value_or("Zentoria");
  std::string title = c.title ? std::string(base::first_chars(base::trim(*c.title), 200)) : std::string();
  // A title that is missing or only spaces is built from the job title and the index: "Demo" and 3
  // give "Demo #3".
  if (title.empty()) title = job_title + " #" + std::to_string(c.index);
  json tags = json::array();
  for (const auto& tag : c.hashtags) {
    // Counts the tags kept, not those read, so blank or non-text entries do not use up the 30
    // places.
    if (tags.size() == 30) break;
    if (!tag.is_string()) continue;
    std::string t(base::first_chars(base::trim(tag.get_ref<const std::string&>()), 100));
    if (!t.empty()) tags.push_back(t);
  }
  // Rounded to a tenth of a second and never below 0.1: 12.34 gives 12.3, while 0.02 rounds to 0
  // and is raised to 0.1.
  double duration = std::max(0.1, std::round(clip.duration_sec * 10.0) / 10.0);
  json body = {{"jobId", c.project_id},
               {"clipId", std::to_string(c.index)},
               {"jobTitle", job_title},
               {"title", title},
               {"contentType", "video/mp4"},
               {"size", clip.size},
               {"durationSec", duration},
               {"aspect", "9:16"},
               {"caption", c.caption.value_or("")},
               {"hashtags", tags}};
  if (site_project) body["projectId"] = *site_project;
  return body;
}

std::optional<std::string> site_project_of(const std::filesystem::path& data_dir, std::string_view project_id) {
  // The identifier names a folder: one that could lead elsewhere is not read.
  if (!clips::library_id_ok(project_id)) return std::nullopt;
  auto job = base::read_json_file(clips::projects_dir(data_dir) / std::string(project_id) / "job.json");
  if (!job || !job->is_object()) return std::nullopt;
  auto site = optional_text(*job, "siteProject");
  if (!site || site->empty() || site->size() > 64) return std::nullopt;
  return site;
}

CloudContext CloudContext::current(const std::filesystem::path& data_dir) {
  CloudContext ctx;
  ctx.data_dir = data_dir;
  ctx.gateway = account::GatewayContext::current();
  ctx.now = [] { return base::now_secs(); };
  ctx.sleep = [](std::uint64_t s) { std::this_thread::sleep_for(std::chrono::seconds(s)); };
  ctx.put = [](const net::HttpRequest& r) { return net::http_request(r); };
  ctx.emit = [](const json& message) { shell::emit("cloud:message", message); };
  ctx.spawn = [](std::function<void()> fn) {
    std::thread([fn = std::move(fn)] { base::run_caught("envoi cloud", fn); }).detach();
  };
  return ctx;
}

// Testing and setting happen under one lock, so of two simultaneous starts one becomes the worker
// and the other leaves a request for another pass.
bool CloudUploader::claim() {
  std::lock_guard lock(m_mutex);
  if (m_running.load()) {
    m_again = true;
    return false;
  }
  m_running = true;
  return true;
}

void CloudUploader::start(CloudContext ctx) {
  // Copied out first, because ctx, which owns the function, is moved into the closure handed to
  // it. The closure keeps its own context but a bare `this`, so the uploader must outlive the
  // worker.
  auto spawn = ctx.spawn;
  spawn([this, ctx = std::move(ctx)] { run(ctx); });
}

bool CloudUploader::run(const CloudContext& ctx) {
  if (!claim()) return false;
  while (true) {
    bool whole = pass(ctx);
    if (ctx.pass_done) ctx.pass_done();
    // The decision to end and the end itself happen under the lock that starts take, so a start
    // arriving now is never lost between them.
    std::lock_guard lock(m_mutex);
    // A pass cut short ends the worker even if another was asked for, so being offline cannot make
    // it loop; a later start tries again.
    if (whole && m_again) continue;
    m_again = false;
    m_running = false;
    break;
  }
  // Sent after m_running is lowered, so the state shows sending as false unless another start has
  // already taken over.
  ctx.emit({{"type", "idle"}, {"state", read_cloud_status(ctx.data_dir, sending())}});
  return true;
}

// Lays the records held in memory over those of the file, the memory winning for the same clip. It
// serves both to choose candidates and to build what is saved.
json CloudUploader::settings_with_unsaved(const std::filesystem::path& data_dir) {
  json settings = load_cloud_state(data_dir);
  if (m_unsaved.empty()) return settings;
  if (!settings.contains("sent") || !settings["sent"].is_object()) settings["sent"] = json::object();
  for (const auto& [id, record] : m_unsaved.items()) settings["sent"][id] = record;
  return settings;
}

bool CloudUploader::pass(const CloudContext& ctx) {
  {
    std::lock_guard lock(m_mutex);
    // Cleared before the library and settings are read: requests made until now are covered by
    // this reading, and a later one sets the flag again and earns another pass.
    m_again = false;
  }
  json projects = clips::load_library_projects(ctx.data_dir);
  json settings;
  {
    std::lock_guard lock(cloud_lock());
    settings = settings_with_unsaved(ctx.data_dir);
  }
  // Being off counts as a whole pass, so a start that arrives meanwhile, after a switch back on,
  // is still honoured.
  if (m_held || !is_on(settings)) return true;
  for (const auto& candidate : cloud_candidates(projects, settings)) {
    json clip = {{"localId", candidate.local_id}, {"projectId", candidate.project_id}, {"clipIndex", candidate.index}};
    SendResult r = send(ctx, projects, candidate);
    if (r.outcome == Outcome::stopped || r.outcome == Outcome::offline) {
      ctx.emit({{"type", "stopped"}, {"code", r.outcome == Outcome::offline ? "offline" : r.code}});
      return false;
    }
    if (r.outcome == Outcome::failed) ctx.emit({{"type", "failed"}, {"clip", clip}, {"code", r.code}});
    if (m_held) break;
    std::lock_guard lock(cloud_lock());
    // Read from disk again for each clip, as the snapshot would miss a switch off saved during the
    // upload.
    if (!is_on(load_cloud_state(ctx.data_dir))) break;
  }
  return true;
}

CloudUploader::Upload CloudUploader::upload(const CloudContext& ctx, const std::filesystem::path& file,
                                            const std::string& url) {
  // Streamed from the file (reopened on each attempt), never held in memory whole.
  if (::access(file.c_str(), R_OK) != 0) return Upload::unreadable;
  net::HttpRequest put;
  put.method = "PUT";
  put.url = url;
  put.headers = {{"Content-Type", "video/mp4"}};
  put.body_file = net::HttpRequest::FileSlice{file};
  put.timeout = std::chrono::seconds(600);
  // A redirect would carry the clip elsewhere; only a 2xx of this address counts as stored.
  put.follow_redirects = false;
  for (int attempt = 1; attempt <= kUploadAttempts; ++attempt) {
    auto answer = ctx.put(put);
    if (answer && answer->status >= 200 && answer->status < 300) return Upload::done;
    // No answer, 429 and 5xx may pass with time. Another status, such as 403, gives up at once,
    // since the same request would be repeated unchanged.
    bool retry = !answer || answer->status == 429 || answer->status >= 500;
    if (!retry) return Upload::failed;
    // The wait doubles: 2 seconds after the first attempt, 4 after the second, 8 after the third.
    ctx.sleep(std::uint64_t{1} << attempt);
  }
  return Upload::failed;
}

CloudUploader::SendResult CloudUploader::send(const CloudContext& ctx, const json& projects, const CloudCandidate& c) {
  json clip = {{"localId", c.local_id}, {"projectId", c.project_id}, {"clipIndex", c.index}};
  ctx.emit({{"type", "sending"}, {"clip", clip}});
  // Looks the clip up in the snapshot of the pass but checks the file as it is on disk now, so one
  // deleted since the list was built fails here, before anything is announced.
  auto publishable = publishable_clip(projects, ctx.data_dir, c.project_id, c.index);
  if (!publishable) return {Outcome::failed, "clip_missing"};
  auto refused = [](const std::string& code) {
    return SendResult{stop_code(code) ? Outcome::stopped : Outcome::failed, code};
  };
  const std::string base = ctx.gateway.base;
  // Each flag allows one repair for this clip: dropping the site project, switching the server on,
  // announcing again. Every return to the top uses one up, so there are at most four
  // announcements.
  bool with_site = true, switched_on = false, recreated = false;
  while (true) {
    std::optional<std::string> site = with_site ? site_project_of(ctx.data_dir, c.project_id) : std::nullopt;
    auto announced = account::gateway_request("POST", cloud_url(base, "/clips"), cloud_clip_request(c, *publishable, site),
                                              std::nullopt, ctx.gateway);
    if (!announced) {
      if (announced.error().is_transport()) return {Outcome::offline, "offline"};
      std::string code = cloud_error_code(announced.error().body);
      // Switching on while offline leaves the server off, which shows up here. The server is
      // switched on once and the clip announced again, but not while held, as that would undo the
      // user's switch off.
      if (code == "cloud_off" && !switched_on && !m_held) {
        switched_on = true;
        if (account::gateway_request("PUT", cloud_url(base, ""), json{{"enabled", true}}, std::nullopt, ctx.gateway))
          continue;
        return {Outcome::stopped, "cloud_off"};
      }
      // The project named in job.json is unknown to the server, so the clip is announced again
      // without projectId.
      if (code == "project_not_found" && with_site) {
        with_site = false;
        continue;
      }
      return refused(code);
    }
    const json& data = *announced;
    if (!data.is_object() || !data.contains("clipId") || !data["clipId"].is_string())
      return {Outcome::failed, "server_error"};
    std::string clip_id = data["clipId"].get<std::string>();
    json video_id = data.contains("videoId") ? data["videoId"] : json(nullptr);
    // A clip the server already has skips the upload and goes straight to being recorded, which is
    // how a lost record is restored without sending the file again.
    bool ready = data.contains("status") && data["status"] == "ready";
    if (!ready) {
      std::string upload_url = data.contains("uploadUrl") && data["uploadUrl"].is_string()
                                   ? data["uploadUrl"].get<std::string>()
                                   : std::string();
      // The address comes from the answer; the clip is put only at an https one.
      if (upload_url.size() < 8 || !upload_url.starts_with("https://")) return {Outcome::failed, "server_error"};
      // Declared inside the outer loop, so a new announcement gets its own second upload.
      bool upload_repeated = false;
      bool announce_again = false;
      while (true) {
        Upload sent = upload(ctx, publishable->path, upload_url);
        if (sent == Upload::unreadable) return {Outcome::failed, "clip_missing"};
        if (sent == Upload::failed) return {Outcome::failed, "upload_failed"};
        auto done = account::gateway_request("POST", cloud_url(base, "/clips/complete"), json{{"clipId", clip_id}},
                                             std::nullopt, ctx.gateway);
        if (done) {
          if (done->is_object() && done->contains("videoId") && !(*done)["videoId"].is_null())
            video_id = (*done)["videoId"];
          break;
        }
        if (done.error().is_transport()) return {Outcome::offline, "offline"};
        std::string code = cloud_error_code(done.error().body);
        // The announcement still stands but the file did not arrive: the same address is tried
        // once more.
        if (code == "upload_missing" && !upload_repeated) {
          upload_repeated = true;
          continue;
        }
        // The announcement itself is gone, so a new identifier and address are needed. The break
        // leaves only the inner loop; announce_again carries the decision to the outer one.
        if (code == "upload_not_found" && !recreated) {
          recreated = true;
          announce_again = true;
          break;
        }
        return refused(code);
      }
      if (announce_again) continue;
    }
    {
      std::lock_guard lock(cloud_lock());
      // Entered in memory before the save, so a failed save leaves the record there for later
      // passes to skip the clip and for the next successful save to write it.
      m_unsaved[c.local_id] = {{"clip", clip_id}, {"videoId", video_id}, {"mtime", c.mtime}, {"at", ctx.now()}};
      if (!save_cloud_state(ctx.data_dir, settings_with_unsaved(ctx.data_dir))) {
        // Sent but not recorded: nothing more goes out while the record cannot be kept.
        return {Outcome::stopped, "save_failed"};
      }
      // The saved file now holds these records, earlier unsaved ones included, so the memory copy
      // can go.
      m_unsaved = json::object();
    }
    ctx.emit({{"type", "sent"}, {"clip", clip}});
    return {Outcome::sent, {}};
  }
}

CloudUploader& cloud_uploader() {
  static CloudUploader* uploader = new CloudUploader;  // detached workers may outlive static teardown
  return *uploader;
}

}  // namespace zentoria::workspace
