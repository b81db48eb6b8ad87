/*
 * Reads command arguments out of JSON and sends results back to the page. The Args getters do not
 * fail on a missing key or a value of another type: they give an empty string, 0, false, null or
 * nullopt. The opt_ forms let a body tell an absent value from such a default. A body's Result
 * goes through respond_value, which settles the responder one way or the other.
 */
#include "core/command.h"

#include "base/text.h"

#include <cmath>

namespace zentoria::core {

// A JSON number usable as an index: whole, at least 0, exact in a double.
bool whole_number(const json& v) {
  if (v.is_number_unsigned()) return true;
  if (v.is_number_integer()) return v.get<long long>() >= 0;
  if (v.is_number_float()) {
    double d = v.get<double>();
    // 9007199254740992 is 2^53; from there on a double can no longer tell each whole number from
    // its neighbour. So 3.0 passes, while 3.5, -1.0 and 2^53 itself are refused.
    return std::isfinite(d) && d >= 0 && d == std::floor(d) && d < 9007199254740992.0;
  }
  return false;
}

namespace {

const json& null_json() {
  // value() returns a reference, so its null needs an object that outlives the call.
  static const json kNull;
  return kNull;
}

}  // namespace

bool Args::has(std::string_view key) const {
  auto it = m_args.find(key);
  return it != m_args.end() && !it->is_null();
}

std::string Args::text(std::string_view key) const {
  auto it = m_args.find(key);
  return it != m_args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> Args::opt_text(std::string_view key) const {
  auto it = m_args.find(key);
  if (it == m_args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::uint64_t Args::index(std::string_view key) const { return opt_index(key).value_or(0); }

std::optional<std::uint64_t> Args::opt_index(std::string_view key) const {
  auto it = m_args.find(key);
  if (it == m_args.end() || !whole_number(*it)) return std::nullopt;
  // whole_number has already bounded the double, so the cast is exact: 3.0 gives 3.
  if (it->is_number_float()) return static_cast<std::uint64_t>(it->get<double>());
  return it->get<std::uint64_t>();
}

double Args::number(std::string_view key) const {
  auto it = m_args.find(key);
  return it != m_args.end() && it->is_number() ? it->get<double>() : 0.0;
}

bool Args::boolean(std::string_view key) const {
  auto it = m_args.find(key);
  return it != m_args.end() && it->is_boolean() && it->get<bool>();
}

const json& Args::value(std::string_view key) const {
  auto it = m_args.find(key);
  return it != m_args.end() ? *it : null_json();
}

std::expected<json, std::string> path_json(const std::string& path) {
  // The JSON library throws when it serialises a string that is not UTF-8, so such a path is
  // turned into an error here instead.
  if (!base::valid_utf8(path)) return std::unexpected("path contains invalid UTF-8 characters");
  return json(path);
}

void respond_value(const shell::ResponderPtr& responder, const Result& result) {
  if (result)
    responder->resolve(*result);
  else
    responder->reject(result.error());
}

}  // namespace zentoria::core
