#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/child.h"

namespace zentoria::shell {

// A file opened for the local-file scheme, with what its descriptor was checked against.
struct OpenedLocalFile {
  base::UniqueFd fd;
  std::string path;  // where the open file lies, as the kernel resolved it
  struct stat st {};
};

// Where an open descriptor really lies, as the kernel resolved it.
std::optional<std::string> descriptor_path(int fd);

// Opens the absolute `path` for reading when it names a regular file that `in_scope` accepts
// (given the file's canonical path). The check is made on the descriptor that is returned, so a
// link swapped in along the path meanwhile can neither widen the scope nor hand out another file.
// Nothing (fd empty) when refused.
OpenedLocalFile open_local_file(const std::filesystem::path& path,
                                const std::function<bool(const std::string& canonical)>& in_scope);

}  // namespace zentoria::shell
