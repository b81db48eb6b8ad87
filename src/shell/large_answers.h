#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zentoria::shell {

// Answers above this size are handed to the page apart from the reply: pushed to its web process,
// else fetched by the page from zentoria://localhost/__reply/<token>.
inline constexpr std::size_t kInlineReplyBytes = 64 * 1024;

// The answer as one JSON text, parsed once by the page. A raw value is spliced in unparsed.
std::string envelope_text(bool ok, const nlohmann::json& value);

// A reply for the page. A large answer pushed to the page goes to its web process just before the
// reply that names it, on the main thread (`hand_over`, false when it could not go).
struct PageReply {
  std::string text;
  std::function<bool()> hand_over;
};

// The reply's text once its answer was handed over (main thread): the command's failure when the
// page could not be given it, which the page would otherwise wait for in vain.
std::string handed_over(PageReply reply);

// The small envelope for a large answer: its tag alone when the page holds it (`have`), else a
// token for the whole, pushed to the page (`push`) or kept to be fetched (any thread).
PageReply store_reply(std::string text, const std::string& have, bool push);

// The same for shared JSON text (`raw`), with the stretch that changed since `have` when small.
PageReply shared_reply(std::shared_ptr<const std::string> raw, const std::string& have, bool push);

// A kept answer under its token, once; nothing when unknown or already taken.
std::optional<std::string> take_reply(std::string_view token);

}  // namespace zentoria::shell
