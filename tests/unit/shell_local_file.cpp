/*
 * Checks that open_local_file hands out a descriptor only for regular files whose real location
 * the scope accepts. Tree builds a temporary folder with one file inside the root and one outside,
 * and its scope() gives the predicate passed to each call. The first test goes through fixed paths
 * and links; the second changes a link from another thread while files are being opened.
 */
#include "shell/local_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

using namespace zentoria;
namespace fs = std::filesystem;

namespace {

struct Tree {
  fs::path top, root, outside;
  Tree() {
    // mkdtemp writes the final name into this buffer, so it must be a modifiable string that ends
    // in the six X's.
    std::string tmpl = (fs::temp_directory_path() / "zentoria-lf-XXXXXX").string();
    top = ::mkdtemp(tmpl.data());
    root = top / "root";
    outside = top / "outside";
    fs::create_directories(root / "in");
    fs::create_directories(outside);
    put(root / "in" / "f", "inside");
    put(outside / "f", "outside");
  }
  ~Tree() {
    // With an error code remove_all reports failure instead of throwing, which a destructor must
    // not do.
    std::error_code ec;
    fs::remove_all(top, ec);
  }
  static void put(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }
  // Files below the root, and `outside/allowed` on its own.
  std::function<bool(const std::string&)> scope() const {
    // Both paths are canonical because the temporary folder may itself lie behind a link. The
    // final slash keeps a sibling such as "root2" from matching. "allowed" is joined afterwards,
    // since canonical fails on a file that does not exist.
    return [root = fs::canonical(root).string() + "/", one = (fs::canonical(outside) / "allowed").string()](
               const std::string& p) { return p.starts_with(root) || p == one; };
  }
};

std::string read_all(int fd) {
  std::string out;
  char buf[64];
  // pread takes its offset from what was read so far, so the descriptor's own position does not
  // matter.
  for (ssize_t n; (n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(out.size()))) > 0;) out.append(buf, n);
  return out;
}

}  // namespace

TEST(LocalFile, OpensOnlyRegularFilesInScope) {
  Tree t;
  Tree::put(t.outside / "allowed", "one");
  fs::create_symlink(t.root / "in" / "f", t.root / "link-in");
  fs::create_symlink(t.outside / "f", t.root / "link-out");
  fs::create_symlink(t.outside, t.root / "dir-out");
  fs::create_symlink(t.root / "gone", t.root / "dangling");
  // A plain open of a pipe for reading waits for a writer; none ever comes here, so a blocking
  // open would hang the test.
  ASSERT_EQ(::mkfifo((t.root / "fifo").c_str(), 0600), 0);

  struct Case {
    const char* name;
    fs::path path;
    const char* body;  // nullptr: refused
  };
  const Case cases[] = {
      {"file below the root", t.root / "in" / "f", "inside"},
      {"link to a file below the root", t.root / "link-in", "inside"},
      {"dot-dot staying inside", t.root / "in" / ".." / "in" / "f", "inside"},
      {"file allowed on its own", t.outside / "allowed", "one"},
      {"file outside", t.outside / "f", nullptr},
      {"link to a file outside", t.root / "link-out", nullptr},
      {"folder link out of the root", t.root / "dir-out" / "f", nullptr},
      {"dot-dot leaving the root", t.root / ".." / "outside" / "f", nullptr},
      {"dangling link", t.root / "dangling", nullptr},
      {"folder", t.root / "in", nullptr},
      {"named pipe (must not block)", t.root / "fifo", nullptr},
      {"missing", t.root / "nothing", nullptr},
      {"relative", fs::path("root/in/f"), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = shell::open_local_file(c.path, t.scope());
    if (!c.body) {
      EXPECT_FALSE(opened.fd);
      continue;
    }
    ASSERT_TRUE(opened.fd);
    EXPECT_TRUE(S_ISREG(opened.st.st_mode));
    EXPECT_EQ(read_all(opened.fd.get()), c.body);
    EXPECT_TRUE(t.scope()(opened.path)) << opened.path;
  }
}

// A folder link along the path flips between a folder in scope and one outside while files are
// opened through it: whatever is handed out must be the file inside.
TEST(LocalFile, LinkSwappedAlongThePathNeverLeaksTheFileOutside) {
  Tree t;
  const fs::path flip = t.root / "d", in_link = t.top / "to-in", out_link = t.top / "to-out";
  fs::create_symlink(t.root / "in", in_link);
  fs::create_symlink(t.outside, out_link);
  fs::copy_symlink(in_link, flip);
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    const fs::path spare = t.top / "spare";
    for (bool out = true; !stop; out = !out) {
      fs::copy_symlink(out ? out_link : in_link, spare);
      // rename replaces the link in one step, so the path always exists and points to one folder
      // or the other. It also frees the spare name for the next round.
      fs::rename(spare, flip);
    }
  });
  int inside = 0, leaked = 0;
  for (int i = 0; i < 20000 && leaked == 0; ++i) {
    auto opened = shell::open_local_file(flip / "f", t.scope());
    // A refusal is a correct answer while the link points outside.
    if (!opened.fd) continue;
    if (read_all(opened.fd.get()) == "inside")
      ++inside;
    else
      ++leaked;
  }
  // The thread must be joined before the objects it uses go away, so nothing between its start and
  // here may return early.
  stop = true;
  flipper.join();
  EXPECT_EQ(leaked, 0);
  // Without this, a function that refused everything would pass.
  EXPECT_GT(inside, 0);
}
