#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/app_state.h"
#include "base/child.h"
#include "clips/job_services.h"

namespace zentoria::clips {

// Longest output line kept whole; a longer one is cut there (a runaway child cannot fill memory).
inline constexpr std::size_t kMaxLineBytes = 16 * 1024 * 1024;

// The last 40 standard-error lines of one job, shared by its two readers.
class StderrRing {
 public:
  static constexpr std::size_t kLines = 40;
  void push(std::string line);
  // The last `n` lines (all when fewer), oldest first, joined by "\n".
  std::string joined(std::size_t n = kLines) const;

 private:
  mutable std::mutex m_mutex;
  std::deque<std::string> m_lines;
};

// How long the leftovers of an exited pipeline may keep its output open (see PipelineWatch).
inline constexpr std::chrono::milliseconds kOrphanGrace{1500};

// Watches the pipeline in the job slot for the two readers of one job. Once the pipeline itself
// has exited, whatever is left of its process group no longer serves the job: after `grace`
// without the end of the output the group is killed, and after another `grace` the readers stop
// waiting for whoever still holds a pipe (a process that left the group). Never reaps the child.
class PipelineWatch {
 public:
  explicit PipelineWatch(core::SharedSlot slot, std::chrono::milliseconds grace = kOrphanGrace);
  // Asked by a reader before each wait on its pipe; false: stop reading. Thread-safe.
  bool keep_reading();
  // How long a reader waits on its pipe before asking again.
  std::chrono::milliseconds tick() const { return m_tick; }
  // The job end is taking the child out of the slot: from now on the slot is never touched
  // (it may soon hold the next job's child).
  void release();

 private:
  using Clock = std::chrono::steady_clock;
  bool pipeline_exited();
  void kill_group();

  core::SharedSlot m_slot;
  const std::chrono::milliseconds m_grace, m_tick;
  std::mutex m_mutex;
  bool m_released = false, m_gave_up = false;
  Clock::time_point m_next_check{};
  std::optional<Clock::time_point> m_exited_at, m_killed_at;
};

// LF-ended lines of a pipe through an 8 KiB buffer; a CR before the LF is dropped.
class LineReader {
 public:
  struct Line {
    std::string text;
    bool cut = false;  // longer than the limit: only its first bytes are kept
  };
  LineReader(int fd, std::size_t max_line = kMaxLineBytes) : m_fd(fd), m_max(max_line) {}
  // Waits on the pipe at most `watch->tick()` at a time and ends the output when the watch says so.
  LineReader(int fd, std::shared_ptr<PipelineWatch> watch, std::size_t max_line = kMaxLineBytes);
  // The next line; nothing at the end of the output, on a read failure or on invalid UTF-8.
  std::optional<Line> next();
  // The next line whatever its bytes; nothing at the end of the output or on a read failure.
  std::optional<Line> next_any();

 private:
  bool fill();
  bool readable();
  int m_fd;
  std::size_t m_max;
  std::shared_ptr<PipelineWatch> m_watch;
  char m_buf[8192];
  std::size_t m_pos = 0, m_len = 0;
  bool m_done = false;
  bool m_nonblocking = false;
  bool m_short = false;  // the last read took all there was
};

// "cloud" when cloud.json has `enabled` true, else "local".
std::string job_mode(const std::filesystem::path& data_dir);

// Forwards standard-error lines (cut to 2000 characters) and keeps them in the ring.
void job_stderr_reader(base::UniqueFd err, std::shared_ptr<StderrRing> ring, EventSink emit,
                       std::shared_ptr<PipelineWatch> watch = nullptr);

// A reader thread handle that is detached, never left joinable, when nobody joined it.
struct ReaderThread {
  std::thread thread;
  ReaderThread() = default;
  explicit ReaderThread(std::thread t) : thread(std::move(t)) {}
  ReaderThread(ReaderThread&&) = default;
  ReaderThread& operator=(ReaderThread&&) = default;
  ~ReaderThread() {
    if (thread.joinable()) thread.detach();
  }
};

struct StdoutReaderInput {
  std::filesystem::path data_dir;
  std::string project_id;
  base::UniqueFd out;
  std::shared_ptr<StderrRing> ring;
  JobServices services;
  core::SharedSlot slot;
  ReaderThread stderr_reader;
  // Shared with the stderr reader; null reads until the end of the output, however long.
  std::shared_ptr<PipelineWatch> watch;
  // This job's own cancel flag (the slot's); null when it cannot be cancelled.
  std::shared_ptr<std::atomic<bool>> cancelled;
};

// Forwards the pipeline's protocol lines, then ends the job: reaps the child, settles the
// library, files the statistics or the incident and sends the final `exit`.
void job_stdout_reader(StdoutReaderInput input);

}  // namespace zentoria::clips
