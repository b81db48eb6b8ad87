#pragma once

#include "shell/responder.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zentoria::core {

using nlohmann::json;

// The arguments of one call, already checked against the command's declared keys and types,
// so a body reads them without failing.
class Args {
 public:
  explicit Args(json args) : m_args(std::move(args)) {}

  const json& raw() const { return m_args; }
  // A present, non-null value of the declared type.
  bool has(std::string_view key) const;
  std::string text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  std::uint64_t index(std::string_view key) const;
  std::optional<std::uint64_t> opt_index(std::string_view key) const;
  double number(std::string_view key) const;
  bool boolean(std::string_view key) const;
  // Any JSON value (objects, arrays); null when absent.
  const json& value(std::string_view key) const;

 private:
  json m_args;
};

// A JSON number usable as an index: whole, at least 0, exact in a double.
bool whole_number(const json& v);

// A body's answer: the result as JSON, or the error text the page receives.
using Result = std::expected<json, std::string>;

// Computes its answer: inline on the main thread for sync commands, on the worker pool for async.
using ValueBody = std::function<Result(const Args&)>;
// Answers through the responder itself, from the main thread onward (dialogs, window work).
using ReplyBody = std::function<void(const Args&, shell::ResponderPtr)>;
using Body = std::variant<ValueBody, ReplyBody>;

// Command bodies by name, filled by each subsystem.
using CommandBodies = std::map<std::string, Body, std::less<>>;

// Resolves with the value, or rejects with the error text.
void respond_value(const shell::ResponderPtr& responder, const Result& result);

// A path as a JSON string; fails on a path that is not valid UTF-8.
std::expected<json, std::string> path_json(const std::string& path);

}  // namespace zentoria::core
