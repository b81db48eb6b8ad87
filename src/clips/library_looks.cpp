#include "clips/library_looks.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "base/child.h"
#include "base/ids.h"

namespace zentoria::clips {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kTranscribedMinBytes = 61;

// Entries coming, going or being renamed, and the folder itself going.
constexpr std::uint32_t kEntryEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// The transcript's size matters, not only whether it is there.
constexpr std::uint32_t kMediaEvents = kEntryEvents | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;
constexpr std::uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

// File systems whose changes can come from another machine, where inotify sees nothing.
bool remote_file_system(int fd) {
  struct statfs st {};
  if (::fstatfs(fd, &st) != 0) return true;
  switch (static_cast<unsigned long>(st.f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFF534D42UL:  // cifs
    case 0xFE534D42UL:  // smb2
    case 0x65735546UL:  // fuse
    case V9FS_MAGIC:
    case CODA_SUPER_MAGIC:
    case AFS_SUPER_MAGIC:
    case 0x00C36400UL:  // ceph
      return true;
    default:
      return false;
  }
}

std::string transcribed_text(bool transcribed) { return transcribed ? "true" : "false"; }

void append_missing_list(std::string& out, const std::string& missing) {
  if (missing.empty()) return;
  out += ",\"missingClips\":[";
  out += missing;
  out += ']';
}

// --- Looking without watches --------------------------------------------------------------------

// Each file is looked up from its folder's descriptor when there is one: a short walk apiece.
std::string missing_of(const ClipFiles& outputs, int folder_fd, bool all_gone = false) {
  std::string list;
  for (const auto& [index, path] : outputs) {
    struct stat st {};
    const bool there = all_gone          ? false
                       : folder_fd >= 0 ? ::fstatat(folder_fd, path.data() + path.rfind('/') + 1, &st, 0) == 0
                                        : ::stat(path.data(), &st) == 0;
    if (there && S_ISREG(st.st_mode)) continue;
    if (!list.empty()) list += ',';
    list += std::to_string(index);
  }
  return list;
}

// What the clip files of a folder looked like: the folder's change time moves whenever a file in
// it comes or goes, so one stat of the folder stands for a stat of each clip.
struct FolderLook {
  struct timespec mtime {};
  ino_t ino = 0;
  bool known = false;
  std::string missing;
};

// The finished clips whose file is gone, for a folder that is not watched.
std::string unwatched_missing(const ClipFiles& outputs, const std::string& folder, FolderLook& look, int projects_fd,
                              std::string_view projects_prefix) {
  if (outputs.empty()) return {};
  // A folder below the projects folder is reached from its descriptor, not walked from the root.
  const bool below = projects_fd >= 0 && folder.size() > projects_prefix.size() + 1 &&
                     folder.compare(0, projects_prefix.size(), projects_prefix) == 0 &&
                     folder[projects_prefix.size()] == '/';
  const int at = below ? projects_fd : AT_FDCWD;
  const char* where = below ? folder.c_str() + projects_prefix.size() + 1 : folder.c_str();
  // What earlier lists saw of each folder, across versions of library.json.
  static std::mutex seen_mutex;
  static std::map<std::string, std::pair<ClipFiles, FolderLook>> seen;
  struct stat st {};
  if (folder.empty() || ::fstatat(at, where, &st, 0) != 0) {
    // Without their folder none of the files can be there: no need to look at each.
    const bool gone = !folder.empty() && (errno == ENOENT || errno == ENOTDIR);
    look.known = false;
    look.missing = missing_of(outputs, -1, gone);
    return look.missing;
  }
  const bool settled = std::time(nullptr) - st.st_mtim.tv_sec > 1;  // a change within the clock's tick
  auto same = [&](const FolderLook& l) {
    return settled && l.known && l.ino == st.st_ino && l.mtime.tv_sec == st.st_mtim.tv_sec &&
           l.mtime.tv_nsec == st.st_mtim.tv_nsec;
  };
  if (!same(look)) {
    std::lock_guard lock(seen_mutex);
    auto it = seen.find(folder);
    if (it != seen.end() && it->second.first == outputs && same(it->second.second)) {
      look = it->second.second;
    } else {
      base::UniqueFd dir(::openat(at, where, O_PATH | O_DIRECTORY | O_CLOEXEC));
      look = {st.st_mtim, st.st_ino, settled, missing_of(outputs, dir ? dir.get() : -1)};
      seen[folder] = {outputs, look};
    }
  }
  return look.missing;
}

}  // namespace

// --- Watched folders ------------------------------------------------------------------------------

struct ProjectLooks::Impl {
  enum class Kind { project, media, clips };
  enum Slot { kProject = 0, kMedia = 1, kClips = 2 };

  struct State {
    bool clean = false;    // nothing watched moved since `piece` was made
    ClipFiles outputs;     // what `piece` was made from
    std::string folder;
    std::shared_ptr<const ProjectFiles> files;  // when given held apart: the very files `outputs` equal
    std::string piece;
    FolderLook look;       // for a project that is not watched
    int wds[3] = {-1, -1, -1};
    std::string clip_sub;  // the clip folder's name in the project folder; empty: the project folder itself
    std::uint64_t listed = 0;
    std::uint64_t version = 0;  // of the set of projects `outputs` and `folder` came from
  };

  struct Watch {
    std::string id;
    Kind kind;
  };

  fs::path data_dir;
  std::string projects_prefix;
  std::mutex mutex;
  base::UniqueFd inotify;
  base::UniqueFd projects_fd;  // the projects folder the watches belong to
  dev_t projects_dev = 0;
  ino_t projects_ino = 0;
  int data_wd = -1;
  int projects_wd = -1;
  std::unordered_map<std::string, State> states;  // by project id
  std::unordered_map<int, Watch> watches;
  std::uint64_t calls = 0;
  std::size_t looked = 0;
  // The last answer while every project in it was watched and clean, for the set `steady_version`;
  // anything that moved or was forgotten since clears it. A repeated list then touches no state.
  std::vector<std::string> steady;
  std::uint64_t steady_version = 0;

  bool watching() const { return inotify && projects_wd >= 0 && data_wd >= 0; }

  void forget_watches() {
    for (const auto& [wd, watch] : watches) ::inotify_rm_watch(inotify.get(), wd);
    watches.clear();
    if (inotify && projects_wd >= 0) ::inotify_rm_watch(inotify.get(), projects_wd);
    if (inotify && data_wd >= 0) ::inotify_rm_watch(inotify.get(), data_wd);
    projects_wd = data_wd = -1;
    steady_version = 0;
    for (auto& [id, state] : states) {
      state.clean = false;
      for (int& wd : state.wds) wd = -1;
    }
  }

  // The projects folder as it is now; every watch starts again when it is another folder than the
  // one watched (replaced, or made since).
  void check_projects_folder() {
    base::UniqueFd fd(::open(projects_prefix.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) {
      if (projects_fd) forget_watches();
      projects_fd.reset();
      return;
    }
    if (projects_fd && st.st_dev == projects_dev && st.st_ino == projects_ino) return;
    forget_watches();
    projects_fd = std::move(fd);
    projects_dev = st.st_dev;
    projects_ino = st.st_ino;
    base::UniqueFd probe(::open(projects_prefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!inotify || !probe || remote_file_system(probe.get())) return;
    data_wd = ::inotify_add_watch(inotify.get(), data_dir.c_str(), kEntryEvents | IN_ONLYDIR);
    projects_wd = ::inotify_add_watch(inotify.get(), projects_prefix.c_str(), kEntryEvents | IN_ONLYDIR);
    if (!watching()) forget_watches();
  }

  void dirty(const std::string& id) {
    auto it = states.find(id);
    if (it != states.end()) it->second.clean = false;
  }

  void all_dirty() {
    for (auto& [id, state] : states) state.clean = false;
  }

  // Reads what moved since the last call.
  void drain() {
    if (!inotify) return;
    alignas(struct inotify_event) char buf[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(inotify.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        handle(*event);
      }
    }
  }

  void handle(const struct inotify_event& event) {
    steady_version = 0;
    const std::string_view name = event.len ? std::string_view(event.name) : std::string_view();
    if (event.mask & IN_Q_OVERFLOW) return all_dirty();
    if (event.wd == data_wd) {
      // The projects folder replaced or gone: looked at again as a new folder on the next call.
      if (name == "projects" || (event.mask & kSelfEvents)) projects_dev = 0, projects_ino = 0;
      return;
    }
    if (event.wd == projects_wd) {
      if (event.mask & kSelfEvents) projects_dev = 0, projects_ino = 0;
      else dirty(std::string(name));
      return;
    }
    auto it = watches.find(event.wd);
    if (it == watches.end()) return;
    const Watch watch = it->second;
    if (event.mask & IN_IGNORED) watches.erase(it);
    auto state = states.find(watch.id);
    if (state == states.end()) return;
    State& s = state->second;
    if (event.mask & IN_IGNORED) {
      for (int& wd : s.wds)
        if (wd == event.wd) wd = -1;
    }
    if (event.mask & kSelfEvents) return void(s.clean = false);
    switch (watch.kind) {
      case Kind::project:
        if (name == "media" || s.clip_sub.empty() || name == s.clip_sub) s.clean = false;
        break;
      case Kind::media:
        if (name == "transcript.json") s.clean = false;
        break;
      case Kind::clips:
        s.clean = false;
        break;
    }
  }

  // Watches one folder of a project; false when it exists and still cannot be watched.
  bool watch(State& s, const std::string& id, Slot slot, const std::string& rel, std::uint32_t events, Kind kind) {
    const std::string path = projects_prefix + '/' + rel;
    // Links are not followed: a change behind one would not show in the folder watched.
    const int wd = ::inotify_add_watch(inotify.get(), path.c_str(), events | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (s.wds[slot] >= 0 && s.wds[slot] != wd) {
      watches.erase(s.wds[slot]);
      ::inotify_rm_watch(inotify.get(), s.wds[slot]);
    }
    s.wds[slot] = wd;
    if (wd >= 0) {
      watches[wd] = Watch{id, kind};
      return true;
    }
    // A folder that is not there yet shows in its parent's watch when it comes.
    return errno == ENOENT;
  }

  // The clip folder's name inside the project folder, when the clips lie there (or in the project
  // folder itself: "").
  std::optional<std::string> clip_sub_of(const ProjectFiles& p) const {
    if (p.outputs.empty()) return std::string();
    const std::string project = projects_prefix + '/' + p.id;
    if (p.folder == project) return std::string();
    if (p.folder.size() <= project.size() + 1 || p.folder.compare(0, project.size(), project) != 0 ||
        p.folder[project.size()] != '/')
      return std::nullopt;
    std::string sub = p.folder.substr(project.size() + 1);
    if (sub.empty() || sub == "." || sub == ".." || sub == "media" || sub.find('/') != std::string::npos)
      return std::nullopt;
    return sub;
  }

  // Looks at a project on disk; true when everything it read is watched.
  bool look(State& s, const ProjectFiles& p) {
    ++looked;
    const bool id_ok = !p.id.empty() && base::valid_project_id(p.id);
    auto sub = id_ok && watching() ? clip_sub_of(p) : std::nullopt;
    bool watched = false;
    if (sub) {
      s.clip_sub = *sub;
      // Watches first, then the look: a change in between shows on both, never on neither.
      watched = watch(s, p.id, kProject, p.id, kEntryEvents, Kind::project) &&
                watch(s, p.id, kMedia, p.id + "/media", kMediaEvents, Kind::media);
      if (!s.clip_sub.empty())
        watched = watch(s, p.id, kClips, p.id + '/' + s.clip_sub, kEntryEvents | IN_ATTRIB, Kind::clips) && watched;
    }
    const int projects = projects_fd ? projects_fd.get() : -1;
    bool transcribed = false;
    if (id_ok && projects >= 0) {
      const std::string rel = p.id + "/media/transcript.json";
      struct stat st {};
      bool there = ::fstatat(projects, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
      if (there && S_ISLNK(st.st_mode)) {
        watched = false;  // its target can change unseen
        there = ::fstatat(projects, rel.c_str(), &st, 0) == 0;
      }
      transcribed = there && static_cast<std::uint64_t>(st.st_size) >= kTranscribedMinBytes;
    }
    std::string missing;
    if (watched && !p.outputs.empty()) {
      const std::string dir = s.clip_sub.empty() ? p.id : p.id + '/' + s.clip_sub;
      base::UniqueFd folder(::openat(projects, dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      for (const auto& [index, path] : p.outputs) {
        struct stat st {};
        const char* name = path.data() + path.rfind('/') + 1;
        bool there = folder && ::fstatat(folder.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (there && S_ISLNK(st.st_mode)) {
          watched = false;  // its target can go unseen
          there = ::fstatat(folder.get(), name, &st, 0) == 0;
        }
        if (there && S_ISREG(st.st_mode)) continue;
        if (!missing.empty()) missing += ',';
        missing += std::to_string(index);
      }
    } else {
      missing = unwatched_missing(p.outputs, p.folder, s.look, projects, projects_prefix);
    }
    s.piece = transcribed_text(transcribed);
    append_missing_list(s.piece, missing);
    return watched;
  }
};

ProjectLooks::ProjectLooks(fs::path data_dir) : m(std::make_unique<Impl>()) {
  m->data_dir = std::move(data_dir);
  m->projects_prefix = (m->data_dir / "projects").string();
  m->inotify = base::UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
}

ProjectLooks::~ProjectLooks() = default;

const fs::path& ProjectLooks::data_dir() const { return m->data_dir; }

std::size_t ProjectLooks::last_looked() const {
  std::lock_guard lock(m->mutex);
  return m->looked;
}

namespace {
const ProjectFiles& files_of(const ProjectFiles& p) { return p; }
const ProjectFiles& files_of(const std::shared_ptr<const ProjectFiles>& p) { return *p; }
std::shared_ptr<const ProjectFiles> held_of(const ProjectFiles&) { return nullptr; }
const std::shared_ptr<const ProjectFiles>& held_of(const std::shared_ptr<const ProjectFiles>& p) { return p; }
}  // namespace

void ProjectLooks::pieces(const std::vector<ProjectFiles>& projects, std::uint64_t version,
                          std::vector<std::string>& out) {
  pieces_of(projects, version, out);
}

void ProjectLooks::pieces(const std::vector<std::shared_ptr<const ProjectFiles>>& projects, std::uint64_t version,
                          std::vector<std::string>& out) {
  pieces_of(projects, version, out);
}

template <typename Projects>
void ProjectLooks::pieces_of(const Projects& projects, std::uint64_t version, std::vector<std::string>& out) {
  std::lock_guard lock(m->mutex);
  Impl& d = *m;
  const std::uint64_t call = ++d.calls;
  d.looked = 0;
  d.drain();
  d.check_projects_folder();
  if (version != 0 && d.steady_version == version && d.steady.size() == projects.size()) {
    out = d.steady;
    return;
  }
  d.steady_version = 0;
  out.clear();
  out.reserve(projects.size());
  bool steady = version != 0;
  Impl::State no_id;
  for (const auto& held : projects) {
    const ProjectFiles& p = files_of(held);
    if (p.id.empty()) {
      // Nothing to keep it under: looked at each time.
      no_id.look = {};
      d.look(no_id, p);
      out.push_back(no_id.piece);
      steady = false;
      continue;
    }
    Impl::State& s = d.states[p.id];
    const bool twice = s.listed == call;  // the same id twice: each looked at for itself
    if (twice) s.clean = false;
    s.listed = call;
    // Files a list took over from the one before are the same object, held here: not compared.
    const bool same_files = (version != 0 && s.version == version) || (s.files && s.files.get() == &p) ||
                            (s.outputs == p.outputs && s.folder == p.folder);
    s.files = held_of(held);
    if (!s.clean || !same_files) {
      s.outputs = p.outputs;
      s.folder = p.folder;
      s.clean = d.look(s, p);
    }
    s.version = s.clean && !twice ? version : 0;
    steady = steady && s.clean && !twice;
    out.push_back(s.piece);
  }
  if (steady) {
    d.steady = out;
    d.steady_version = version;
  }
  // Projects gone from the library leave their watches.
  if (d.states.size() > projects.size()) {
    for (auto it = d.states.begin(); it != d.states.end();) {
      if (it->second.listed == call) {
        ++it;
        continue;
      }
      for (int wd : it->second.wds) {
        if (wd < 0) continue;
        d.watches.erase(wd);
        ::inotify_rm_watch(d.inotify.get(), wd);
      }
      it = d.states.erase(it);
    }
  }
}

}  // namespace zentoria::clips
