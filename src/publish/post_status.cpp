/*
 * Follows an opened post by asking the service for it repeatedly. poll_post_status sleeps, reads
 * through fetch_post and copies the answer into the caller's record, which is where the caller
 * finds the outcome.
 */
#include "publish/post_status.h"

namespace zentoria::publish {

using nlohmann::json;

std::expected<json, std::string> fetch_post(std::string_view post_id, const account::GatewayContext& ctx) {
  if (!valid_publication_id(post_id)) return std::unexpected("publication inconnue");
  auto answer = publication_call("GET", "/posts?ids=" + std::string(post_id), std::nullopt, ctx);
  if (!answer) return std::unexpected(answer.error());
  // The list may come bare or under "posts"; any other shape leaves it empty and ends in
  // "publication introuvable".
  json posts = json::array();
  if (answer->is_array()) posts = *answer;
  else if (answer->is_object() && answer->contains("posts") && (*answer)["posts"].is_array()) posts = (*answer)["posts"];
  for (const auto& post : posts)
    if (post.is_object() && text_member(post, "id") == post_id) return post;
  return std::unexpected("publication introuvable");
}

void poll_post_status(PublishProgress& record, const PublishServices& services) {
  const auto limit = services.now() + kPollLimit;
  // The limit is tested before the pause: with instant readings, 300 s at 4 s gives 75 of them,
  // the last at 300 s.
  while (services.now() < limit) {
    services.sleep(kPollPause);
    auto post = fetch_post(record.postId, services.gateway);
    if (!post) continue;
    std::string state = text_member(*post, "status").value_or("processing");
    record.url = text_member(*post, "url");
    record.error = text_member(*post, "error");
    if (state != record.state) {
      record.state = state;
      emit_publish_progress(record, services);
    }
    if (state == "published" || state == "failed" || state == "sent") return;
  }
}

}  // namespace zentoria::publish
