#include "clips/library.h"

#include <fcntl.h>
#include <simdjson.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <utility>
#include <deque>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/child.h"
#include "base/ids.h"
#include "base/json_file.h"
#include "base/worker_pool.h"
#include "base/text.h"
#include "clips/library_looks.h"

namespace zentoria::clips {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kInvalidProject = "projet invalide";

json new_library() { return json{{"schemaVersion", 1}, {"projects", json::array()}}; }

bool is_text(const json& object, const char* key, std::string_view value) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

bool unfinished(const json& object) {
  return is_text(object, "status", "queued") || is_text(object, "status", "rendering");
}

bool has_id(const json& project, std::string_view id) { return project.is_object() && is_text(project, "id", id); }

// A clip's `index` when it is a non-negative JSON integer.
std::optional<std::uint64_t> clip_index(const json& clip) {
  if (!clip.is_object()) return std::nullopt;
  auto it = clip.find("index");
  if (it == clip.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

json* clips_of(json& project) {
  auto it = project.find("clips");
  return it != project.end() && it->is_array() ? &*it : nullptr;
}

json* projects_of(json& root) {
  if (!root.is_object()) return nullptr;
  auto it = root.find("projects");
  return it != root.end() && it->is_array() ? &*it : nullptr;
}

// The library for a removal: a missing file starts afresh. One that exists but cannot be read or
// parsed is refused, so a removal never rewrites it as empty and loses every project.
std::expected<json, std::string> read_for_removal(const fs::path& data_dir) {
  const fs::path file = library_path(data_dir);
  auto root = base::read_json_file(file);
  if (!root) {
    struct stat st{};
    if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) return new_library();
    return std::unexpected("bibliothèque illisible");
  }
  if (!root->is_object()) return std::unexpected("bibliothèque illisible");
  return std::move(*root);
}

// `path` lies strictly below `base`, compared component by component, and has no ".." component.
bool lies_inside(const fs::path& path, const fs::path& base) {
  for (const auto& part : path)
    if (part == "..") return false;
  auto p = path.begin();
  for (const auto& part : base) {
    if (part.empty()) continue;  // a trailing separator
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return p != path.end();
}

std::optional<fs::path> resolved(const fs::path& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return std::nullopt;
  return fs::path(buf);
}

// Deletes `file` when it lies inside `base`, both as written and once its folder is resolved, so
// a link in the path cannot lead the deletion elsewhere; the last component is unlinked
// itself, never followed. Failures are ignored.
void unlink_inside(const fs::path& file, const fs::path& base) {
  if (!lies_inside(file, base)) return;
  const fs::path name = file.filename();
  if (name.empty() || name == "." || name == "..") return;
  auto real_base = resolved(base);
  auto real_parent = resolved(file.parent_path());
  if (!real_base || !real_parent) return;
  if (*real_parent != *real_base && !lies_inside(*real_parent, *real_base)) return;
  int dir = ::open(real_parent->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return;
  ::unlinkat(dir, name.c_str(), 0);
  ::close(dir);
}

// Removes projects/{id} with what it holds; links inside are removed, not followed.
void remove_project_folder(const fs::path& data_dir, std::string_view id) {
  auto real_projects = resolved(projects_dir(data_dir));
  if (!real_projects) return;
  std::error_code ec;
  fs::remove_all(*real_projects / std::string(id), ec);
}

std::optional<std::string> source_path(const json& project) {
  auto it = project.find("source");
  if (it == project.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_object()) {
    auto p = it->find("path");
    if (p != it->end() && p->is_string()) return p->get<std::string>();
  }
  return std::nullopt;
}

std::expected<void, std::string> remove_project_locked(const fs::path& data_dir, std::string_view id) {
  auto read = read_for_removal(data_dir);
  if (!read) return std::unexpected(read.error());
  json root = std::move(*read);
  if (json* projects = projects_of(root)) {
    for (const auto& project : *projects)
      if (has_id(project, id))
        if (auto source = source_path(project)) unlink_inside(*source, imports_dir(data_dir));
    projects->erase(std::remove_if(projects->begin(), projects->end(), [&](const json& p) { return has_id(p, id); }),
                    projects->end());
  }
  if (auto written = library_rewrite(data_dir, root); !written) return written;
  remove_project_folder(data_dir, id);
  return {};
}


}  // namespace

fs::path library_path(const fs::path& data_dir) { return data_dir / "library.json"; }
fs::path projects_dir(const fs::path& data_dir) { return data_dir / "projects"; }
fs::path imports_dir(const fs::path& data_dir) { return data_dir / "imports"; }

std::mutex& library_mutex() {
  static std::mutex m;
  return m;
}

bool library_id_ok(std::string_view id) {
  if (id.empty() || id == "." || id.find("..") != std::string_view::npos) return false;
  for (char c : id) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

json load_library_projects(const fs::path& data_dir) {
  auto root = base::read_json_file(library_path(data_dir));
  if (!root) return json::array();
  json* projects = projects_of(*root);
  return projects ? std::move(*projects) : json::array();
}

namespace {

// A JSON string literal for text that is already valid UTF-8.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  out += '"';
}

// The finished clips of a project that name their file.
std::vector<std::pair<std::uint64_t, std::string>> finished_outputs(simdjson::dom::object project) {
  std::vector<std::pair<std::uint64_t, std::string>> out;
  simdjson::dom::array clips;
  if (project["clips"].get_array().get(clips)) return out;
  for (simdjson::dom::element clip : clips) {
    std::string_view status, output;
    uint64_t index = 0;
    if (clip["status"].get_string().get(status) || status != "done") continue;
    if (clip["index"].get_uint64().get(index)) continue;
    if (clip["output"].get_string().get(output) || output.empty()) continue;
    out.emplace_back(index, std::string(output));
  }
  return out;
}

// The folder holding every one of these files, or empty when they are spread out.
std::string common_folder(const ClipFiles& outputs) {
  if (outputs.empty()) return {};
  const std::string& first = outputs.front().second;
  const auto slash = first.rfind('/');
  if (slash == std::string::npos || slash == 0) return {};
  std::string_view folder(first.data(), slash);
  for (const auto& [index, path] : outputs) {
    if (path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 || path[folder.size()] != '/' ||
        path.find('/', folder.size() + 1) != std::string::npos)
      return {};
  }
  return std::string(folder);
}

// One element of the top-level `projects` array, as read from its own text.
struct ListedProject {
  std::string_view raw;  // the project's text in the file
  std::string updated_at;
  bool object = false;
  bool rebuilt = false;  // stores members the list makes itself: printed member by member
  ProjectFiles files;
};

// Calls `each` with the text of every element of the top-level `projects` array, in order, as it
// is found, so that the element is read again while still in the processor's cache. False when the
// file is not such a library, or `each` said so.
template <typename Each>
bool each_project_span(simdjson::padded_string& file, Each&& each) {
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  simdjson::ondemand::array projects;
  if (parser.iterate(file).get(doc) || doc["projects"].get_array().get(projects)) return false;
  for (auto element : projects) {
    simdjson::ondemand::value v;
    if (element.get(v)) return false;
    std::string_view raw;
    simdjson::ondemand::json_type type;
    if (v.type().get(type)) return false;
    simdjson::error_code error = simdjson::SUCCESS;
    if (type == simdjson::ondemand::json_type::object) {
      simdjson::ondemand::object o;
      error = v.get_object().get(o);
      if (!error) error = o.raw_json().get(raw);
    } else if (type == simdjson::ondemand::json_type::array) {
      simdjson::ondemand::array a;
      error = v.get_array().get(a);
      if (!error) error = a.raw_json().get(raw);
    } else {
      raw = v.raw_json_token();
    }
    if (error || !each(raw)) return false;
  }
  return true;
}

// Appends `raw` without its white space (SIMD, a few GB/s).
void append_minified(std::string& out, std::string_view raw) {
  const size_t at = out.size();
  // Written straight into the string's room, without zeroing it first.
  out.resize_and_overwrite(at + raw.size(), [&](char* data, size_t) {
    size_t length = 0;
    if (simdjson::minify(raw.data(), raw.size(), data + at, length)) {
      std::memcpy(data + at, raw.data(), raw.size());
      return at + raw.size();
    }
    return at + length;
  });
}

}  // namespace

namespace {

// The list as made from one version of library.json. What each project adds from the disk
// (`transcribed`, `missingClips`) is spliced in at its mark and looked at on every call.
struct PreparedList {
  // By mark; shared with the list a keep makes from this one. `version` names this set.
  std::shared_ptr<const std::vector<ProjectFiles>> files;
  std::uint64_t version = 0;
  // The list as last answered, and where each project's piece stands in it (offset, length).
  // A call that finds every piece unchanged answers this very text again.
  mutable std::mutex mutex;
  mutable std::shared_ptr<const std::string> text;
  mutable std::vector<std::pair<std::size_t, std::size_t>> marks;
  // The pieces at the marks, compared apart from the text: a large text is not touched at every mark.
  mutable std::vector<std::string> pieces;
  // Where each project's text starts in `text`: its bytes in the file without their white space.
  // kRebuilt for a project whose members were printed one by one.
  mutable std::vector<std::size_t> starts;
  static constexpr std::size_t kRebuilt = static_cast<std::size_t>(-1);
};

// What tells one version of the file from another without reading it.
struct FileKey {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  long long mtime_ns = 0;
  bool operator==(const FileKey&) const = default;
};

FileKey key_of(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

// Bumped by every write of library.json through this program, so a prepared list never
// outlives a rewrite even where the file system's times are coarse.
std::atomic<std::uint64_t> LIBRARY_WRITES{0};

constexpr long long kSettledNs = 100'000'000;

// The version of library.json this process wrote last. Every write here prints the canonical
// form, so while the file is still that version it needs no reprinting around a change.
std::mutex OURS_MUTEX;
std::optional<FileKey> OURS;

std::expected<void, std::string> write_library_pieces(const fs::path& data_dir,
                                                      std::initializer_list<std::string_view> pieces) {
  struct stat st {};
  auto written = base::write_file_atomic(library_path(data_dir), pieces, 0644, &st);
  {
    std::lock_guard lock(OURS_MUTEX);
    if (written) OURS = key_of(st);
    else OURS.reset();
  }
  LIBRARY_WRITES.fetch_add(1);
  return written;
}

std::expected<void, std::string> write_library_text(const fs::path& data_dir, const std::string& text) {
  return write_library_pieces(data_dir, {text});
}

bool written_here(const FileKey& key) {
  std::lock_guard lock(OURS_MUTEX);
  return OURS && *OURS == key;
}

// The file read whole from an open descriptor, so its key and its bytes are of one version.
bool load_library(const fs::path& data_dir, simdjson::padded_string& out, FileKey& key) {
  base::UniqueFd fd(::open(library_path(data_dir).c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  key = key_of(st);
  // Read straight into the parser's buffer; a file that is not the size it said is another
  // version on its way, and reads as unreadable until it settles.
  const auto size = static_cast<std::size_t>(st.st_size);
  simdjson::padded_string bytes(size);
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd.get(), bytes.data() + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  out = std::move(bytes);
  return true;
}

ProjectLooks& project_looks(const fs::path& data_dir) {
  static std::mutex mutex;
  static std::unique_ptr<ProjectLooks> looks;
  std::lock_guard lock(mutex);
  if (!looks || looks->data_dir() != data_dir) looks = std::make_unique<ProjectLooks>(data_dir);
  return *looks;
}

// The list of one version of library.json, with what each project has on disk as it is now.
void prepare_list(const fs::path& data_dir, simdjson::padded_string& file, PreparedList& out) {
  auto made = std::make_shared<std::string>("[]");
  out.text = made;
  out.marks.clear();
  out.starts.clear();
  out.pieces.clear();
  out.files = std::make_shared<const std::vector<ProjectFiles>>();
  // Each project is parsed on its own by one small parser, whose memory stays in use from one to
  // the next: a tree of the whole file would touch fresh memory of several times its size on
  // every change. Every span lies inside the padded file, so none needs copying.
  simdjson::dom::parser parser;
  std::vector<ListedProject> listed;
  const bool read = each_project_span(file, [&](std::string_view raw) {
    ListedProject& entry = listed.emplace_back();
    entry.raw = raw;
    simdjson::dom::element value;
    if (parser.parse(entry.raw.data(), entry.raw.size(), false).get(value)) return false;  // as an unreadable file
    simdjson::dom::object object;
    if (value.get_object().get(object)) return true;
    entry.object = true;
    std::string_view updated, id;
    if (!object["updatedAt"].get_string().get(updated)) entry.updated_at = updated;
    const bool has_id = !object["id"].get_string().get(id);
    for (auto field : object)
      entry.rebuilt = entry.rebuilt || field.key == "transcribed" || field.key == "missingClips";
    auto outputs = finished_outputs(object);
    std::string folder = common_folder(outputs);
    entry.files = {has_id ? std::string(id) : std::string(), std::move(outputs), std::move(folder)};
    return true;
  });
  if (!read) return;
  std::vector<std::size_t> order(listed.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return listed[b].updated_at < listed[a].updated_at; });

  // What each project has on disk first, so that the text is made whole at once.
  std::vector<ProjectFiles> files;
  for (std::size_t i : order)
    if (listed[i].object) files.push_back(std::move(listed[i].files));
  static std::atomic<std::uint64_t> versions{0};
  out.version = ++versions;
  out.files = std::make_shared<const std::vector<ProjectFiles>>(std::move(files));
  std::vector<std::string> pieces;
  project_looks(data_dir).pieces(*out.files, out.version, pieces);

  std::string& text = *made;
  text.clear();
  text.reserve(file.size() + pieces.size() * 8);
  text += '[';
  bool first = true;
  std::size_t n = 0;
  for (std::size_t i : order) {
    const ListedProject& entry = listed[i];
    if (!first) text += ',';
    first = false;
    if (!entry.object) {
      append_minified(text, entry.raw);
      continue;
    }
    const std::size_t start = text.size();
    if (!entry.rebuilt) {
      append_minified(text, entry.raw);
      text.pop_back();  // the closing brace: `transcribed` goes last
      if (text.back() != '{') text += ',';
    } else {
      // Both members are the list's own: stored copies are dropped, not repeated.
      simdjson::dom::object object;
      if (parser.parse(entry.raw.data(), entry.raw.size(), false).get_object().get(object)) {
        *made = "[]";  // parsed a moment ago: never expected
        out.marks.clear();
        out.starts.clear();
        out.files = std::make_shared<const std::vector<ProjectFiles>>();
        return;
      }
      text += '{';
      for (auto field : object) {
        if (field.key == "transcribed" || field.key == "missingClips") continue;
        append_json_string(text, field.key);
        text += ':';
        text += simdjson::minify(field.value);
        text += ',';
      }
    }
    text += "\"transcribed\":";
    out.marks.emplace_back(text.size(), pieces[n].size());
    out.starts.push_back(entry.rebuilt ? PreparedList::kRebuilt : start);
    text += pieces[n++];
    text += '}';
  }
  text += ']';
  out.pieces = std::move(pieces);
}


std::shared_ptr<const std::string> finish_list(const fs::path& data_dir, const PreparedList& list) {
  std::vector<std::string> pieces;
  project_looks(data_dir).pieces(*list.files, list.version, pieces);
  std::lock_guard lock(list.mutex);
  if (pieces == list.pieces) return list.text;
  const std::string& text = *list.text;
  std::size_t grown = 0;
  for (const auto& piece : pieces) grown += piece.size();
  auto out = std::make_shared<std::string>();
  out->reserve(text.size() + grown);
  std::size_t from = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    auto& [at, length] = list.marks[i];
    std::size_t& start = list.starts[i];
    if (start != PreparedList::kRebuilt) start = out->size() + (start - from);
    out->append(text, from, at - from);
    from = at + length;
    at = out->size();
    length = pieces[i].size();
    *out += pieces[i];
  }
  out->append(text, from, std::string::npos);
  list.text = out;
  list.pieces = std::move(pieces);
  return out;
}

struct PreparedCache {
  std::mutex mutex;
  fs::path data_dir;
  FileKey key;
  std::uint64_t writes = 0;
  std::shared_ptr<const PreparedList> list;
};

PreparedCache& prepared_cache() {
  static PreparedCache cache;
  return cache;
}

}  // namespace

std::shared_ptr<const std::string> library_list_shared(const fs::path& data_dir) {
  // simdjson validates the whole file and its elements serialise without a tree of our own; the
  // result is kept while the file stays the same version, so a repeated list costs the look at
  // what changed on disk since.
  PreparedCache& cache = prepared_cache();
  const std::uint64_t writes = LIBRARY_WRITES.load();
  struct stat st {};
  static const auto empty = std::make_shared<const std::string>("[]");
  if (::stat(library_path(data_dir).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return empty;
  std::shared_ptr<const PreparedList> list;
  {
    std::lock_guard lock(cache.mutex);
    if (cache.list && cache.writes == writes && cache.key == key_of(st) && cache.data_dir == data_dir)
      list = cache.list;
  }
  if (!list) {
    simdjson::padded_string file;
    FileKey key;
    if (!load_library(data_dir, file, key)) return empty;
    auto fresh = std::make_shared<PreparedList>();
    prepare_list(data_dir, file, *fresh);
    list = fresh;
    // A file changed within the last moments may change again within the same tick of a coarse
    // clock with the same size and time: such a version is used once and not kept.
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long now_ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    // The version this program wrote last is known exactly: every other writer renames a new file
    // into place, which changes its inode.
    if (key.mtime_ns <= now_ns - kSettledNs || written_here(key)) {
      std::shared_ptr<const PreparedList> old;
      {
        std::lock_guard lock(cache.mutex);
        cache.data_dir = data_dir;
        cache.key = key;
        cache.writes = writes;
        old = std::exchange(cache.list, list);
      }
      // The version replaced holds a name for every clip: freed beside the answer, not before it.
      if (old) base::run_blocking([old = std::move(old)]() mutable { old.reset(); });
    }
    return fresh->text;  // made with what is on disk now
  }
  return finish_list(data_dir, *list);
}

std::string library_list_text(const fs::path& data_dir) { return *library_list_shared(data_dir); }

json library_list(const fs::path& data_dir) {
  return json::parse(*library_list_shared(data_dir), nullptr, false);
}

std::string library_text(const json& root) { return root.dump(2, ' ', false, json::error_handler_t::replace); }

std::expected<void, std::string> library_rewrite(const fs::path& data_dir, const json& root) {
  return write_library_text(data_dir, library_text(root));
}

namespace {

// Writes a simdjson tree exactly as library_text() writes the same value: two-space indent, keys
// in byte order (the last of duplicate keys wins), numbers and strings as nlohmann-json prints them.
// One value may be swapped for another on the way.
class CanonicalWriter {
 public:
  CanonicalWriter(std::string& out, const void* swap_at, const json* swap_with)
      : m_out(out), m_swap_at(swap_at), m_swap_with(swap_with) {}

  void value(simdjson::dom::element v, int depth) {
    if (m_swap_with && v.is_object() && object_identity(v) == m_swap_at) {
      nested(m_swap_with->dump(2, ' ', false, json::error_handler_t::replace), depth);
      return;
    }
    switch (v.type()) {
      case simdjson::dom::element_type::OBJECT: object(v.get_object().value_unsafe(), depth); break;
      case simdjson::dom::element_type::ARRAY: array(v.get_array().value_unsafe(), depth); break;
      case simdjson::dom::element_type::STRING: string(v.get_string().value_unsafe()); break;
      case simdjson::dom::element_type::INT64: m_out += std::to_string(v.get_int64().value_unsafe()); break;
      case simdjson::dom::element_type::UINT64: m_out += std::to_string(v.get_uint64().value_unsafe()); break;
      case simdjson::dom::element_type::DOUBLE: number(v.get_double().value_unsafe()); break;
      case simdjson::dom::element_type::BOOL: m_out += v.get_bool().value_unsafe() ? "true" : "false"; break;
      case simdjson::dom::element_type::NULL_VALUE: m_out += "null"; break;
    }
  }

  static const void* object_identity(simdjson::dom::element v) {
    std::string_view raw;
    // Every object of the tree has its own place in the tape; the first key's text marks it.
    simdjson::dom::object o = v.get_object().value_unsafe();
    auto it = o.begin();
    if (it == o.end()) return nullptr;
    raw = it.key();
    return raw.data();
  }

 private:
  void indent(int depth) {
    m_out += '\n';
    m_out.append(static_cast<size_t>(depth) * 2, ' ');
  }
  void nested(const std::string& dumped, int depth) {
    for (char c : dumped) {
      m_out += c;
      if (c == '\n') m_out.append(static_cast<size_t>(depth) * 2, ' ');
    }
  }
  void number(double x) {
    if (!std::isfinite(x)) {
      m_out += "null";
      return;
    }
    // The same shortest round-trip form nlohmann-json prints ("2.0", "1e+100").
    char buffer[64];
    char* end = nlohmann::detail::to_chars(buffer, buffer + sizeof buffer, x);
    m_out.append(buffer, end);
  }
  void object(simdjson::dom::object o, int depth) {
    if (m_fields.size() <= static_cast<size_t>(depth)) m_fields.resize(static_cast<size_t>(depth) + 1);
    auto& fields = m_fields[static_cast<size_t>(depth)];
    fields.clear();
    for (auto field : o) fields.emplace_back(field.key, field.value);
    auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(fields.begin(), fields.end(), by_key)) std::stable_sort(fields.begin(), fields.end(), by_key);
    if (fields.empty()) {
      m_out += "{}";
      return;
    }
    m_out += '{';
    bool first = true;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i + 1 < fields.size() && fields[i + 1].first == fields[i].first) continue;  // a later duplicate wins
      if (!first) m_out += ',';
      first = false;
      indent(depth + 1);
      string(fields[i].first);
      m_out += ": ";
      value(fields[i].second, depth + 1);
    }
    indent(depth);
    m_out += '}';
  }
  void array(simdjson::dom::array a, int depth) {
    if (a.size() == 0) {
      m_out += "[]";
      return;
    }
    m_out += '[';
    bool first = true;
    for (simdjson::dom::element e : a) {
      if (!first) m_out += ',';
      first = false;
      indent(depth + 1);
      value(e, depth + 1);
    }
    indent(depth);
    m_out += ']';
  }
  void string(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    m_out += '"';
    size_t plain = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      const auto u = static_cast<unsigned char>(c);
      if (u >= 0x20 && c != '"' && c != '\\') continue;
      m_out.append(text.data() + plain, i - plain);
      plain = i + 1;
      switch (c) {
        case '"': m_out += "\\\""; break;
        case '\\': m_out += "\\\\"; break;
        case '\b': m_out += "\\b"; break;
        case '\f': m_out += "\\f"; break;
        case '\n': m_out += "\\n"; break;
        case '\r': m_out += "\\r"; break;
        case '\t': m_out += "\\t"; break;
        default:
          m_out += "\\u00";
          m_out += kHex[u >> 4];
          m_out += kHex[u & 15];
      }
    }
    m_out.append(text.data() + plain, text.size() - plain);
    m_out += '"';
  }

  std::string& m_out;
  // One list per depth; a deque, so growing it keeps the outer levels in place.
  std::deque<std::vector<std::pair<std::string_view, simdjson::dom::element>>> m_fields;
  const void* m_swap_at;
  const json* m_swap_with;
};

// The first clip `index` of the first project `id` (as the tree lookups of the other rewrites find
// it, the last of duplicate keys winning).
std::optional<simdjson::dom::element> find_clip(simdjson::dom::element root, std::string_view id, std::uint64_t index) {
  auto last_field = [](simdjson::dom::object o, std::string_view key) -> std::optional<simdjson::dom::element> {
    std::optional<simdjson::dom::element> found;
    for (auto field : o)
      if (field.key == key) found = field.value;
    return found;
  };
  simdjson::dom::object top;
  if (root.get_object().get(top)) return std::nullopt;
  auto projects = last_field(top, "projects");
  if (!projects || !projects->is_array()) return std::nullopt;
  simdjson::dom::array project_list = projects->get_array().value_unsafe();
  for (simdjson::dom::element p : project_list) {
    if (!p.is_object()) continue;
    auto pid = last_field(p.get_object().value_unsafe(), "id");
    if (!pid || !pid->is_string() || pid->get_string().value_unsafe() != id) continue;
    auto clips = last_field(p.get_object().value_unsafe(), "clips");
    if (!clips || !clips->is_array()) return std::nullopt;
    simdjson::dom::array clip_list = clips->get_array().value_unsafe();
    for (simdjson::dom::element c : clip_list) {
      if (!c.is_object()) continue;
      auto i = last_field(c.get_object().value_unsafe(), "index");
      if (i && i->is_uint64() && i->get_uint64().value_unsafe() == index) return c;
      if (i && i->is_int64() && i->get_int64().value_unsafe() >= 0 &&
          static_cast<std::uint64_t>(i->get_int64().value_unsafe()) == index)
        return c;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// A keep on a file printed here: only the kept clip is printed again and written between the
// file's bytes before and after it, which gives what the whole reprint would. False when the
// clip is not found as expected; the whole-tree path then decides.
struct FoundClip {
  std::string_view raw;  // its text
  json value;
};

// The first clip of `clips` whose `index` is `index` (a non-negative integer); nothing when there
// is none or a clip before it cannot be read.
std::optional<FoundClip> first_clip_of_index(simdjson::ondemand::array clips, std::uint64_t index) {
  for (auto ce : clips) {
    simdjson::ondemand::object object;
    std::string_view raw;
    if (ce.get_object().get(object) || object.raw_json().get(raw)) return std::nullopt;
    while (!raw.empty() && raw.back() != '}') raw.remove_suffix(1);  // the span runs to the next token
    json clip = json::parse(raw, nullptr, false);
    if (!clip.is_object()) return std::nullopt;
    auto i = clip.find("index");
    if (i == clip.end() || !i->is_number_unsigned() || i->get<std::uint64_t>() != index) continue;
    return FoundClip{raw, std::move(clip)};
  }
  return std::nullopt;
}

// The kept list of the version before a keep, turned into the list of the version the keep
// wrote: the one clip's text swapped, so the next list needs no new read of the library. Left
// alone (and so made afresh) when the project cannot be found exactly once as printed from its
// bytes.
void keep_in_prepared(const fs::path& data_dir, const FileKey& before, std::uint64_t writes_before, std::string_view id,
                      std::uint64_t index, std::string_view printed) {
  PreparedCache& cache = prepared_cache();
  std::lock_guard lock(cache.mutex);
  if (!cache.list || cache.key != before || cache.writes != writes_before || cache.data_dir != data_dir) return;
  const PreparedList& list = *cache.list;
  std::shared_ptr<const std::string> text;
  std::vector<std::pair<std::size_t, std::size_t>> marks;
  std::vector<std::size_t> starts;
  std::vector<std::string> pieces;
  {
    std::lock_guard held(list.mutex);
    text = list.text;
    marks = list.marks;
    starts = list.starts;
    pieces = list.pieces;
  }
  const std::vector<ProjectFiles>& files = *list.files;
  std::size_t found = files.size();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].id != id) continue;
    if (found != files.size()) return;  // the same id twice
    found = i;
  }
  if (found == files.size() || starts[found] == PreparedList::kRebuilt) return;
  // The project's text up to `"transcribed":`, closed again, to find the clip in.
  const std::size_t start = starts[found];
  std::string_view project(text->data() + start, marks[found].first - start);
  constexpr std::string_view kTail = "\"transcribed\":";
  if (!project.ends_with(kTail)) return;
  project.remove_suffix(kTail.size());
  std::string closed(project);
  if (closed.ends_with(',')) closed.pop_back();
  closed += '}';
  simdjson::padded_string padded(closed);
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  simdjson::ondemand::object object;
  simdjson::ondemand::array clips;
  if (parser.iterate(padded).get(doc) || doc.get_object().get(object) ||
      object.find_field_unordered("clips").get_array().get(clips))
    return;
  auto found_clip = first_clip_of_index(clips, index);
  if (!found_clip) return;
  const std::string_view raw = found_clip->raw;
  std::string kept;
  append_minified(kept, printed);
  const std::size_t at = start + static_cast<std::size_t>(raw.data() - padded.data());
  auto out = std::make_shared<std::string>();
  out->reserve(text->size() + kept.size());
  out->append(*text, 0, at);
  *out += kept;
  out->append(*text, at + raw.size(), std::string::npos);
  const auto shift = [&](std::size_t offset) { return offset > at ? offset - raw.size() + kept.size() : offset; };
  auto next = std::make_shared<PreparedList>();
  next->files = list.files;
  next->version = list.version;
  for (auto& s : starts)
    if (s != PreparedList::kRebuilt) s = shift(s);
  next->starts = std::move(starts);
  for (auto& [offset, length] : marks) offset = shift(offset);
  next->marks = std::move(marks);
  next->pieces = std::move(pieces);
  next->text = std::move(out);
  std::lock_guard ours(OURS_MUTEX);
  if (!OURS) return;
  cache.key = *OURS;
  cache.writes = LIBRARY_WRITES.load();
  cache.list = std::move(next);
}

std::optional<std::expected<void, std::string>> keep_in_place(const fs::path& data_dir, simdjson::padded_string& file,
                                                              const FileKey& key, std::string_view id,
                                                              std::uint64_t index) {
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  simdjson::ondemand::array projects;
  if (parser.iterate(file).get(doc) || doc["projects"].get_array().get(projects)) return std::nullopt;
  for (auto element : projects) {
    simdjson::ondemand::object project;
    if (element.get_object().get(project)) return std::nullopt;
    std::string_view pid;
    if (project.find_field_unordered("id").get_string().get(pid) || pid != id) continue;
    simdjson::ondemand::array clips;
    if (project.find_field_unordered("clips").get_array().get(clips)) return std::nullopt;
    auto found = first_clip_of_index(clips, index);
    if (!found) return std::nullopt;
    const std::string_view raw = found->raw;
    json& clip = found->value;
    if (!is_text(clip, "status", "done")) return std::nullopt;
    clip["kept"] = true;
    // Clips stand four levels deep: root, projects, project, clips.
    std::string printed;
    for (char c : clip.dump(2, ' ', false, json::error_handler_t::replace)) {
      if (c == '\n') printed += "\n        ";
      else printed += c;
    }
    const std::string_view whole(file.data(), file.size());
    const size_t at = static_cast<size_t>(raw.data() - file.data());
    const std::uint64_t writes = LIBRARY_WRITES.load();
    auto written = write_library_pieces(data_dir, {whole.substr(0, at), printed, whole.substr(at + raw.size())});
    if (written) keep_in_prepared(data_dir, key, writes, id, index, printed);
    return written;
  }
  return std::nullopt;
}

}  // namespace

LibraryLock::LibraryLock(const fs::path& data_dir) : m_lock(library_mutex()) {
  const fs::path file = data_dir / "library.json.lock";
  m_fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // Without the lock file (a read-only folder) only this process is serialised; the rewrite
  // itself will then fail and say so.
  if (m_fd >= 0)
    while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

LibraryLock::~LibraryLock() {
  if (m_fd >= 0) ::close(m_fd);  // closing releases the lock
}

std::expected<void, std::string> library_keep_clip(const fs::path& data_dir, std::string_view id, std::uint64_t index) {
  if (!library_id_ok(id)) return std::unexpected(kInvalidProject);
  LibraryLock lock(data_dir);
  // simdjson reads the library in a few milliseconds and the writer prints its tree as the other
  // rewrites print theirs, with only the kept clip changed: no tree of the whole library is built.
  simdjson::padded_string text;
  FileKey key;
  if (!load_library(data_dir, text, key)) return std::unexpected("bibliothèque illisible");
  if (written_here(key))
    if (auto kept = keep_in_place(data_dir, text, key, id, index)) return *kept;
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(text).get(root) || !root.is_object()) return std::unexpected("bibliothèque illisible");
  auto found = find_clip(root, id, index);
  if (!found) return std::unexpected("clip introuvable");
  json clip = json::parse(simdjson::minify(*found), nullptr, false);
  if (!is_text(clip, "status", "done")) return std::unexpected("clip introuvable");
  clip["kept"] = true;
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  CanonicalWriter(out, CanonicalWriter::object_identity(*found), &clip).value(root, 0);
  return write_library_text(data_dir, out);
}

std::expected<void, std::string> library_remove_clip(const fs::path& data_dir, std::string_view id,
                                                     std::uint64_t index) {
  if (!library_id_ok(id)) return std::unexpected(kInvalidProject);
  LibraryLock lock(data_dir);
  auto read = read_for_removal(data_dir);
  if (!read) return std::unexpected(read.error());
  json root = std::move(*read);
  json* projects = projects_of(root);
  json* project = nullptr;
  if (projects) {
    auto found = std::find_if(projects->begin(), projects->end(), [&](const json& p) { return has_id(p, id); });
    if (found != projects->end()) project = &*found;
  }
  json* clips = project ? clips_of(*project) : nullptr;
  if (clips) {
    const fs::path folder = projects_dir(data_dir) / std::string(id);
    for (const auto& clip : *clips) {
      if (clip_index(clip) != index) continue;
      auto output = clip.find("output");
      if (output != clip.end() && output->is_string()) unlink_inside(output->get<std::string>(), folder);
    }
    clips->erase(std::remove_if(clips->begin(), clips->end(), [&](const json& c) { return clip_index(c) == index; }),
                 clips->end());
    const bool any_done = std::any_of(clips->begin(), clips->end(),
                                      [](const json& c) { return c.is_object() && is_text(c, "status", "done"); });
    // A job still filling the project keeps it: its clips are on their way.
    if (!any_done && !unfinished(*project)) return remove_project_locked(data_dir, id);
  }
  return library_rewrite(data_dir, root);
}

std::expected<void, std::string> remove_library_project(const fs::path& data_dir, std::string_view id) {
  if (!library_id_ok(id)) return std::unexpected(kInvalidProject);
  LibraryLock lock(data_dir);
  return remove_project_locked(data_dir, id);
}

namespace {

bool unfinished_status(simdjson::dom::element object) {
  std::string_view status;
  if (object["status"].get_string().get(status)) return false;
  return status == "queued" || status == "rendering";
}

// Whether a settle could change anything: a quick scan, so that a start-up with a large library
// and nothing interrupted neither builds a tree of it nor rewrites it. Unsure means yes.
bool may_need_settling(const fs::path& data_dir, const std::optional<std::string>& project) {
  simdjson::padded_string file;
  auto error = simdjson::padded_string::load(library_path(data_dir).string()).get(file);
  if (error == simdjson::IO_ERROR) {
    std::error_code ec;
    return fs::exists(library_path(data_dir), ec);
  }
  if (error) return true;
  // Nothing unfinished can hide in a file that never spells either status and has no escape at
  // all (which could spell a letter of one): most starts end here, without a parse of the whole
  // library.
  const auto holds = [&](std::string_view needle) {
    return ::memmem(file.data(), file.size(), needle.data(), needle.size()) != nullptr;
  };
  if (!holds("\"queued\"") && !holds("\"rendering\"") && !::memchr(file.data(), '\\', file.size())) return false;
  simdjson::dom::parser parser;
  simdjson::dom::array projects;
  if (parser.parse(file)["projects"].get_array().get(projects)) return true;
  for (simdjson::dom::element p : projects) {
    if (!p.is_object()) continue;
    if (project) {
      std::string_view id;
      if (p["id"].get_string().get(id) || id != *project) continue;
    }
    if (unfinished_status(p)) return true;
    simdjson::dom::array clips;
    if (p["clips"].get_array().get(clips)) continue;
    for (simdjson::dom::element clip : clips)
      if (clip.is_object() && unfinished_status(clip)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> settle_library_statuses(const fs::path& data_dir, const std::optional<std::string>& project,
                                                 std::string_view status) {
  std::vector<std::string> settled;
  LibraryLock lock(data_dir);
  if (!may_need_settling(data_dir, project)) return settled;
  auto root = base::read_json_file(library_path(data_dir));
  if (!root) return settled;
  json* projects = projects_of(*root);
  if (!projects || projects->empty()) return settled;
  bool changed = false;
  for (auto& p : *projects) {
    if (!p.is_object() || (project && !has_id(p, *project))) continue;
    json* clips = clips_of(p);
    if (unfinished(p)) {
      if (clips)
        for (auto& clip : *clips)
          if (clip.is_object() && unfinished(clip)) clip["status"] = status;
      p["status"] = status;
      auto id = p.find("id");
      if (id != p.end() && id->is_string()) settled.push_back(id->get<std::string>());
      changed = true;
    } else if (clips) {
      for (auto& clip : *clips) {
        if (!clip.is_object() || !unfinished(clip)) continue;
        auto output = clip.find("output");
        if (output == clip.end() || !output->is_string()) continue;
        clip["status"] = "done";
        changed = true;
      }
    }
  }
  // Only what reached the file is settled.
  if (changed && !library_rewrite(data_dir, *root)) return {};
  return settled;
}

std::string projects_path(const fs::path& data_dir) { return base::lossy_utf8(projects_dir(data_dir).string()); }

}  // namespace zentoria::clips
