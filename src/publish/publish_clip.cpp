/*
 * Publishes one clip to the chosen accounts, one post after another on the calling thread.
 * publish_clip checks the request and the clip, has the service open the posts in a single call,
 * then lets handle_post take each usable one through upload, report and polling. The record
 * handle_post fills is both emitted as progress and returned as that post's entry in the answer,
 * so a post that fails is recorded there and the next one still runs.
 */
#include "publish/publish_clip.h"

#include "clips/library.h"
#include "publish/post_status.h"
#include "publish/publish_request.h"
#include "publish/uploads.h"
#include "workspace/publishable_clip.h"

#include <cmath>

namespace zentoria::publish {

using nlohmann::json;

namespace {

// One post from the service's opening to its last state.
PublishProgress handle_post(const json& post, const std::string& project_id, std::uint32_t clip_index,
                            const std::string& account_id, const workspace::PublishableClip& clip,
                            const PublishServices& services) {
  PublishProgress r;
  r.projectId = project_id;
  r.clipIndex = clip_index;
  r.postId = text_member(post, "id").value_or("");
  r.platform = text_member(post, "platform").value_or("");
  r.accountId = account_id;
  r.state = text_member(post, "status").value_or("uploading");
  r.error = text_member(post, "error");
  r.tiktokPrivacy = text_member(post, "tiktokPrivacy");
  r.tiktokFallback = text_member(post, "tiktokFallback");

  // publish_clip has already checked the identifier, so it can be joined into the path as is.
  const std::string report_path = "/posts/" + r.postId + "/termine";
  bool has_upload = post.contains("upload") && !post["upload"].is_null();
  if (r.state != "failed" && has_upload) {
    r.state = "uploading";
    emit_publish_progress(r, services);
    auto uploaded = upload_to_platform(post, clip, r, services);
    if (!uploaded) {
      // The service still closes its side; what it says about that is not shown.
      (void)publication_call("POST", report_path, json{{"ok", false}, {"error", uploaded.error()}}, services.gateway);
      r.state = "failed";
      r.error = uploaded.error();
    } else {
      json report = {{"ok", true}};
      // The first * unwraps the expected, the second the optional: videoId is sent only when the
      // upload yielded one.
      if (*uploaded) report["videoId"] = **uploaded;
      auto reported = publication_call("POST", report_path, report, services.gateway);
      if (!reported) {
        r.state = "failed";
        r.error = reported.error();
      } else {
        // The post moves on to "processing" only once the service has accepted the report; a
        // refused report makes it "failed" even though the upload went through.
        r.ratio = 1;
        r.state = "processing";
        emit_publish_progress(r, services);
        // Polling that runs out of time leaves the last state read, so the record can come back
        // still "processing".
        poll_post_status(r, services);
      }
    }
  } else {
    // Reached when the service answered "failed" or gave no upload; an error text it sent is kept.
    r.state = "failed";
    if (!r.error) r.error = "la plateforme n'a pas ouvert l'envoi";
  }
  // Also carries a url or error that polling stored without a change of state.
  emit_publish_progress(r, services);
  return r;
}

}  // namespace

std::expected<json, std::string> publish_clip(const json& request, const std::filesystem::path& data_dir,
                                              const PublishServices& services) {
  RequestReader read(request, "publish_clip");
  auto project_id = read.text("projectId", true);
  if (!project_id) return std::unexpected(project_id.error());
  auto clip_index = read.index32("clipIndex", true);
  if (!clip_index) return std::unexpected(clip_index.error());
  auto options = read.post_options();
  if (!options) return std::unexpected(options.error());

  json projects = clips::load_library_projects(data_dir);
  auto clip = workspace::publishable_clip(projects, data_dir, **project_id, **clip_index);
  if (!clip) return std::unexpected(clip.error());
  if (options->account_ids.empty()) return std::unexpected("choisissez au moins un compte");
  if (auto checked = check_privacy_and_tiktok(*options); !checked) return std::unexpected(checked.error());

  // The checks are all behind this point, so a request they refuse has opened nothing at the
  // service.
  json body = json::object();
  add_post_options(body, *options);
  body["size"] = clip->size;
  body["durationSec"] = std::isfinite(clip->duration_sec) ? json(clip->duration_sec) : json(nullptr);
  auto opened = publication_call("POST", "/posts", body, services.gateway);
  if (!opened) return std::unexpected(opened.error());
  if (!opened->is_object() || !opened->contains("posts") || !(*opened)["posts"].is_array())
    return std::unexpected("le serveur n'a pas ouvert les envois");

  json records = json::array();
  const json& posts = (*opened)["posts"];
  for (std::size_t i = 0; i < posts.size(); ++i) {
    const json& post = posts[i];
    if (!post.is_object()) continue;
    // An identifier that cannot go into a path is dropped before anything is sent for it.
    if (!valid_publication_id(text_member(post, "id").value_or(""))) continue;
    // Accounts are matched by position in the service's list, and skipped posts still count: if
    // posts[1] is dropped, posts[2] keeps account_ids[2]. A post beyond the list gets an empty
    // account.
    std::string account = i < options->account_ids.size() ? options->account_ids[i] : "";
    auto record = handle_post(post, **project_id, **clip_index, account, *clip, services);
    // Going through text turns the ordered_json into the plain json used for the answer.
    records.push_back(json::parse(progress_json(record).dump()));
  }
  return json{{"posts", records}};
}

}  // namespace zentoria::publish
