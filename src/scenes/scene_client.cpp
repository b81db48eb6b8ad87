/*
 * Turns scene and character commands into gateway requests, and their outcomes into JSON. Each
 * command goes through `call`, which sends the request and has `scene_reply` shape what came back;
 * a command that puts a caller's identifier into its route first passes `with_id`, which can
 * refuse it without any request. Nothing is kept between calls. A transport failure or a refused
 * identifier ends up on the error side of the result, while a refusal by the gateway is an
 * ordinary value whose "ok" is false.
 */
#include "scenes/scene_client.h"

#include "base/ids.h"

namespace zentoria::scenes {

using nlohmann::json;

namespace {

SceneResult call(const Ctx& ctx, std::string_view method, std::string_view route,
                 const std::optional<json>& body = std::nullopt,
                 const std::optional<std::string>& request_id = std::nullopt) {
  return scene_reply(account::gateway_request(method, ctx.api_url(route), body, base::request_id(request_id), ctx));
}

// Identifiers go into routes as they are: the rule leaves nothing to escape.
SceneResult with_id(std::string_view id, std::string_view refusal, const std::function<SceneResult()>& request) {
  if (!base::valid_item_id(id)) return std::unexpected(std::string(refusal));
  return request();
}

}  // namespace

SceneResult scene_reply(const account::GatewayResult& outcome) {
  if (outcome) return json{{"ok", true}, {"data", *outcome}};
  const account::GatewayError& error = outcome.error();
  if (error.is_transport()) return std::unexpected("offline");
  // Stands when the gateway sent no object under "error": a refusal with status 502 and no body
  // becomes {"ok": false, "status": 502, "error": {"code": "server_error"}}.
  json e = {{"code", "server_error"}};
  if (error.body && error.body->is_object()) {
    auto it = error.body->find("error");
    if (it != error.body->end() && it->is_object()) e = *it;
  }
  return json{{"ok", false}, {"status", error.status}, {"error", std::move(e)}};
}

std::string lang_filter(std::string_view lang) {
  std::string out;
  // The result goes into a query unescaped, so only ASCII letters pass; bytes of other scripts
  // fail both ranges. "zh-Hant" gives "zhHan", the limit counting kept letters and not those read.
  for (char c : lang) {
    if (out.size() == 5) break;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) out.push_back(c);
  }
  return out;
}

SceneResult scene_catalog(std::string_view lang, const Ctx& ctx) {
  // One after another: a transport failure ends the whole command, a refusal only its member.
  auto models = call(ctx, "GET", "/ai-models");
  // True for a refused request too, as that is a value: the catalogue can then hold {"ok": false}
  // for the models beside good voices and styles.
  if (!models) return models;
  auto voices = call(ctx, "GET", "/scene-clips/voices");
  if (!voices) return voices;
  auto styles = call(ctx, "GET", "/art-styles?lang=" + lang_filter(lang));
  if (!styles) return styles;
  return json{{"models", std::move(*models)}, {"voices", std::move(*voices)}, {"styles", std::move(*styles)}};
}

SceneResult scene_quote(const json& plan, const Ctx& ctx) { return call(ctx, "POST", "/scene-clips/quote", plan); }

SceneResult scene_draft(const json& input, const Ctx& ctx) { return call(ctx, "POST", "/scene-clips/draft", input); }

SceneResult scene_create(const json& plan, const std::optional<std::string>& request_id, const Ctx& ctx) {
  return call(ctx, "POST", "/scene-clips", plan, request_id);
}

SceneResult scene_get(std::string_view id, const Ctx& ctx) {
  return with_id(id, "not_found", [&] { return call(ctx, "GET", "/scene-clips/" + std::string(id)); });
}

SceneResult scene_cancel(std::string_view id, const Ctx& ctx) {
  return with_id(id, "not_found",
                 [&] { return call(ctx, "POST", "/scene-clips/" + std::string(id) + "/cancel", json::object()); });
}

SceneResult character_list(std::string_view project_id, const Ctx& ctx) {
  return with_id(project_id, "project_missing",
                 [&] { return call(ctx, "GET", "/characters?projectId=" + std::string(project_id)); });
}

SceneResult character_create(const json& input, const std::optional<std::string>& request_id, const Ctx& ctx) {
  return call(ctx, "POST", "/characters", input, request_id);
}

SceneResult character_import(const json& input, const std::optional<std::string>& request_id, const Ctx& ctx) {
  return call(ctx, "POST", "/characters/import", input, request_id);
}

SceneResult character_get(std::string_view id, const Ctx& ctx) {
  return with_id(id, "not_found", [&] { return call(ctx, "GET", "/characters/" + std::string(id)); });
}

SceneResult character_delete(std::string_view id, const Ctx& ctx) {
  return with_id(id, "not_found", [&] { return call(ctx, "DELETE", "/characters/" + std::string(id)); });
}

}  // namespace zentoria::scenes
