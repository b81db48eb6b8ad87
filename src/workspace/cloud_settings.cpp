/*
 * Keeps the cloud switch, its start time and the records of sent clips in cloud.json, and turns
 * them into the status the commands answer with. Loading and saving do not lock by themselves; the
 * functions that combine them take the cloud lock around the whole sequence, so that two writers
 * cannot lose each other's changes.
 */
#include "workspace/cloud_settings.h"

#include "base/json_file.h"

namespace zentoria::workspace {

using nlohmann::json;

std::mutex& cloud_lock() {
  // A function-local static is built on first use, even when several threads arrive together.
  static std::mutex lock;
  return lock;
}

std::filesystem::path cloud_file(const std::filesystem::path& data_dir) { return data_dir / "cloud.json"; }

std::string cloud_url(std::string_view base, std::string_view path) {
  return std::string(base) + "/api/desktop/v1/cloud" + std::string(path);
}

json load_cloud_state(const std::filesystem::path& data_dir) {
  auto value = base::read_json_file(cloud_file(data_dir));
  if (!value || !value->is_object()) return {{"enabled", false}, {"since", nullptr}, {"sent", json::object()}};
  return *value;
}

std::expected<void, std::string> save_cloud_state(const std::filesystem::path& data_dir, const json& settings) {
  auto saved = base::write_json_file_atomic(cloud_file(data_dir), settings);
  if (!saved) return std::unexpected("cloud.json n'a pas pu être enregistré (" + saved.error() + ")");
  return {};
}

json cloud_status(const json& settings, bool sending) {
  // A missing or non-boolean value reads as off, so a damaged file cannot turn sending on.
  bool enabled = settings.is_object() && settings.contains("enabled") && settings["enabled"].is_boolean() &&
                 settings["enabled"].get<bool>();
  std::uint64_t sent = 0;
  if (settings.is_object() && settings.contains("sent") && settings["sent"].is_object()) sent = settings["sent"].size();
  return {{"enabled", enabled}, {"sent", sent}, {"sending", sending}};
}

std::expected<json, std::string> set_cloud_enabled(const std::filesystem::path& data_dir, bool enabled,
                                                  std::uint64_t now, bool sending) {
  std::lock_guard lock(cloud_lock());
  json settings = load_cloud_state(data_dir);
  bool was_on = cloud_status(settings, false)["enabled"].get<bool>();
  settings["enabled"] = enabled;
  // Only a change from off to on moves the start time: on at 100 and on again at 200 keeps 100,
  // while off and then on at 300 gives 300. Clips last modified before it are not sent.
  if (enabled && !was_on) settings["since"] = now;
  if (auto saved = save_cloud_state(data_dir, settings); !saved) return std::unexpected(saved.error());
  return cloud_status(settings, sending);
}

json read_cloud_status(const std::filesystem::path& data_dir, bool sending) {
  std::lock_guard lock(cloud_lock());
  return cloud_status(load_cloud_state(data_dir), sending);
}

std::string cloud_error_code(const std::optional<json>& body) {
  if (!body || !body->is_object()) return "server_error";
  if (body->contains("code")) {
    const json& code = (*body)["code"];
    // A top-level code of the wrong type ends the search: {"code": 5, "error": {"code": "x"}}
    // gives "server_error", not "x".
    return code.is_string() ? code.get<std::string>() : "server_error";
  }
  const json* error = body->contains("error") ? &(*body)["error"] : nullptr;
  if (error && error->is_object() && error->contains("code") && (*error)["code"].is_string())
    return (*error)["code"].get<std::string>();
  return "server_error";
}

}  // namespace zentoria::workspace
