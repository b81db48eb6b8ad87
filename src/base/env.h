#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentoria::base {

// An explicit environment for a child process, so the running core never calls setenv.
class Env {
 public:
  Env() = default;
  // A copy of this process's environment.
  static Env current();

  std::optional<std::string> get(std::string_view name) const;
  void set(std::string_view name, std::string_view value);
  void remove(std::string_view name);
  bool contains(std::string_view name) const { return get(name).has_value(); }

  // "NAME=value" entries in insertion order.
  const std::vector<std::string>& entries() const { return m_entries; }

 private:
  std::vector<std::string> m_entries;
};

}  // namespace zentoria::base
