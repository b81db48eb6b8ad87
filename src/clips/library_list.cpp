#include "clips/library_list.h"

#include <sys/stat.h>

#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <numeric>
#include <utility>

#include "base/worker_pool.h"
#include "clips/library.h"
#include "clips/library_looks.h"

namespace zentoria::clips {

namespace fs = std::filesystem;
using nlohmann::json;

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

// The folder holding every one of these files, or empty when they are spread out.
std::string common_folder(const ClipFiles& outputs) {
  if (outputs.empty()) return {};
  const std::string_view first = outputs.front().second;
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
  std::string_view raw;         // the project's text in the file
  std::string_view updated_at;  // in the parser's buffer
  bool object = false;
  bool rebuilt = false;  // stores members the list makes itself: printed member by member
  ProjectFiles files;
};

using simdjson::error_code;
using simdjson::ondemand::json_type;
constexpr error_code kOk = simdjson::SUCCESS;

// A member's name, compared as written when it holds no escape (nearly always), else unescaped.
error_code key_of_field(simdjson::ondemand::field& field, std::string_view& key) {
  const char* raw = field.key().raw();
  // The name ends at its first quote: one that is escaped follows a backslash, seen below.
  const char* quote = raw;
  while (*quote != '"') ++quote;
  key = std::string_view(raw, static_cast<std::size_t>(quote - raw));
  if (key.find('\\') == std::string_view::npos) return kOk;
  return field.unescaped_key().get(key);
}

// Reads `v` whole. On Demand checks only what is read, and every byte the list answers must be
// valid JSON, as the page parses it.
// Nesting far deeper than any library holds is refused before the walk can exhaust the stack.
constexpr int kMaxNesting = 200;

error_code check_value(simdjson::ondemand::value v, int nesting = 0) {
  if (nesting > kMaxNesting) return simdjson::DEPTH_ERROR;
  json_type type;
  if (auto e = v.type().get(type)) return e;
  switch (type) {
    case json_type::object: {
      simdjson::ondemand::object o;
      if (auto e = v.get_object().get(o)) return e;
      for (auto f : o) {
        simdjson::ondemand::field field;
        std::string_view key;
        if (auto e = std::move(f).get(field)) return e;
        if (auto e = key_of_field(field, key)) return e;
        if (auto e = check_value(field.value(), nesting + 1)) return e;
      }
      return kOk;
    }
    case json_type::array: {
      simdjson::ondemand::array a;
      if (auto e = v.get_array().get(a)) return e;
      for (auto element : a) {
        simdjson::ondemand::value item;
        if (auto e = element.get(item)) return e;
        if (auto e = check_value(item, nesting + 1)) return e;
      }
      return kOk;
    }
    case json_type::string: {
      // Without an escape there is nothing left to check: the whole file's UTF-8 and unescaped
      // control characters were checked as it was indexed.
      // Read as it is written (the value must be consumed for the commas around it to be checked).
      const std::string_view token = v.raw_json_token();
      if (token.find('\\') == std::string_view::npos) {
        simdjson::ondemand::raw_json_string raw;
        return v.get_raw_json_string().get(raw);
      }
      std::string_view text;
      return v.get_string().get(text);
    }
    case json_type::number: {
      simdjson::ondemand::number n;
      return v.get_number().get(n);
    }
    case json_type::boolean: {
      bool b;
      return v.get_bool().get(b);
    }
    case json_type::null: {
      bool null = false;
      if (auto e = v.is_null().get(null)) return e;
      return null ? kOk : simdjson::INCORRECT_TYPE;
    }
  }
  return simdjson::INCORRECT_TYPE;
}

// A string member read for the list; any other value is only checked.
error_code text_or_check(simdjson::ondemand::value v, std::string_view& text, bool& is_text) {
  json_type type;
  if (auto e = v.type().get(type)) return e;
  is_text = type == json_type::string;
  if (!is_text) return check_value(v);
  return v.get_string().get(text);
}

// A clip: a finished one that names its file is added to `outputs` (the last of duplicate members
// counting, as the page reads them).
error_code read_clip(simdjson::ondemand::value v, ClipFiles& outputs) {
  json_type type;
  if (auto e = v.type().get(type)) return e;
  if (type != json_type::object) return check_value(v);
  simdjson::ondemand::object clip;
  if (auto e = v.get_object().get(clip)) return e;
  std::string_view status, output;
  bool status_text = false, output_text = false, has_index = false;
  std::uint64_t index = 0;
  for (auto f : clip) {
    simdjson::ondemand::field field;
    std::string_view key;
    if (auto e = std::move(f).get(field)) return e;
    if (auto e = key_of_field(field, key)) return e;
    if (key == "status") {
      if (auto e = text_or_check(field.value(), status, status_text)) return e;
    } else if (key == "output") {
      if (auto e = text_or_check(field.value(), output, output_text)) return e;
    } else if (key == "index") {
      json_type t;
      if (auto e = field.value().type().get(t)) return e;
      has_index = false;
      if (t == json_type::number) {
        simdjson::ondemand::number n;
        if (auto e = field.value().get_number().get(n)) return e;
        has_index = n.is_uint64() || (n.is_int64() && n.get_int64() >= 0);
        if (has_index) index = n.is_uint64() ? n.get_uint64() : static_cast<std::uint64_t>(n.get_int64());
      } else if (auto e = check_value(field.value())) {
        return e;
      }
    } else if (auto e = check_value(field.value())) {
      return e;
    }
  }
  if (status_text && status == "done" && has_index && output_text && !output.empty())
    outputs.emplace_back(index, output);
  return kOk;
}

// A project object: what the list needs of it, every other member checked.
error_code read_project(simdjson::ondemand::object project, ListedProject& entry) {
  entry.object = true;
  std::string_view id;
  bool has_id = false;
  for (auto f : project) {
    simdjson::ondemand::field field;
    std::string_view key;
    if (auto e = std::move(f).get(field)) return e;
    if (auto e = key_of_field(field, key)) return e;
    if (key == "id") {
      if (auto e = text_or_check(field.value(), id, has_id)) return e;
    } else if (key == "updatedAt") {
      bool is_text = false;
      std::string_view updated;
      if (auto e = text_or_check(field.value(), updated, is_text)) return e;
      entry.updated_at = is_text ? updated : std::string_view();
    } else if (key == "clips") {
      entry.files.outputs.clear();
      json_type type;
      if (auto e = field.value().type().get(type)) return e;
      if (type != json_type::array) {
        if (auto e = check_value(field.value())) return e;
        continue;
      }
      simdjson::ondemand::array clips;
      if (auto e = field.value().get_array().get(clips)) return e;
      for (auto element : clips) {
        simdjson::ondemand::value clip;
        if (auto e = element.get(clip)) return e;
        if (auto e = read_clip(clip, entry.files.outputs)) return e;
      }
    } else {
      entry.rebuilt = entry.rebuilt || key == "transcribed" || key == "missingClips";
      if (auto e = check_value(field.value())) return e;
    }
  }
  entry.files.id = has_id ? std::string(id) : std::string();
  entry.files.folder = common_folder(entry.files.outputs);
  return kOk;
}

// The elements of the top-level `projects` array (of its last spelling), read in one pass over the
// file that checks all of it. False when the file is not such a library, or not valid JSON. The
// views point into the file and into `parser`'s buffer.
bool read_projects(simdjson::ondemand::parser& parser, simdjson::padded_string& file, std::vector<ListedProject>& listed) {
  simdjson::ondemand::document doc;
  simdjson::ondemand::object root;
  if (parser.iterate(file).get(doc) || doc.get_object().get(root)) return false;
  bool found = false;
  for (auto f : root) {
    simdjson::ondemand::field field;
    std::string_view key;
    if (std::move(f).get(field) || key_of_field(field, key)) return false;
    if (key != "projects") {
      if (check_value(field.value())) return false;
      continue;
    }
    json_type type;
    if (field.value().type().get(type)) return false;
    found = type == json_type::array;
    listed.clear();
    if (!found) {
      if (check_value(field.value())) return false;
      continue;
    }
    simdjson::ondemand::array projects;
    if (field.value().get_array().get(projects)) return false;
    for (auto element : projects) {
      simdjson::ondemand::value v;
      if (element.get(v) || v.type().get(type)) return false;
      ListedProject& entry = listed.emplace_back();
      const std::string_view token = v.raw_json_token();
      if (type == json_type::object) {
        simdjson::ondemand::object project;
        if (v.get_object().get(project) || read_project(project, entry)) return false;
      } else if (check_value(v)) {
        return false;
      }
      if (type != json_type::object && type != json_type::array) {
        entry.raw = token;  // a scalar's token runs to the next one
        continue;
      }
      // Read whole, the element ends where the next token (its comma or the closing bracket) starts.
      const char* end = nullptr;
      if (doc.current_location().get(end)) return false;
      entry.raw = std::string_view(token.data(), static_cast<std::size_t>(end - token.data()));
    }
  }
  // Nothing may follow the root: past its end the document has no location left.
  const char* after = nullptr;
  return found && doc.current_location().get(after) == simdjson::OUT_OF_BOUNDS;
}

// The list as made from one version of library.json. What each project adds from the disk
// (`transcribed`, `missingClips`) is spliced in at its mark and looked at on every call.
struct PreparedList {
  // By mark; shared with the list a keep makes from this one. `version` names this set.
  std::shared_ptr<const std::vector<ProjectFiles>> files;
  std::uint64_t version = 0;
  // The list as last answered, and where each project's piece stands in it (offset, length).
  // A call that finds every piece unchanged answers this very text again.
  mutable std::mutex mutex;
  mutable std::shared_ptr<std::string> text;
  mutable std::vector<std::pair<std::size_t, std::size_t>> marks;
  // The pieces at the marks, compared apart from the text: a large text is not touched at every mark.
  mutable std::vector<std::string> pieces;
  // Where each project's text starts in `text`: its bytes in the file without their white space.
  // kRebuilt for a project whose members were printed one by one.
  mutable std::vector<std::size_t> starts;
  static constexpr std::size_t kRebuilt = static_cast<std::size_t>(-1);
  // Where each project stands in the file, from its brace to its brace (offset, length). Read and
  // changed under the cache's lock.
  mutable std::vector<std::pair<std::size_t, std::size_t>> spans;
};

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
  out.spans.clear();
  out.files = std::make_shared<const std::vector<ProjectFiles>>();
  // One pass over the file: each project's members are read where they stand, and its text is
  // then copied without its white space, no tree of it made.
  simdjson::ondemand::parser parser;
  std::vector<ListedProject> listed;
  const bool read = read_projects(parser, file, listed);
  if (!read) return;
  std::vector<std::size_t> order(listed.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return listed[b].updated_at < listed[a].updated_at; });

  // What each project has on disk first, so that the text is made whole at once.
  std::vector<ProjectFiles> files;
  for (std::size_t i : order) {
    if (!listed[i].object) continue;
    files.push_back(std::move(listed[i].files));
    std::string_view raw = listed[i].raw;
    while (!raw.empty() && raw.back() != '}') raw.remove_suffix(1);  // white space before the next token
    out.spans.emplace_back(static_cast<std::size_t>(raw.data() - file.data()), raw.size());
  }
  static std::atomic<std::uint64_t> versions{0};
  out.version = ++versions;
  out.files = std::make_shared<const std::vector<ProjectFiles>>(std::move(files));
  std::vector<std::string> pieces;
  project_looks(data_dir).pieces(*out.files, out.version, pieces);

  simdjson::dom::parser dom;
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
      if (dom.parse(entry.raw.data(), entry.raw.size(), false).get_object().get(object)) {
        *made = "[]";  // parsed a moment ago: never expected
        out.marks.clear();
        out.starts.clear();
        out.spans.clear();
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
  const std::uint64_t writes = library_writes();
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
    // Taken before the list is shared: a keep then sees the text held, and leaves it as it is.
    std::shared_ptr<const std::string> answer = fresh->text;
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
    return answer;  // made with what is on disk now
  }
  return finish_list(data_dir, *list);
}

std::string library_list_text(const fs::path& data_dir) { return *library_list_shared(data_dir); }

json library_list(const fs::path& data_dir) {
  return json::parse(*library_list_shared(data_dir), nullptr, false);
}

std::optional<std::pair<std::size_t, std::size_t>> listed_project_span(const fs::path& data_dir, const FileKey& key,
                                                                       std::uint64_t writes, std::string_view id) {
  PreparedCache& cache = prepared_cache();
  std::lock_guard lock(cache.mutex);
  if (!cache.list || cache.key != key || cache.writes != writes || cache.data_dir != data_dir) return std::nullopt;
  const PreparedList& list = *cache.list;
  const std::vector<ProjectFiles>& files = *list.files;
  if (list.spans.size() != files.size()) return std::nullopt;
  std::optional<std::pair<std::size_t, std::size_t>> found;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].id != id) continue;
    if (found) return std::nullopt;  // the same id twice
    found = list.spans[i];
  }
  return found;
}

void list_after_keep(const fs::path& data_dir, const FileKey& before, std::uint64_t writes_before, std::string_view id,
                     std::uint64_t index, std::string_view printed, std::size_t file_at, std::size_t file_length) {
  PreparedCache& cache = prepared_cache();
  std::lock_guard lock(cache.mutex);
  if (!cache.list || cache.key != before || cache.writes != writes_before || cache.data_dir != data_dir) return;
  const PreparedList& list = *cache.list;
  std::lock_guard held(list.mutex);
  const std::string& text = *list.text;
  const std::vector<ProjectFiles>& files = *list.files;
  std::size_t found = files.size();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].id != id) continue;
    if (found != files.size()) return;  // the same id twice
    found = i;
  }
  if (found == files.size() || list.starts[found] == PreparedList::kRebuilt) return;
  // The project's text up to `"transcribed":`, closed again, to find the clip in.
  const std::size_t start = list.starts[found];
  std::string_view project(text.data() + start, list.marks[found].first - start);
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
  auto ours = last_written_here();
  if (!ours) return;
  const auto shift = [&](std::size_t offset) { return offset > at ? offset - raw.size() + kept.size() : offset; };
  // The file moved by as much as the clip's text grew, from the clip on.
  const auto shift_spans = [&](std::vector<std::pair<std::size_t, std::size_t>>& spans) {
    for (auto& [offset, length] : spans) {
      if (offset > file_at) offset = offset + printed.size() - file_length;
      else if (file_at < offset + length) length = length + printed.size() - file_length;
    }
  };
  const std::size_t size = text.size() - raw.size() + kept.size();
  // No answer holds the text (each takes its share under the list's lock), and it has the room:
  // the clip is swapped where it stands, without a copy of the whole list.
  if (list.text.use_count() == 1 && list.text->capacity() >= size) {
    list.text->replace(at, raw.size(), kept);
    for (auto& s : list.starts)
      if (s != PreparedList::kRebuilt) s = shift(s);
    for (auto& [offset, length] : list.marks) offset = shift(offset);
    shift_spans(list.spans);
    cache.key = ours->first;
    cache.writes = ours->second;
    return;
  }
  auto out = std::make_shared<std::string>();
  out->reserve(size);
  out->append(text, 0, at);
  *out += kept;
  out->append(text, at + raw.size(), std::string::npos);
  auto next = std::make_shared<PreparedList>();
  next->files = list.files;
  next->version = list.version;
  next->spans = list.spans;
  shift_spans(next->spans);
  next->starts = list.starts;
  for (auto& s : next->starts)
    if (s != PreparedList::kRebuilt) s = shift(s);
  next->marks = list.marks;
  for (auto& [offset, length] : next->marks) offset = shift(offset);
  next->pieces = list.pieces;
  next->text = std::move(out);
  cache.key = ours->first;
  cache.writes = ours->second;
  cache.list = std::move(next);
}

}  // namespace zentoria::clips
