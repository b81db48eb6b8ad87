#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>
#include <string>

namespace zentoria::shell {

// The one-shot answer of a page call. Resolve or reject from any thread; the first answer wins
// and the page gets it on the main thread. A call dropped without an answer is rejected.
class Responder {
 public:
  // `send(ok, value)` delivers the answer; it is called exactly once.
  explicit Responder(std::function<void(bool, nlohmann::json)> send) : m_send(std::move(send)) {}
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder() { answer(false, "command was dropped without an answer"); }

  void resolve(nlohmann::json value) { answer(true, std::move(value)); }
  void reject(nlohmann::json value) { answer(false, std::move(value)); }
  // Resolves with JSON text already serialised (and known valid) that its maker may answer again
  // as the very same object while it has not changed: the bridge then need not send it again.
  void resolve_shared(std::shared_ptr<const std::string> text);
  // Where shared answers go; without one they go through `send` as a raw value.
  void on_shared(std::function<void(std::shared_ptr<const std::string>)> send) { m_send_shared = std::move(send); }
  bool answered() const { return m_answered.load(); }

 private:
  void answer(bool ok, nlohmann::json value) {
    if (m_answered.exchange(true)) return;
    m_send(ok, std::move(value));
  }
  std::function<void(bool, nlohmann::json)> m_send;
  std::function<void(std::shared_ptr<const std::string>)> m_send_shared;
  std::atomic<bool> m_answered{false};
};

using ResponderPtr = std::shared_ptr<Responder>;

// A JSON text already serialised (and known valid), answered as it stands instead of being parsed
// and dumped again; large answers such as the library's pass this way.
inline constexpr std::uint64_t kRawJsonSubtype = 0x4a53;
inline nlohmann::json raw_json(std::string_view text) {
  // Byte pointers, so the copy is one memmove rather than a loop converting each char.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return nlohmann::json::binary(std::vector<std::uint8_t>(bytes, bytes + text.size()), kRawJsonSubtype);
}
inline std::optional<std::string_view> raw_json_text(const nlohmann::json& value) {
  if (!value.is_binary() || !value.get_binary().has_subtype() || value.get_binary().subtype() != kRawJsonSubtype)
    return std::nullopt;
  const auto& bytes = value.get_binary();
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

inline void Responder::resolve_shared(std::shared_ptr<const std::string> text) {
  if (!m_send_shared) return resolve(raw_json(*text));
  if (m_answered.exchange(true)) return;
  m_send_shared(std::move(text));
}

struct CommandCall {
  std::string name;
  nlohmann::json args;
  std::string view;  // label of the calling view
  ResponderPtr responder;
};

}  // namespace zentoria::shell
