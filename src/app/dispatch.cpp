/*
 * Takes a command call by name, checks its arguments against a fixed table and runs the body
 * installed under that name. The table says what may be called, with which arguments and on which
 * thread; the bodies come separately through install_command_bodies, and until that has run, valid
 * calls are answered "not_available". A call goes through lookup, argument check, body copy and
 * null filling before it runs, either on the calling thread or on a worker. The body starts only
 * once the library has settled, and a std::exception it throws becomes a rejection of its own
 * call.
 */
#include "app/dispatch.h"

#include "app/setup.h"
#include "base/text.h"
#include "base/worker_pool.h"
#include "shell/main_thread.h"

#include <cmath>
#include <memory>
#include <mutex>

namespace zentoria::app {

using nlohmann::json;

namespace {

using enum ArgType;
constexpr bool kOpt = true;

// The names here and those of the installed bodies must agree: a row without a body is answered
// "not_available", and a body without a row cannot be reached, as dispatch_command looks here
// first. The table is built once and never changed, so the pointers find_command gives out stay
// valid.
const std::vector<CommandSpec>& table() {
  static const std::vector<CommandSpec> kTable = {
      // Application core and interface shell
      {"app_info", Runs::sync, {}},
      // It waits for ffmpeg (up to its deadline): never on the window's thread.
      {"env_check", Runs::async, {}},
      {"renderer_alive", Runs::async, {}},
      {"tray_labels", Runs::sync, {{"open", text}, {"quit", text}}},
      {"app_quit", Runs::sync, {}},
      // Account and service gateway
      {"session_state", Runs::sync, {}},
      {"session_login", Runs::async, {}},
      {"session_login_cancel", Runs::sync, {}},
      {"session_refresh", Runs::async, {}},
      {"session_logout", Runs::sync, {}},
      {"open_site_browser", Runs::sync, {{"path", text}}},
      {"brief_start", Runs::async, {{"body", object}}},
      {"brief_answer", Runs::async, {{"id", text}, {"body", object}}},
      {"account_sounds", Runs::async, {}},
      // Clip production
      {"job_start", Runs::sync, {{"request", object}}},
      {"job_cancel", Runs::sync, {}},
      {"library_list", Runs::sync, {}},
      {"library_remove", Runs::sync, {{"id", text}}},
      {"library_remove_clip", Runs::sync, {{"id", text}, {"index", index}}},
      {"library_keep_clip", Runs::sync, {{"id", text}, {"index", index}}},
      {"projects_path", Runs::sync, {}},
      {"link_fetch", Runs::async, {{"url", text}}},
      {"video_download", Runs::async, {{"url", text}}},
      {"link_info", Runs::async, {{"url", text}}},
      {"file_preview", Runs::async, {{"path", text}}},
      {"quote_find", Runs::async, {{"projectId", text}, {"query", text}}},
      {"open_path", Runs::sync, {{"path", text}}},
      {"downloads_open", Runs::sync, {}},
      {"export_file", Runs::async, {{"from", text}, {"name", text, kOpt}, {"label", text, kOpt}}},
      {"pick_source", Runs::async, {{"label", text, kOpt}}},
      {"pick_sources", Runs::async, {{"label", text, kOpt}}},
      // Publishing
      {"publish_accounts", Runs::async, {}},
      {"publish_connect", Runs::async, {{"platform", text}, {"pages", object, kOpt}}},
      {"publish_connect_cancel", Runs::sync, {}},
      {"publish_clip", Runs::async, {{"request", object}}},
      {"publish_status", Runs::async, {{"postId", text}}},
      {"publish_site_video", Runs::async, {{"request", object}}},
      {"publish_account_posts", Runs::async, {{"accountId", text}}},
      {"open_post", Runs::sync, {{"url", text}}},
      {"publish_mark", Runs::async, {{"accountId", text}, {"at", text, kOpt}, {"projectId", text, kOpt}}},
      {"tiktok_stats", Runs::async, {{"accountId", text}, {"refresh", boolean}}},
      {"tiktok_creator", Runs::async, {{"accountId", text}}},
      {"tiktok_videos", Runs::async, {{"accountId", text}, {"cursor", index, kOpt}}},
      // Site workspace, site view and cloud sync
      {"workspace_get", Runs::async, {{"locale", text}, {"projectId", text, kOpt}}},
      {"workspace_videos", Runs::async, {{"locale", text}, {"projectId", text, kOpt}}},
      {"workspace_rename", Runs::async, {{"projectId", text}, {"name", text}}},
      {"workspace_automation", Runs::async, {{"id", text}, {"active", boolean}}},
      {"workspace_video_save",
       Runs::async,
       {{"outputId", text}, {"kind", text, kOpt}, {"name", text, kOpt}, {"label", text, kOpt}}},
      {"workspace_video_delete", Runs::async, {{"outputId", text}, {"kind", text, kOpt}}},
      {"edit_reference_upload", Runs::async, {{"projectId", text}, {"contentType", text}, {"data", text}}},
      {"edit_reference_get", Runs::async, {{"projectId", text}, {"refId", text}}},
      {"edit_reference_delete", Runs::async, {{"projectId", text}, {"refId", text}}},
      // Bounds and hole come as an object or as [x, y, width, height]: the body's parser decides.
      {"site_show", Runs::async, {{"path", text_or_null}, {"bounds", any}}},
      {"site_hide", Runs::sync, {}},
      {"site_bounds", Runs::sync, {{"bounds", any}}},
      {"site_clip", Runs::sync, {{"hole", any, kOpt}}},
      {"cloud_state", Runs::sync, {}},
      {"cloud_set", Runs::async, {{"enabled", boolean}}},
      {"cloud_sync", Runs::sync, {}},
      // AI scenes and characters
      {"scene_catalog", Runs::async, {{"lang", text}}},
      {"scene_quote", Runs::async, {{"plan", object}}},
      {"scene_draft", Runs::async, {{"input", object}}},
      {"scene_create", Runs::async, {{"plan", object}, {"requestId", text_or_null, kOpt}}},
      {"scene_get", Runs::async, {{"id", text}}},
      {"scene_cancel", Runs::async, {{"id", text}}},
      {"scene_uploads", Runs::async, {{"ids", text_array}}},
      {"scene_upload",
       Runs::async,
       {{"projectId", text}, {"filename", text}, {"contentType", text}, {"data", text}}},
      {"character_list", Runs::async, {{"projectId", text}}},
      {"character_create", Runs::async, {{"input", object}, {"requestId", text_or_null, kOpt}}},
      {"character_import", Runs::async, {{"input", object}, {"requestId", text_or_null, kOpt}}},
      {"character_get", Runs::async, {{"id", text}}},
      {"character_delete", Runs::async, {{"id", text}}},
      // Clip on live
      {"live_start", Runs::async, {}},
      {"live_send", Runs::async, {{"command", any}}},
      {"live_stop", Runs::sync, {}},
      {"live_report", Runs::sync, {{"code", text}, {"detail", text, kOpt}, {"step", text, kOpt}}},
      // Updater
      {"update_check", Runs::async, {}},
      {"update_install", Runs::async, {}},
      {"update_prefetch", Runs::async, {}},
      {"update_download", Runs::sync, {}},
      // Clip editor
      {"clip_edit_state", Runs::sync, {{"projectId", text}, {"clipIndex", index32}}},
      // Any value reaches the body, which refuses what is not an object as "edit_invalid".
      {"clip_draft_save", Runs::sync, {{"projectId", text}, {"clipIndex", index32}, {"draft", any}}},
      {"clip_preview_make", Runs::async, {{"projectId", text}, {"clipIndex", index32}}},
  };
  return kTable;
}

// Guards g_bodies for the swap and the lookup only; no body runs while it is held.
std::mutex g_bodies_mutex;
core::CommandBodies g_bodies;

const char* type_name(ArgType t) {
  switch (t) {
    case text: return "a string";
    case index: return "a whole number >= 0";
    case index32: return "a whole number from 0 to 4294967295";
    case number: return "a number";
    case boolean: return "a boolean";
    case object: return "an object";
    case array: return "an array";
    case text_array: return "an array of strings";
    case text_or_null: return "a string or null";
    case object_or_null: return "an object or null";
    case any: return "a value";
  }
  // Reached only by a value outside the enum.
  return "a value";
}


bool has_type(const json& v, ArgType t) {
  switch (t) {
    case text: return v.is_string();
    case index: return core::whole_number(v);
    // 4294967295 is 2^32 - 1, which a double holds exactly, so 4294967295 passes and 4294967296
    // does not. The whole-number test comes first and keeps a value that is not a number away from
    // the conversion.
    case index32: return core::whole_number(v) && v.get<double>() <= 4294967295.0;
    case number: return v.is_number();
    case boolean: return v.is_boolean();
    case object: return v.is_object();
    case array: return v.is_array();
    case text_array:
      // An empty array passes, as there is no element to refuse.
      if (!v.is_array()) return false;
      for (const auto& e : v)
        if (!e.is_string()) return false;
      return true;
    case text_or_null: return v.is_string() || v.is_null();
    case object_or_null: return v.is_object() || v.is_null();
    case any: return true;
  }
  return false;
}


}  // namespace

std::span<const CommandSpec> command_table() { return table(); }

const CommandSpec* find_command(std::string_view name) {
  for (const auto& c : table())
    if (c.name == name) return &c;
  return nullptr;
}

// Stops at the first key that fails, in table order, and names it in the message. Keys the table
// does not list are let through without an error.
std::expected<void, std::string> check_args(const CommandSpec& entry, const json& args) {
  auto fail = [&](std::string_view key, const std::string& why) {
    return std::unexpected("invalid args `" + std::string(key) + "` for command `" + std::string(entry.name) +
                           "`: " + why);
  };
  // A null stands for no arguments only where the table lists none: app_info takes null, job_start
  // refuses it. So `args` is an object whenever the loop below has a turn.
  if (!args.is_object() && !(args.is_null() && entry.args.empty()))
    return std::unexpected("invalid args for command `" + std::string(entry.name) + "`: expected an object");
  for (const auto& a : entry.args) {
    auto it = args.find(a.key);
    const bool nullable = a.type == text_or_null || a.type == object_or_null;
    // An absent nullable key is a null, as an absent optional key is nothing.
    if (it == args.end() && nullable) continue;
    // Null counts as absent except for nullable and `any` types. For export_file a null "name" is
    // passed over, as it is optional, while a null "from" is a missing key; for clip_draft_save a
    // null "draft" goes on to the body, but leaving "draft" out is refused.
    if (it == args.end() || (it->is_null() && !nullable && a.type != any)) {
      if (a.optional) continue;
      return fail(a.key, "command " + std::string(entry.name) + " missing required key " + std::string(a.key));
    }
    // Optional means the key may be left out, not that its type is free: a "name" of 5 is refused
    // for export_file.
    if (!has_type(*it, a.type)) return fail(a.key, std::string("expected ") + type_name(a.type));
  }
  return {};
}

// Replaces the whole set, so bodies from an earlier call do not remain.
void install_command_bodies(core::CommandBodies bodies) {
  std::lock_guard lock(g_bodies_mutex);
  g_bodies = std::move(bodies);
}

// False means only that the table has no such name, and then nothing was answered. True means the
// call was rejected here or handed to its body.
bool dispatch_command(shell::CommandCall& call) {
  const CommandSpec* entry = find_command(call.name);
  if (!entry) return false;
  // Comes before the body lookup, so wrong arguments are reported even for a command that has no
  // body.
  if (auto ok = check_args(*entry, call.args); !ok) {
    call.responder->reject(ok.error());
    return true;
  }
  core::Body body;
  {
    std::lock_guard lock(g_bodies_mutex);
    auto it = g_bodies.find(call.name);
    if (it == g_bodies.end()) {
      call.responder->reject("not_available");
      return true;
    }
    // A copy, so the lock can go before the body runs and a later install does not touch a call
    // under way.
    body = it->second;
  }
  // The arguments are moved out, so `call.args` must not be read after this line. What is not an
  // object here is the null of a command without arguments.
  json given = call.args.is_object() ? std::move(call.args) : json::object();
  // Bodies read an absent nullable key as the null it stands for.
  for (const auto& a : entry->args)
    if ((a.type == text_or_null || a.type == object_or_null) && !given.contains(a.key)) given[std::string(a.key)] = nullptr;
  // Owns the body, arguments, responder and name it uses, since a worker may run it after
  // dispatch_command has returned.
  auto run = [body = std::move(body), args = core::Args(std::move(given)),
              responder = call.responder, name = call.name] {
    // Any body may read or write the library: none runs on it before the start's settling.
    wait_library_settled();
    // A fault in one body answers its call instead of taking the program down.
    try {
      // A ValueBody returns its answer, which is sent here; a ReplyBody gets the responder and
      // answers by itself.
      if (auto* value = std::get_if<core::ValueBody>(&body)) {
        core::respond_value(responder, (*value)(args));
      } else {
        std::get<core::ReplyBody>(body)(args, responder);
      }
    } catch (const std::exception& e) {
      responder->reject("command " + name + " failed: " + e.what());
    }
  };
  // A ReplyBody runs on the calling thread even where the table says async, so a slow step inside
  // one holds that thread up.
  if (entry->runs == Runs::sync || std::holds_alternative<core::ReplyBody>(body)) {
    run();
  } else {
    base::run_blocking(std::move(run));
  }
  return true;
}

}  // namespace zentoria::app
