/*
 * Starts child processes with posix_spawn, wires their standard streams and collects their exit
 * status. Child::spawn resolves the program, prepares pipes and attributes, and gives the parent's
 * pipe ends to a Child. From then on m_status separates a running child from a reaped one, and
 * kill, try_wait and wait check it before any system call. run_with_timeout builds on these to
 * gather a tool's output under a deadline and a size cap.
 */
#include "base/child.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <utility>

namespace zentoria::base {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  // The source gives up its descriptor before this object closes its old one, so each descriptor
  // keeps a single owner.
  if (this != &o) reset(o.release());
  return *this;
}

void UniqueFd::reset(int fd) {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
}

namespace {

// An exit with code 3 gives code 3 and signal 0; a death by SIGKILL leaves code at -1 and sets
// signal to 9.
ExitStatus decode(int status) {
  ExitStatus s;
  if (WIFEXITED(status)) s.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    s.signal = WTERMSIG(status);
    s.core_dumped = WCOREDUMP(status);
  }
  return s;
}

bool executable(const std::string& path) {
  struct stat st{};
  // The regular-file test is needed because access with X_OK also succeeds on a directory that may
  // be searched.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

struct Pipe {
  UniqueFd read, write;
};

std::expected<Pipe, std::string> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

}  // namespace

std::optional<std::string> find_program(const std::string& name, const Env& env) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) return name;
  std::string path = env.get("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH element means the current directory: "/usr/bin::/bin" tries ./name between the
    // two folders.
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (executable(candidate)) return candidate;
  }
  return std::nullopt;
}

std::expected<Child, std::string> Child::spawn(const SpawnOptions& options, int* os_error) {
  auto failed = [os_error](int e) {
    if (os_error) *os_error = e;
  };
  const Env env = options.env ? *options.env : Env::current();
  auto program = find_program(options.program, env);
  if (!program) {
    failed(ENOENT);
    return std::unexpected(options.program + ": not found");
  }

  Child child;
  Pipe in, out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child runs file actions in the order they were added, so the streams are wired to 0, 1 and
  // 2 before the closefrom action shuts the pipe ends from 3 up.
  auto wire = [&](Stdio mode, int target, Pipe& pipe, bool child_reads) -> std::expected<void, std::string> {
    switch (mode) {
      case Stdio::null:
        posix_spawn_file_actions_addopen(&actions, target, "/dev/null", child_reads ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stdio::pipe: {
        auto p = make_pipe();
        if (!p) return std::unexpected(p.error());
        pipe = std::move(*p);
        posix_spawn_file_actions_adddup2(&actions, child_reads ? pipe.read.get() : pipe.write.get(), target);
        break;
      }
      case Stdio::inherit:
        break;
    }
    return {};
  };
  auto wire_err = [&]() -> std::expected<void, std::string> {
    if (!options.err_fd) return wire(options.err, 2, err, false);
    posix_spawn_file_actions_adddup2(&actions, *options.err_fd, 2);
    return {};
  };
  for (auto r : {wire(options.in, 0, in, true), wire(options.out, 1, out, false), wire_err()})
    if (!r) {
      failed(errno);
      posix_spawn_file_actions_destroy(&actions);
      return std::unexpected(r.error());
    }
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());
  // Descriptors another thread opened without O_CLOEXEC (GTK's, libcurl's) stay with us.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Blocked and ignored signals survive an exec, so the child is given an empty mask and default
  // actions whatever the calling thread has set.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.new_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 makes the child leader of a new group whose id is its own pid, which is why kill can
    // address -m_pid.
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // The action of these two signals cannot be changed, so they are left out of the request.
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  std::vector<char*> argv;
  std::string argv0 = options.program;
  argv.push_back(argv0.data());
  // argv and envp point into these copies, which must stay unchanged and alive until posix_spawn
  // returns.
  std::vector<std::string> args = options.args;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> entries = env.entries();
  std::vector<char*> envp;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program->c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    failed(rc);
    return std::unexpected(options.program + ": " + std::strerror(rc));
  }

  child.m_pid = pid;
  child.m_group = options.new_group;
  // Only the parent's ends are kept. The child's ends close here when the local pipes are
  // destroyed; a write end left open in this process would keep stdout from ever reaching end of
  // file.
  child.m_in = std::move(in.write);
  child.m_out = std::move(out.read);
  child.m_err = std::move(err.read);
  return child;
}

Child::Child(Child&& o) noexcept
    : m_pid(std::exchange(o.m_pid, -1)),
      m_group(o.m_group),
      m_status(std::exchange(o.m_status, std::nullopt)),
      m_in(std::move(o.m_in)),
      m_out(std::move(o.m_out)),
      m_err(std::move(o.m_err)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    // Running the destructor first kills and reaps a child this object still holds, before the new
    // one takes its place.
    this->~Child();
    new (this) Child(std::move(o));
  }
  return *this;
}

Child::~Child() {
  if (m_pid > 0 && !m_status) {
    kill(SIGKILL);
    wait();
  }
}

bool Child::kill(int sig) {
  // Once a child is reaped the system may give its pid to another process, so no signal is sent
  // after that.
  if (m_pid <= 0 || m_status) return false;
  if (m_group && ::kill(-m_pid, sig) == 0) return true;
  return ::kill(m_pid, sig) == 0;
}

std::optional<ExitStatus> Child::try_wait() {
  if (m_status || m_pid <= 0) return m_status;
  int status = 0;
  pid_t r = ::waitpid(m_pid, &status, WNOHANG);
  if (r == m_pid) m_status = decode(status);
  return m_status;
}

ExitStatus Child::wait() {
  if (m_status || m_pid <= 0) return m_status.value_or(ExitStatus{});
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(m_pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  // A failed waitpid stores the default status (code -1), so the child counts as reaped, success()
  // is false and no later call waits again.
  m_status = r == m_pid ? decode(status) : ExitStatus{};
  return *m_status;
}

std::expected<RunOutput, std::string> run_with_timeout(SpawnOptions options, std::chrono::milliseconds deadline,
                                                       size_t max_out) {
  options.in = Stdio::null;
  options.out = Stdio::pipe;
  options.err = Stdio::null;
  auto child = Child::spawn(options);
  if (!child) return std::unexpected(child.error());

  RunOutput result;
  const auto until = std::chrono::steady_clock::now() + deadline;
  // The descriptor is made non-blocking so that drain returns when the pipe is empty and the loop
  // gets to its deadline check.
  int fd = child->stdout_fd().get();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  char buf[65536];
  bool eof = false;
  bool overflow = false;
  auto drain = [&] {
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        // The kept output never exceeds max_out, so the subtraction cannot wrap. With a cap of 10
        // and 8 bytes held, 2 more fit and 3 overflow.
        if (static_cast<size_t>(n) > max_out - result.out.size()) {
          overflow = true;
          return;
        }
        result.out.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) eof = true;
      return;
    }
  };
  for (;;) {
    // After end of file poll gets no descriptor and serves as a 100 ms pause; a closed pipe would
    // report at once and make the loop spin.
    pollfd p{fd, POLLIN, 0};
    ::poll(eof ? nullptr : &p, eof ? 0 : 1, 100);
    if (!eof) drain();
    // A cut output would be parsed as if it were whole.
    if (overflow) {
      child->kill(SIGKILL);
      child->wait();
      return std::unexpected(std::string(kOutputTooLarge));
    }
    // A grandchild may keep the pipe open: the child's own exit ends the run.
    if (child->try_wait()) {
      // The child may have written between the last drain and its exit, so what is left in the
      // pipe is read once more.
      if (!eof) drain();
      if (overflow) return std::unexpected(std::string(kOutputTooLarge));
      break;
    }
    if (std::chrono::steady_clock::now() >= until) {
      // A timeout still returns a value, with the output read so far, so callers must look at
      // timed_out.
      result.timed_out = true;
      child->kill(SIGKILL);
      break;
    }
  }
  result.status = child->wait();
  return result;
}


WriteOutcome write_to_child(int fd, std::string_view bytes) {
  // A reader that has gone raises SIGPIPE: hold it for this thread and take it back, so the write
  // answers "gone" even where the process has not ignored the signal.
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE that was pending before the write is not ours to take back.
  const bool already_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  WriteOutcome outcome = WriteOutcome::written;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      outcome = errno == EPIPE ? WriteOutcome::gone : WriteOutcome::failed;
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  // The signal must be consumed before the old mask returns, or it would be delivered then. The
  // zero timeout means this does not wait.
  if (outcome == WriteOutcome::gone && !already_pending) {
    timespec none{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return outcome;
}

}  // namespace zentoria::base
