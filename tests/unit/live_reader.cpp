// The live watcher's reader over a pipe of the test's own: what a hostile watcher can write.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "live/live_reader.h"

using nlohmann::json;
using namespace zentoria;

namespace {

struct Sent {
  std::vector<json> events;
  std::vector<clips::Incident> reports;
  std::size_t stats = 0;
};

std::shared_ptr<live::LiveShared> shared_into(Sent& sent) {
  auto shared = std::make_shared<live::LiveShared>();
  shared->data_dir = "/nonexistent";
  // The interface gets the value as text, as the real event sink makes it.
  shared->services.emit = [&sent](const json& v) {
    (void)v.dump();
    sent.events.push_back(v);
  };
  shared->services.submit_report = [&sent](const std::filesystem::path&, const clips::Incident& i) {
    sent.reports.push_back(i);
  };
  shared->services.submit_stats_report = [&sent](const std::filesystem::path&, const std::string&, const json&,
                                                 const json&) { ++sent.stats; };
  return shared;
}

// Runs the reader over `output` on its own thread, as the watcher's start does.
bool read_output(const std::string& output, std::shared_ptr<live::LiveShared> shared) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::thread writer([&] {
    std::string_view rest = output;
    while (!rest.empty()) {
      ssize_t n = ::write(fds[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fds[1]);
  });
  std::promise<bool> ready;
  auto ready_seen = ready.get_future();
  std::thread reader(live::live_reader, std::move(ready), shared, base::UniqueFd(fds[0]));
  reader.join();
  writer.join();
  return ready_seen.get();
}

TEST(LiveReader, DeeplyNestedLinesAreDroppedLikeNoise) {
  Sent sent;
  const std::string deep = std::string(100000, '[') + std::string(100000, ']') + "\n";
  const bool ready = read_output(deep + R"({"type":"ready"})" "\n" + deep + "[[1]]\n",
                                 shared_into(sent));
  EXPECT_TRUE(ready);
  ASSERT_EQ(sent.events.size(), 3u);
  EXPECT_EQ(sent.events[0]["type"], "ready");
  EXPECT_EQ(sent.events[1], json::parse("[[1]]"));
  EXPECT_EQ(sent.events[2], (json{{"type", "exit"}}));
}

}  // namespace

namespace {

// A watcher that makes up a new code for every problem, or sends clip-ready without end.
TEST(LiveReports, FloodsAreBounded) {
  Sent sent;
  auto shared = shared_into(sent);
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  shared->clock = [&now] { return now; };
  struct Case {
    const char* name;
    std::function<json(int)> message;
    std::size_t filed;
  } cases[] = {
      {"a new code each time", [](int i) { return json{{"type", "problem"}, {"code", "c" + std::to_string(i)}}; },
       live::kLiveReportKeys},
      {"clip-ready", [](int i) { return json{{"type", "clip-ready"}, {"clipId", "lc-" + std::to_string(i)}}; },
       live::kLiveStatsPerInterval},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto filed = [&] { return sent.reports.size() + sent.stats; };
    const std::size_t before = filed();
    sent.events.clear();
    for (int i = 0; i < 1000; ++i) live::handle_live_message(*shared, c.message(i));
    EXPECT_EQ(sent.events.size(), 1000u) << "every message still reaches the interface";
    EXPECT_EQ(filed() - before, c.filed);
    EXPECT_LE(shared->reported.size(), live::kLiveReportKeys);
    // Half an hour on, the same flood files as much again, and no more.
    now += live::kLiveReportInterval;
    for (int i = 1000; i < 2000; ++i) live::handle_live_message(*shared, c.message(i));
    EXPECT_EQ(filed() - before, 2 * c.filed);
    EXPECT_LE(shared->reported.size(), live::kLiveReportKeys);
  }
}

}  // namespace
