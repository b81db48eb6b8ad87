/*
 * Checks a request to publish a workspace video and sends it to the service as one POST. Type
 * errors come first, then identifiers, then visibility and TikTok mode, so nothing is sent until
 * each of these has passed.
 */
#include "publish/site_video.h"

#include "publish/publication.h"
#include "publish/publish_request.h"

namespace zentoria::publish {

using nlohmann::json;

std::expected<json, std::string> publish_site_video(const json& request, const account::GatewayContext& ctx) {
  // The reader keeps a reference to the request, which must outlive it.
  RequestReader read(request, "publish_site_video");
  auto video_id = read.text("videoId", true);
  if (!video_id) return std::unexpected(video_id.error());
  auto video_type = read.text("videoType", false);
  if (!video_type) return std::unexpected(video_type.error());
  auto scheduled_at = read.text("scheduledAt", false);
  if (!scheduled_at) return std::unexpected(scheduled_at.error());
  auto tz = read.text("tz", false);
  if (!tz) return std::unexpected(tz.error());
  auto options = read.post_options();
  if (!options) return std::unexpected(options.error());

  // The double dereference holds because videoId was read as required. A bad video identifier, an
  // empty account list and a single bad account identifier all end in the same message.
  bool ids_ok = valid_publication_id(**video_id) && !options->account_ids.empty();
  for (const auto& id : options->account_ids) ids_ok = ids_ok && valid_publication_id(id);
  if (!ids_ok) return std::unexpected("choisissez au moins un compte");
  if (auto checked = check_privacy_and_tiktok(*options); !checked) return std::unexpected(checked.error());

  json body = {{"videoId", **video_id}};
  add_post_options(body, *options);
  // Out-of-bounds optional members are left out, not refused.
  if (*video_type && (**video_type == "pub" || **video_type == "clip")) body["videoType"] = **video_type;
  // The limits count bytes: a value of 40 bytes is sent, one of 41 is left out.
  if (*scheduled_at && !(*scheduled_at)->empty() && (*scheduled_at)->size() <= 40) body["scheduledAt"] = **scheduled_at;
  if (*tz && !(*tz)->empty() && (*tz)->size() <= 64) body["tz"] = **tz;
  return publication_call("POST", "/posts", body, ctx);
}

}  // namespace zentoria::publish
