/*
 * Keeps an environment as a list of NAME=value strings; changes stay in that list and leave the
 * process's own environment alone.
 */
#include "base/env.h"

#include <algorithm>

extern char** environ;

namespace zentoria::base {

namespace {

bool names(const std::string& entry, std::string_view name) {
  // The '=' must follow the name directly, so PATH does not match "PATHEXT=x".
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

}  // namespace

Env Env::current() {
  Env env;
  for (char** e = environ; e && *e; ++e) env.m_entries.emplace_back(*e);
  return env;
}

std::optional<std::string> Env::get(std::string_view name) const {
  for (const auto& entry : m_entries)
    if (names(entry, name)) return entry.substr(name.size() + 1);
  return std::nullopt;
}

void Env::set(std::string_view name, std::string_view value) {
  std::string entry = std::string(name) + "=" + std::string(value);
  for (auto& e : m_entries)
    if (names(e, name)) {
      // Replaces the first match in place, the same entry get would return.
      e = std::move(entry);
      return;
    }
  m_entries.push_back(std::move(entry));
}

void Env::remove(std::string_view name) {
  std::erase_if(m_entries, [&](const std::string& e) { return names(e, name); });
}

}  // namespace zentoria::base
