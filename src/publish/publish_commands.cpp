/*
 * Binds command names to the publishing functions. Bodies that return a value hand their result
 * straight back, while publish_clip and open_post receive a responder and can answer through it
 * after the body has returned. The gateway context, the services and the data folder are looked up
 * when a command runs, not when it is registered.
 */
#include "publish/publish_commands.h"

#include "base/worker_pool.h"
#include "core/app_state.h"
#include "publish/account_data.h"
#include "publish/post_status.h"
#include "publish/publish_clip.h"
#include "publish/site_video.h"

#include <thread>

namespace zentoria::publish {

using nlohmann::json;

namespace {

// Without an application state the path is empty, and publish_clip then receives that empty path
// as its data folder.
std::filesystem::path data_dir() {
  auto state = core::state();
  return state ? state->paths.data_dir : std::filesystem::path();
}

account::GatewayContext gateway() { return PublishServices::current().gateway; }

}  // namespace

void add_publish_commands(core::CommandBodies& bodies) {
  // One call can last many minutes (uploads, back-off pauses, follow-ups): it gets a thread of its
  // own rather than a worker of the shared pool.
  bodies["publish_clip"] = core::ReplyBody([](const core::Args& args, shell::ResponderPtr responder) {
    // The thread is detached and can outlive this call, so it owns its request, folder and
    // responder instead of referring to args. The folder is read here, before the thread starts;
    // the services are read on the new thread.
    std::thread([request = args.value("request"), dir = data_dir(), responder = std::move(responder)] {
      base::run_caught("publication",
                       [&] { core::respond_value(responder, publish_clip(request, dir, PublishServices::current())); });
    }).detach();
  });

  bodies["publish_status"] = core::ValueBody(
      [](const core::Args& args) -> core::Result { return fetch_post(args.text("postId"), gateway()); });

  // The request goes through as raw JSON: publish_site_video checks its members and words the
  // argument errors itself.
  bodies["publish_site_video"] = core::ValueBody(
      [](const core::Args& args) -> core::Result { return publish_site_video(args.value("request"), gateway()); });

  bodies["publish_accounts"] =
      core::ValueBody([](const core::Args&) -> core::Result { return publish_accounts(gateway()); });

  bodies["publish_account_posts"] = core::ValueBody(
      [](const core::Args& args) -> core::Result { return publish_account_posts(args.text("accountId"), gateway()); });

  bodies["tiktok_stats"] = core::ValueBody([](const core::Args& args) -> core::Result {
    return tiktok_stats(args.text("accountId"), args.boolean("refresh"), gateway());
  });

  bodies["tiktok_creator"] = core::ValueBody(
      [](const core::Args& args) -> core::Result { return tiktok_creator(args.text("accountId"), gateway()); });

  bodies["tiktok_videos"] = core::ValueBody([](const core::Args& args) -> core::Result {
    return tiktok_videos(args.text("accountId"), args.opt_index("cursor"), gateway());
  });

  bodies["publish_mark"] = core::ValueBody([](const core::Args& args) -> core::Result {
    return publish_mark(args.text("accountId"), args.opt_text("at"), args.opt_text("projectId"), gateway());
  });

  // The address is checked inside the dispatch; the launchers may take seconds, so they run on
  // a worker.
  bodies["open_post"] = core::ReplyBody([](const core::Args& args, shell::ResponderPtr responder) {
    std::string url = args.text("url");
    // The rejection returns before any work is queued, so a refused address never reaches
    // open_post.
    if (!post_url_allowed(url)) {
      responder->reject("adresse refusée");
      return;
    }
    base::run_blocking([url = std::move(url), responder = std::move(responder)] {
      core::respond_value(responder, open_post(url));
    });
  });
}

}  // namespace zentoria::publish
