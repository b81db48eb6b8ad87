#include "base/child.h"
#include "base/json_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace zentoria::base;
using namespace std::chrono_literals;

namespace {

std::string read_all(UniqueFd& fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd.get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

}  // namespace

TEST(Child, ExplicitEnvironmentAndArgv) {
  Env env;
  env.set("PATH", "/usr/bin:/bin");
  env.set("ONLY_THIS", "yes");
  auto child = Child::spawn({.program = "sh", .args = {"-c", "echo \"$ONLY_THIS:$HOME:$1\"", "sh", "--flag"},
                             .env = env});
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(read_all(child->stdout_fd()), "yes::--flag\n");
  EXPECT_TRUE(child->wait().success());
}

TEST(Child, MissingProgramIsAnError) {
  Env env;
  env.set("PATH", "/nonexistent");
  auto child = Child::spawn({.program = "sh", .env = env});
  EXPECT_FALSE(child);
  EXPECT_FALSE(Child::spawn({.program = "/nonexistent/tool"}));
}

TEST(Child, GroupKillReachesGrandchildren) {
  auto child = Child::spawn({.program = "sh", .args = {"-c", "sleep 300 & echo $!; wait"}, .new_group = true});
  ASSERT_TRUE(child);
  std::string line;
  char c;
  while (::read(child->stdout_fd().get(), &c, 1) == 1 && c != '\n') line += c;
  pid_t grandchild = std::stoi(line);
  EXPECT_EQ(::getpgid(grandchild), child->pid());
  EXPECT_TRUE(child->kill(SIGKILL));
  EXPECT_EQ(child->wait().signal, SIGKILL);
  for (int i = 0; i < 200 && ::kill(grandchild, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_NE(::kill(grandchild, 0), 0);
}

TEST(Child, DroppedChildIsKilledAndReaped) {
  pid_t pid;
  {
    auto child = Child::spawn({.program = "sleep", .args = {"300"}});
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  EXPECT_NE(::kill(pid, 0), 0);  // gone, and not a zombie of ours
}

TEST(RunWithTimeout, Outcomes) {
  struct Case {
    const char* name;
    std::string script;
    std::chrono::milliseconds deadline;
    size_t max_out;
    bool timed_out;
    int code;
    std::string out;
  };
  const Case cases[] = {
      {"ok", "echo hello", 5000ms, 1024, false, 0, "hello\n"},
      {"status", "echo oops; exit 3", 5000ms, 1024, false, 3, "oops\n"},
      {"capped", "printf 1234567890", 5000ms, 4, false, 0, "1234"},
      {"never ends", "sleep 300", 300ms, 1024, true, -1, ""},
      // The child exits but a grandchild keeps the pipe open: the run still ends.
      {"grandchild holds pipe", "sleep 300 & echo done", 10000ms, 1024, false, 0, "done\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run_with_timeout({.program = "sh", .args = {"-c", c.script}}, c.deadline, c.max_out);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->timed_out, c.timed_out);
    if (!c.timed_out) EXPECT_EQ(r->status.code, c.code);
    EXPECT_EQ(r->out, c.out);
  }
}

TEST(JsonFile, AtomicWriteReplacesWholeAndLeavesNoTemp) {
  auto dir = std::filesystem::temp_directory_path() / ("zentoria-jf-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "library.json";
  ASSERT_TRUE(write_json_file_atomic(file, {{"b", 1}, {"a", {{"d", 2}, {"c", 3}}}}));
  EXPECT_EQ(*read_file(file), "{\n  \"a\": {\n    \"c\": 3,\n    \"d\": 2\n  },\n  \"b\": 1\n}");
  EXPECT_FALSE(std::filesystem::exists(dir / "library.json.tmp"));
  EXPECT_FALSE(read_json_file(dir / "missing.json"));
  ASSERT_TRUE(write_file(dir / "bad.json", "{"));
  EXPECT_FALSE(read_json_file(dir / "bad.json"));
  std::filesystem::remove_all(dir);
}
