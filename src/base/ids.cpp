/*
 * Checks identifiers by length and character set, and orders JSON entries by their date text.
 */
#include "base/ids.h"

#include <algorithm>
#include <cctype>

namespace zentoria::base {

namespace {

bool id_char(char c) {
  // Plain ASCII ranges keep the locale out of it; bytes of accented letters fail.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool id_of_length(std::string_view id, size_t max) {
  return !id.empty() && id.size() <= max && std::all_of(id.begin(), id.end(), id_char);
}

std::string_view updated_at(const nlohmann::json& v) {
  if (!v.is_object()) return {};
  auto it = v.find("updatedAt");
  if (it == v.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

}  // namespace

bool valid_project_id(std::string_view id) { return id_of_length(id, 80); }

bool valid_item_id(std::string_view id) { return id_of_length(id, 100); }

std::optional<std::string> request_id(const std::optional<std::string>& id) {
  if (!id || id->size() != 36) return std::nullopt;
  for (char c : *id)
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '-') return std::nullopt;
  return id;
}

// The swapped operands put the greatest text first. A missing date reads as an empty string, the
// smallest, so it sorts last; dates must share one format for text order to match time order.
bool by_updated_at(const nlohmann::json& a, const nlohmann::json& b) { return updated_at(b) < updated_at(a); }

}  // namespace zentoria::base
