#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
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

// The small envelope for a large answer: its tag alone when the page holds it (`have`), else a
// token for the whole, pushed to the page (`push`) or kept to be fetched (any thread).
std::string store_reply(std::string text, const std::string& have, bool push);

// The same for shared JSON text (`raw`), with the stretch that changed since `have` when small.
std::string shared_reply(std::shared_ptr<const std::string> raw, const std::string& have, bool push);

// A kept answer under its token, once; nothing when unknown or already taken.
std::optional<std::string> take_reply(std::string_view token);

}  // namespace zentoria::shell
