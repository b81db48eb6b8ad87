#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/app_state.h"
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

// LF-ended lines of a pipe through an 8 KiB buffer; a CR before the LF is dropped.
class LineReader {
 public:
  struct Line {
    std::string text;
    bool cut = false;  // longer than the limit: only its first bytes are kept
  };
  LineReader(int fd, std::size_t max_line = kMaxLineBytes) : m_fd(fd), m_max(max_line) {}
  // The next line; nothing at the end of the output, on a read failure or on invalid UTF-8.
  std::optional<Line> next();

 private:
  bool fill();
  int m_fd;
  std::size_t m_max;
  char m_buf[8192];
  std::size_t m_pos = 0, m_len = 0;
  bool m_done = false;
};

// "cloud" when cloud.json has `enabled` true, else "local".
std::string job_mode(const std::filesystem::path& data_dir);

// Forwards standard-error lines (cut to 2000 characters) and keeps them in the ring.
void job_stderr_reader(base::UniqueFd err, std::shared_ptr<StderrRing> ring, EventSink emit);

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
  app::SharedSlot slot;
  ReaderThread stderr_reader;
};

// Forwards the pipeline's protocol lines, then ends the job: reaps the child, settles the
// library, files the statistics or the incident and sends the final `exit`.
void job_stdout_reader(StdoutReaderInput input);

}  // namespace zentoria::clips
