#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zentoria::base {

// Local project identifiers (and the site project of a job): 1 to 80 of [A-Za-z0-9_-].
bool valid_project_id(std::string_view id);
// Identifiers sent to the workspace, scene and character routes: 1 to 100 of [A-Za-z0-9_-].
bool valid_item_id(std::string_view id);
// Exactly 36 of [0-9A-Fa-f-]; dash positions are not checked.
std::optional<std::string> request_id(const std::optional<std::string>& id);
// "Less than" that puts the newest `updatedAt` first; entries without one sort last.
bool by_updated_at(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace zentoria::base
