// The core's part of a job's progress lines: 10,000 stage lines through a pipe into the stdout
// reader, each on its way to the page's event batch, beside the floor of reading the same lines
// and copying each one out, and one parse and re-serialisation of each line.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "base/child.h"
#include "clips/job_readers.h"

namespace {

namespace fs = std::filesystem;
using namespace zentoria;

constexpr int kLines = 10000;

// CPU of the calling thread alone (the writer's is not the reader's), in nanoseconds.
double thread_cpu_ns() {
  rusage u{};
  ::getrusage(RUSAGE_THREAD, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e9 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e3;
}

std::string stage_lines() {
  std::string text;
  for (int i = 0; i < kLines; ++i) {
    const int r = (i * 1000 + kLines / 2) / kLines;
    text += R"({"type":"stage","step":"transcribe","ratio":)" + std::to_string(r / 1000) + "." +
            std::to_string(1000 + r % 1000).substr(1) + "}\n";
  }
  return text;
}

// The read end of a pipe that a thread fills with `text`, one write per line as the pipeline
// prints them, and closes.
base::UniqueFd feed(const std::string& text, std::thread& writer) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  writer = std::thread([fd = fds[1], &text] {
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find('\n', at) + 1;
      ssize_t n = ::write(fd, text.data() + at, end - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  return base::UniqueFd(fds[0]);
}

void BM_StdoutReader(benchmark::State& state) {
  const std::string text = stage_lines();
  const fs::path data = fs::temp_directory_path() / ("zentoria-job-lines-" + std::to_string(::getpid()));
  fs::create_directories(data);
  std::mutex mutex;
  std::string batch;
  const double cpu0 = thread_cpu_ns();
  for (auto _ : state) {
    std::thread writer;
    clips::JobServices s;
    // As the shell's event batch takes them: appended under a lock, taken whole now and then.
    s.emit_text = [&](std::string line) {
      std::lock_guard lock(mutex);
      if (!batch.empty()) batch += ',';
      batch.append("[\"job:message\",").append(line).append("]");
      if (batch.size() > 256 * 1024) batch.clear();
    };
    s.emit = [](const nlohmann::json&) {};
    auto slot = std::make_shared<core::ChildSlot>();
    clips::job_stdout_reader(clips::StdoutReaderInput{data, "p", feed(text, writer), std::make_shared<clips::StderrRing>(),
                                                      s, slot, {}, std::make_shared<clips::PipelineWatch>(slot), {}});
    writer.join();
  }
  state.counters["reader ns/line"] = (thread_cpu_ns() - cpu0) / static_cast<double>(state.iterations()) / kLines;
  fs::remove_all(data);
}
BENCHMARK(BM_StdoutReader)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadAndCopyLines(benchmark::State& state) {
  const std::string text = stage_lines();
  std::string out;
  const double cpu0 = thread_cpu_ns();
  for (auto _ : state) {
    std::thread writer;
    base::UniqueFd fd = feed(text, writer);
    clips::LineReader reader(fd.get());
    while (auto line = reader.next_any()) {
      out.assign(line->text);
      benchmark::DoNotOptimize(out);
    }
    writer.join();
  }
  state.counters["reader ns/line"] = (thread_cpu_ns() - cpu0) / static_cast<double>(state.iterations()) / kLines;
}
BENCHMARK(BM_ReadAndCopyLines)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseAndDumpLines(benchmark::State& state) {
  const std::string text = stage_lines();
  for (auto _ : state) {
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find('\n', at);
      auto v = nlohmann::json::parse(text.data() + at, text.data() + end);
      std::string out = v.dump();
      benchmark::DoNotOptimize(out);
      at = end + 1;
    }
  }
  state.counters["ns/line"] =
      benchmark::Counter(static_cast<double>(kLines), benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseAndDumpLines)->Unit(benchmark::kMillisecond);

}  // namespace
