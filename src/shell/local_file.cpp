#include "shell/local_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <optional>

namespace zentoria::shell {

std::optional<std::string> descriptor_path(int fd) {
  char link[32], target[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = ::readlink(link, target, sizeof target);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return std::nullopt;
  return std::string(target, static_cast<std::size_t>(n));
}

OpenedLocalFile open_local_file(const std::filesystem::path& path,
                                const std::function<bool(const std::string& canonical)>& in_scope) {
  OpenedLocalFile out;
  if (!path.is_absolute()) return out;
  // One walk by the kernel to the canonical path, without opening anything yet (a device or a
  // pipe is never opened for real).
  base::UniqueFd at(::open(path.c_str(), O_PATH | O_CLOEXEC));
  struct stat seen {};
  if (!at || ::fstat(at.get(), &seen) != 0 || !S_ISREG(seen.st_mode)) return out;
  auto canonical = descriptor_path(at.get());
  if (!canonical || !in_scope(*canonical)) return out;

  // The descriptor handed out is checked itself: the very file seen above, and still in scope.
  base::UniqueFd fd(::open(canonical->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd || ::fstat(fd.get(), &out.st) != 0 || !S_ISREG(out.st.st_mode)) return {};
  if (out.st.st_dev != seen.st_dev || out.st.st_ino != seen.st_ino) return {};
  auto real = descriptor_path(fd.get());
  if (!real || !in_scope(*real)) return {};
  // Reads of a regular file never wait anyway; the stream reading it expects a blocking one.
  ::fcntl(fd.get(), F_SETFL, O_RDONLY);
  out.fd = std::move(fd);
  out.path = std::move(*real);
  return out;
}

}  // namespace zentoria::shell
