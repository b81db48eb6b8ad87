#pragma once

#include "base/env.h"

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentoria::base {

// An owned file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : m_fd(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : m_fd(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }
  int release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int m_fd = -1;
};

enum class Stdio { null, pipe, inherit };

struct SpawnOptions {
  // An absolute or relative path, or a bare name looked up in the child's PATH.
  std::string program;
  // Arguments after argv[0]; argv[0] is `program`.
  std::vector<std::string> args;
  // The child's whole environment; nullopt inherits ours.
  std::optional<Env> env;
  std::optional<std::filesystem::path> cwd;
  Stdio in = Stdio::null;
  Stdio out = Stdio::pipe;
  Stdio err = Stdio::pipe;
  // When set, the child's standard error is a duplicate of this descriptor (which stays ours);
  // `err` is then ignored.
  std::optional<int> err_fd;
  // Own process group, so a kill reaches every grandchild too.
  bool new_group = false;
};

struct ExitStatus {
  int code = -1;   // exit code, -1 when killed by a signal
  int signal = 0;  // terminating signal, 0 when it exited
  bool core_dumped = false;
  bool success() const { return signal == 0 && code == 0; }
};

// A started child process. Its pipes are closed on exec in every other child. A Child that is
// destroyed while still unreaped is killed and reaped, so no zombie or orphan is left behind.
class Child {
 public:
  // On failure `os_error`, when given, receives the system's error number (ENOENT when the
  // program was not found).
  static std::expected<Child, std::string> spawn(const SpawnOptions& options, int* os_error = nullptr);

  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return m_pid; }
  bool own_group() const { return m_group; }
  UniqueFd& stdin_fd() { return m_in; }
  UniqueFd& stdout_fd() { return m_out; }
  UniqueFd& stderr_fd() { return m_err; }

  // Sends `sig` to the child, or to its whole group when it has its own.
  bool kill(int sig = SIGKILL);
  std::optional<ExitStatus> try_wait();
  ExitStatus wait();
  bool reaped() const { return m_status.has_value(); }

 private:
  Child() = default;
  pid_t m_pid = -1;
  bool m_group = false;
  std::optional<ExitStatus> m_status;
  UniqueFd m_in, m_out, m_err;
};

// Finds `name` the way exec would, in the PATH of `env`; a name with a slash is returned as is.
std::optional<std::string> find_program(const std::string& name, const Env& env);

struct RunOutput {
  ExitStatus status;
  std::string out;
  bool timed_out = false;
};

// The error of a run whose output went past its cap.
inline constexpr std::string_view kOutputTooLarge = "output too large";

// Runs a tool with stdin and stderr on /dev/null, reads stdout, polls every 100 ms and kills it at
// the deadline. Output past `max_out` bytes kills the tool and fails the run. Never blocks past the deadline, even when a
// grandchild keeps the pipe open.
std::expected<RunOutput, std::string> run_with_timeout(SpawnOptions options, std::chrono::milliseconds deadline,
                                                       size_t max_out = 8 * 1024 * 1024);

enum class WriteOutcome { written, gone, failed };
// Writes all of `bytes` to a child's stdin pipe; `gone` when the child no longer reads it (never a
// SIGPIPE for the process).
WriteOutcome write_to_child(int fd, std::string_view bytes);

}  // namespace zentoria::base
