/*
 * Runs real processes and writes real files to check the helpers for child processes and for JSON
 * files. The process tests start small programs, mostly sh scripts, and judge them from outside:
 * by their output, their exit status and whether a pid still exists. The file tests work in
 * temporary directories named after the process id, so that parallel runs do not meet, and count
 * the entries to find forgotten temporaries. The tests share no state and can run in any order.
 */
#include "base/child.h"
#include "base/json_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <variant>
#include <vector>

using namespace zentoria::base;
using namespace std::chrono_literals;

namespace {

// Reads until the end of the stream, which comes once every process holding the write end has
// closed it. A read error also ends the loop and gives what had arrived.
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
  // The "sh" after the script fills $0, so "--flag" becomes $1. HOME is not in the given
  // environment and so prints as nothing, whatever the test's own HOME is.
  auto child = Child::spawn({.program = "sh", .args = {"-c", "echo \"$ONLY_THIS:$HOME:$1\"", "sh", "--flag"},
                             .env = env});
  ASSERT_TRUE(child) << child.error();
  // Output is read before wait(): a child blocked on a full pipe would not exit.
  EXPECT_EQ(read_all(child->stdout_fd()), "yes::--flag\n");
  EXPECT_TRUE(child->wait().success());
}

// The failure must come from spawn itself, not from a child that starts and exits with an error.
// The first case also shows that the program is looked up in the PATH given, as the test's own
// would find sh.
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
  // Read byte by byte up to the line's end, because the sleeping grandchild keeps the pipe open
  // and the end of the stream would not come.
  char c;
  while (::read(child->stdout_fd().get(), &c, 1) == 1 && c != '\n') line += c;
  pid_t grandchild = std::stoi(line);
  EXPECT_EQ(::getpgid(grandchild), child->pid());
  EXPECT_TRUE(child->kill(SIGKILL));
  EXPECT_EQ(child->wait().signal, SIGKILL);
  // The grandchild is not ours to reap, and kill(pid, 0) still succeeds on a zombie, so whoever
  // inherits it gets up to 2 s (200 times 10 ms).
  for (int i = 0; i < 200 && ::kill(grandchild, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_NE(::kill(grandchild, 0), 0);
}

// The destructor has to kill and also reap before it returns: the check follows at once, with no
// waiting loop.
TEST(Child, DroppedChildIsKilledAndReaped) {
  pid_t pid;
  {
    auto child = Child::spawn({.program = "sleep", .args = {"300"}});
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  EXPECT_NE(::kill(pid, 0), 0);  // gone, and not a zombie of ours
}

// A run past its deadline is still a result, with timed_out set; its code is not compared. The cap
// is inclusive, so 4 bytes under a cap of 4 pass. In the last case the pipe stays open for 300 s,
// so the child's exit has to end the run, and what it wrote must still be there.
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
      {"exactly the cap", "printf 1234", 5000ms, 4, false, 0, "1234"},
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

// A cut output would be read as a whole one.
TEST(RunWithTimeout, OutputPastTheCapFailsTheRun) {
  // The first script ends by itself after 10 bytes; "yes" does not stop, so the cap has to end it.
  // Reaching the deadline would have given a result with timed_out set, not an error.
  for (const char* script : {"printf 1234567890", "yes"}) {
    SCOPED_TRACE(script);
    auto r = run_with_timeout({.program = "sh", .args = {"-c", script}}, 10000ms, 4);
    EXPECT_FALSE(r);
  }
}

TEST(Child, InheritsNoDescriptorAboveTwo) {
  // As another thread (GTK, libcurl) might have it: open without close-on-exec.
  int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 3);
  const std::string probe = "[ -e /proc/self/fd/" + std::to_string(fd) + " ] && echo open || echo closed";
  // The descriptor is closed after the run, so it is open in this process while the child is
  // created.
  auto r = run_with_timeout({.program = "sh", .args = {"-c", probe}}, 10000ms);
  ::close(fd);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "closed\n");
}

// A child that has exited no longer reads its stdin: the write says so and the process lives on.
TEST(Child, WriteToAChildThatHasGone) {
  // Under the default action a SIGPIPE kills the process, so the test does not depend on some
  // earlier code having ignored the signal.
  ASSERT_NE(std::signal(SIGPIPE, SIG_DFL), SIG_ERR);
  auto child = Child::spawn({.program = "true", .in = Stdio::pipe});
  ASSERT_TRUE(child) << child.error();
  // Waiting first makes the outcome certain: the child is gone, and with it the reading end of the
  // pipe.
  child->wait();
  EXPECT_EQ(write_to_child(child->stdin_fd().get(), "{\"cmd\":\"stop\"}\n"), WriteOutcome::gone);
  sigset_t pending;
  sigpending(&pending);
  // A signal merely held back during the write would still be pending and would strike when
  // unblocked.
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));

  auto reader = Child::spawn({.program = "cat", .in = Stdio::pipe, .out = Stdio::null});
  ASSERT_TRUE(reader);
  EXPECT_EQ(write_to_child(reader->stdin_fd().get(), "x\n"), WriteOutcome::written);
  // Closing stdin is what lets cat finish; without it wait() would block.
  reader->stdin_fd().reset();
  EXPECT_TRUE(reader->wait().success());
}

TEST(JsonFile, UntrustedJsonDepth) {
  struct Case {
    const char* name;
    std::string text;
    bool parsed;
  };
  const Case cases[] = {
      {"flat", R"({"a":[1,2,{"b":3}]})", true},
      {"64 levels", std::string(64, '[') + std::string(64, ']'), true},
      {"65 levels", std::string(65, '[') + std::string(65, ']'), false},
      {"100000 levels", std::string(100000, '['), false},
      {"brackets inside strings do not count", "[\"" + std::string(200, '[') + "\\\"\"]", true},
      {"not JSON", "{", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(!parse_untrusted_json(c.text).is_discarded(), c.parsed);
  }
}

// Two writers, or a leftover of an earlier run, never touch each other's temporary file.
TEST(JsonFile, AtomicWriteLeavesOtherTemporariesAlone) {
  auto dir = std::filesystem::temp_directory_path() / ("zentoria-jf2-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "library.json";
  ASSERT_TRUE(write_file(dir / "library.json.tmp", "someone else's"));
  ASSERT_TRUE(write_file_atomic(file, "mine"));
  EXPECT_EQ(*read_file(file), "mine");
  EXPECT_EQ(*read_file(dir / "library.json.tmp"), "someone else's");

  // Each thread writes 4096 copies of its own letter, 'a' to 'd'. A reader may find another
  // writer's content, but it must have the full length and a single letter; anything else is a mix
  // of two writes.
  constexpr int kWriters = 4, kRounds = 100;
  std::vector<std::thread> writers;
  std::atomic<bool> torn = false;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      const std::string mine(4096, static_cast<char>('a' + w));
      for (int i = 0; i < kRounds; ++i) {
        if (!write_file_atomic(file, mine)) torn = true;
        auto now = read_file(file);
        if (!now || now->size() != 4096 || now->find_first_not_of(now->front()) != std::string::npos) torn = true;
      }
    });
  for (auto& t : writers) t.join();
  EXPECT_FALSE(torn);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++entries;
  // The two entries are library.json and the foreign library.json.tmp, which must survive.
  EXPECT_EQ(entries, 2u) << "no temporary left behind";
  std::filesystem::remove_all(dir);
}

TEST(JsonFile, AtomicWriteReplacesWholeAndLeavesNoTemp) {
  auto dir = std::filesystem::temp_directory_path() / ("zentoria-jf-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "library.json";
  ASSERT_TRUE(write_json_file_atomic(file, {{"b", 1}, {"a", {{"d", 2}, {"c", 3}}}}));
  // Keys come out sorted, indented by two spaces, with no line break at the end.
  EXPECT_EQ(*read_file(file), "{\n  \"a\": {\n    \"c\": 3,\n    \"d\": 2\n  },\n  \"b\": 1\n}");
  EXPECT_FALSE(std::filesystem::exists(dir / "library.json.tmp"));
  EXPECT_FALSE(read_json_file(dir / "missing.json"));
  ASSERT_TRUE(write_file(dir / "bad.json", "{"));
  EXPECT_FALSE(read_json_file(dir / "bad.json"));
  std::filesystem::remove_all(dir);
}

// Content given as pieces, some ranges of another open file, is written byte for byte in order,
// also where pieces and ranges cross the steps the writer hands to the disk (4 MiB) or its copy
// buffer (256 KiB). A range past the end of its file fails the write and leaves the old content.
TEST(JsonFile, AtomicWriteFromPiecesGivesTheirBytesInOrder) {
  auto dir = std::filesystem::temp_directory_path() / ("zentoria-jf3-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto source_path = dir / "source";
  std::string source(9 << 20, '\0');
  // Multiplying by 7 alone would repeat every 26 bytes; i / 4093 shifts the pattern so that data
  // from a wrong offset shows. Byte 4093 gives (28651 + 1) % 26 = 0, so 'a', where the plain
  // pattern has 'z'.
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
  ASSERT_TRUE(write_file(source_path, source));
  UniqueFd src(::open(source_path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(src);
  const std::string small = "<kept>";
  const std::string big((4 << 20) + 3, 'B');
  struct Range {
    std::size_t from, length;
  };
  struct Case {
    const char* name;
    std::vector<std::variant<std::string_view, Range>> pieces;
  };
  // The sizes aim at the boundaries. In "around a short text" the first range stops one byte
  // before 4 MiB, so the 6-byte text straddles the step. In "odd offsets" the ranges are one byte
  // shorter and one byte longer than the copy buffer, and the last one jumps back in the source.
  const Case cases[] = {
      {"nothing", {}},
      {"empty pieces", {std::string_view(), Range{5, 0}, std::string_view()}},
      {"a file whole", {Range{0, source.size()}}},
      {"around a short text", {Range{0, (4 << 20) - 1}, std::string_view(small), Range{(4 << 20) + 5, source.size() - (4 << 20) - 5}}},
      {"odd offsets across buffers", {Range{1, 262143}, Range{262145, 262145}, std::string_view(small), Range{3, 5 << 20}}},
      {"texts across steps", {std::string_view(big), Range{17, 100}, std::string_view(big), std::string_view(small)}},
      {"the last byte", {Range{source.size() - 1, 1}}},
  };
  const auto file = dir / "library.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FilePiece> pieces;
    std::string expected;
    for (const auto& p : c.pieces) {
      if (const auto* text = std::get_if<std::string_view>(&p)) {
        pieces.emplace_back(*text);
        expected += *text;
      } else {
        const auto& r = std::get<Range>(p);
        pieces.emplace_back(src.get(), static_cast<off_t>(r.from), r.length);
        expected.append(source, r.from, r.length);
      }
    }
    ASSERT_TRUE(write_file_atomic_from(file, std::span<const FilePiece>(pieces)));
    // Compared inside EXPECT_TRUE so that a failure prints two sizes and not megabytes of text.
    EXPECT_TRUE(*read_file(file) == expected) << "sizes " << read_file(file)->size() << " and " << expected.size();
  }
  const std::string before = *read_file(file);
  // The range starts 1 MiB into a 9 MiB file and asks for 9 MiB, so 1 MiB is lacking. The big text
  // before it means that more than one step has been written when the failure comes, and the old
  // file must still be whole.
  const FilePiece past_end[] = {FilePiece(std::string_view(big)), FilePiece(src.get(), 1 << 20, source.size())};
  auto failed = write_file_atomic_from(file, std::span<const FilePiece>(past_end));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("ended early"), std::string::npos);
  EXPECT_TRUE(*read_file(file) == before);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++entries;
  EXPECT_EQ(entries, 2u) << "no temporary left behind";
  std::filesystem::remove_all(dir);
}
