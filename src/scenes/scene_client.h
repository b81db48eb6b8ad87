#pragma once

#include "account/gateway.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zentoria::scenes {

// A command's answer: a `SceneReply` (or an object of them), or a short failure code.
using SceneResult = std::expected<nlohmann::json, std::string>;

// {"ok": true, "data"} or {"ok": false, "status", "error"}; "offline" when nothing answered.
SceneResult scene_reply(const account::GatewayResult& outcome);

// The letters of `lang` in order, at most five: "pt-BR" gives "ptBR".
std::string lang_filter(std::string_view lang);

using Ctx = account::GatewayContext;

SceneResult scene_catalog(std::string_view lang, const Ctx& ctx = Ctx::current());
SceneResult scene_quote(const nlohmann::json& plan, const Ctx& ctx = Ctx::current());
SceneResult scene_draft(const nlohmann::json& input, const Ctx& ctx = Ctx::current());
SceneResult scene_create(const nlohmann::json& plan, const std::optional<std::string>& request_id,
                         const Ctx& ctx = Ctx::current());
SceneResult scene_get(std::string_view id, const Ctx& ctx = Ctx::current());
SceneResult scene_cancel(std::string_view id, const Ctx& ctx = Ctx::current());

SceneResult character_list(std::string_view project_id, const Ctx& ctx = Ctx::current());
SceneResult character_create(const nlohmann::json& input, const std::optional<std::string>& request_id,
                             const Ctx& ctx = Ctx::current());
SceneResult character_import(const nlohmann::json& input, const std::optional<std::string>& request_id,
                             const Ctx& ctx = Ctx::current());
SceneResult character_get(std::string_view id, const Ctx& ctx = Ctx::current());
SceneResult character_delete(std::string_view id, const Ctx& ctx = Ctx::current());

}  // namespace zentoria::scenes
