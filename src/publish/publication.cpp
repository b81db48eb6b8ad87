/*
 * Common ground of the publishing code: calls to the service, checks on identifiers and texts, and
 * progress events. Callers take a PublishServices and pass it down, so the gateway, the clock, the
 * sleep and the event sink can all be replaced together. The only shared state is the override,
 * kept behind a mutex; a record becomes an event through progress_json and then services.emit.
 */
#include "publish/publication.h"

#include "shell/application.h"

#include <cmath>
#include <mutex>
#include <thread>

namespace zentoria::publish {

namespace {

std::mutex g_override_mutex;
std::optional<PublishServices> g_override;

}  // namespace

PublishServices PublishServices::current() {
  {
    // The override is copied out under the lock, so a caller keeps its own set even if another is
    // installed later; the inner block releases the lock before the default set is built.
    std::lock_guard lock(g_override_mutex);
    if (g_override) return *g_override;
  }
  PublishServices s;
  s.gateway = account::GatewayContext::current();
  s.emit = [](const ordered_json& payload) { 
    // With `replace`, invalid UTF-8 in a payload becomes U+FFFD; the default handler would throw
    // instead.
    shell::emit_json_text("publish:progress", payload.dump(-1, ' ', false, json::error_handler_t::replace));
   };
  s.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  s.now = [] { return std::chrono::steady_clock::now(); };
  return s;
}

void override_publish_services(std::optional<PublishServices> services) {
  std::lock_guard lock(g_override_mutex);
  g_override = std::move(services);
}

std::expected<json, std::string> publication_call(std::string_view method, std::string_view path,
                                                  const std::optional<json>& body,
                                                  const account::GatewayContext& ctx) {
  auto answer = account::gateway_call(method, ctx.api_url("/publication" + std::string(path)), body, ctx);
  if (answer) return *answer;
  // An error without a text is reported as a missing connection; one with a text is passed on as
  // it is.
  if (!answer.error()) return std::unexpected("pas de réseau : la publication demande une connexion internet");
  return std::unexpected(*answer.error());
}

std::optional<std::string> text_member(const json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool valid_publication_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (unsigned char c : id) {
    // Explicit ranges keep the test independent of the locale, unlike isalnum.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

json json_string_list(const std::vector<std::string>& texts) {
  json list = json::array();
  for (const auto& t : texts) list.push_back(t);
  return list;
}

// Cuts only where a code point starts, so no character is split: "aéb" with a limit of 2 stops at
// "b", byte 3, and returns the three bytes of "aé".
std::string first_code_points(std::string_view text, std::size_t max_chars) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A code point starts at every byte that is not a continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == max_chars) return std::string(text.substr(0, i));
      ++count;
    }
  }
  return std::string(text);
}

ordered_json progress_json(const PublishProgress& r) {
  auto opt = [](const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); };
  ordered_json j = ordered_json::object();
  j["projectId"] = r.projectId;
  j["clipIndex"] = r.clipIndex;
  j["postId"] = r.postId;
  j["platform"] = r.platform;
  j["accountId"] = r.accountId;
  j["state"] = r.state;
  // JSON has no NaN or infinity, hence the null.
  j["ratio"] = std::isfinite(r.ratio) ? ordered_json(r.ratio) : ordered_json(nullptr);
  j["url"] = opt(r.url);
  j["error"] = opt(r.error);
  j["tiktokPrivacy"] = opt(r.tiktokPrivacy);
  j["tiktokFallback"] = opt(r.tiktokFallback);
  return j;
}

PublishProgress progress_snapshot(const PublishProgress& record) { return record; }

void emit_publish_progress(const PublishProgress& record, const PublishServices& services) {
  // Calling an empty std::function would throw, so services without an `emit` simply send nothing.
  if (services.emit) services.emit(progress_json(progress_snapshot(record)));
}

}  // namespace zentoria::publish
