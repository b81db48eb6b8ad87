#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <simdjson.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/child.h"
#include "clips/library.h"
#include "clips/library_file.h"
#include "clips/library_list.h"

namespace zentoria::clips {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool is_text(const json& object, const char* key, std::string_view value) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}


// Writes a simdjson tree exactly as library_text() writes the same value: two-space indent, keys
// in byte order (the last of duplicate keys wins), numbers and strings as nlohmann-json prints them.
// One value may be swapped for another on the way.
class CanonicalWriter {
 public:
  // `filled`, when given, is called after each element of an array, so the text printed so far
  // can be taken away.
  CanonicalWriter(std::string& out, const void* swap_at, const json* swap_with, std::function<void()> filled = {})
      : m_out(out), m_swap_at(swap_at), m_swap_with(swap_with), m_filled(std::move(filled)) {}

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
      if (m_filled) m_filled();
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
  std::function<void()> m_filled;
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

// Searches that stay short: the needle is near, or the text small.
std::size_t find_from(std::string_view text, std::string_view needle, std::size_t from) {
  if (from > text.size()) return std::string_view::npos;
  const void* at = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return at ? static_cast<std::size_t>(static_cast<const char*>(at) - text.data()) : std::string_view::npos;
}

// The text of the first project whose `id` is `id`, from its brace to its brace, in a file printed
// here: found by its printed form alone, without reading the rest. Printed two spaces a level,
// with every newline in a string escaped, a line's indent tells its depth: the root's members
// stand at 2 spaces, the projects at 4, their members at 6. Nothing when it is not found so.
std::optional<std::string_view> printed_project(std::string_view whole, std::string_view id) {
  if (!simdjson::validate_utf8(id.data(), id.size())) return std::nullopt;
  constexpr std::string_view kProjects = "\n  \"projects\": [";
  const std::size_t from = find_from(whole, kProjects, 0);
  if (from == std::string_view::npos) return std::nullopt;
  // The projects' closing bracket, looked for from the end: the root's members after `projects`
  // (sorted after it, `schemaVersion` in a file made here) must then hold no array or object.
  std::size_t to = whole.size();
  for (;;) {
    const void* bracket = to ? ::memrchr(whole.data(), ']', to) : nullptr;
    if (!bracket) return std::nullopt;
    to = static_cast<std::size_t>(static_cast<const char*>(bracket) - whole.data());
    if (to >= 3 && whole.substr(to - 3, 3) == "\n  ") break;
  }
  to -= 3;
  const std::string_view tail = whole.substr(to + 4);
  if (to <= from || tail.find_first_of("[{") != std::string_view::npos) return std::nullopt;
  const std::string needle = "\n      \"id\": " + json(std::string(id)).dump(-1, ' ', false, json::error_handler_t::strict);
  const std::string_view projects = whole.substr(from, to - from);
  // Most of the file may lie before the project: the search skips ahead by the needle's length.
  const std::boyer_moore_horspool_searcher search(needle.begin(), needle.end());
  auto hit = projects.begin();
  for (;;) {
    hit = std::search(hit, projects.end(), search);
    if (hit == projects.end()) return std::nullopt;
    const auto at = static_cast<std::size_t>(hit - projects.begin());
    const std::size_t after = at + needle.size();
    hit += 1;
    if (after >= projects.size() || (projects[after] != ',' && projects[after] != '\n')) continue;
    const std::size_t open = projects.rfind("\n    {", at);
    const std::size_t close = find_from(projects, "\n    }", at);
    if (open == std::string_view::npos || close == std::string_view::npos) return std::nullopt;
    return projects.substr(open + 5, close + 6 - (open + 5));
  }
}

struct KeptClip {
  std::size_t at = 0;      // where the clip's text starts in the project's
  std::size_t length = 0;  // its length
  std::string printed;     // the kept clip as the whole reprint prints it
};

// The clip `index` of a project printed here, kept. Nothing when it is not found as expected.
std::optional<KeptClip> kept_clip(const simdjson::padded_string& project_text, std::uint64_t index) {
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  simdjson::ondemand::object project;
  simdjson::ondemand::array clips;
  if (parser.iterate(project_text).get(doc) || doc.get_object().get(project) ||
      project.find_field_unordered("clips").get_array().get(clips))
    return std::nullopt;
  auto found = first_clip_of_index(clips, index);
  if (!found) return std::nullopt;
  json& clip = found->value;
  if (!is_text(clip, "status", "done")) return std::nullopt;
  clip["kept"] = true;
  // Clips stand four levels deep: root, projects, project, clips.
  KeptClip kept;
  for (char c : clip.dump(2, ' ', false, json::error_handler_t::replace)) {
    if (c == '\n') kept.printed += "\n        ";
    else kept.printed += c;
  }
  kept.at = static_cast<size_t>(found->raw.data() - project_text.data());
  kept.length = found->raw.size();
  return kept;
}

// A keep on a file printed here: only the kept clip is printed again and written between the
// file's bytes before and after it, which gives what the whole reprint would. Nothing when the
// clip is not found as expected; the whole-tree path then decides.
std::optional<std::expected<void, std::string>> keep_in_place(const fs::path& data_dir, simdjson::padded_string& file,
                                                              const FileKey& key, std::string_view id,
                                                              std::uint64_t index) {
  const std::string_view whole(file.data(), file.size());
  auto span = printed_project(whole, id);
  if (!span) return std::nullopt;
  // Only the project is parsed, from a copy with the room the parser reads past the end.
  auto kept = kept_clip(simdjson::padded_string(span->data(), span->size()), index);
  if (!kept) return std::nullopt;
  const size_t at = static_cast<size_t>(span->data() - file.data()) + kept->at;
  const std::uint64_t writes = library_writes();
  auto written = write_library_pieces(data_dir, {whole.substr(0, at), kept->printed, whole.substr(at + kept->length)});
  if (written) list_after_keep(data_dir, key, writes, id, index, kept->printed, at, kept->length);
  return written;
}

// The same where the list of this very version says where the project stands: only the project
// is read, and the bytes around the clip are copied from the file within the kernel. Nothing when
// the list is not of this version, or the project not as printed here.
std::optional<std::expected<void, std::string>> keep_listed(const fs::path& data_dir, std::string_view id,
                                                            std::uint64_t index) {
  base::UniqueFd fd(::open(library_path(data_dir).c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const FileKey key = key_of(st);
  const std::uint64_t writes = library_writes();
  if (!written_here(key)) return std::nullopt;
  const auto span = listed_project_span(data_dir, key, writes, id);
  const auto size = static_cast<std::size_t>(st.st_size);
  if (!span || span->first > size || span->second > size - span->first) return std::nullopt;
  simdjson::padded_string project_text(span->second);
  std::size_t got = 0;
  while (got < span->second) {
    const ssize_t n = ::pread(fd.get(), project_text.data() + got, span->second - got,
                              static_cast<off_t>(span->first + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  // A project printed here stands two levels deep.
  const std::string_view text(project_text.data(), project_text.size());
  if (!text.starts_with("{\n      \"") || !text.ends_with("\n    }")) return std::nullopt;
  auto kept = kept_clip(project_text, index);
  if (!kept) return std::nullopt;
  const std::size_t at = span->first + kept->at;
  const std::size_t after = at + kept->length;
  auto written = write_library_from(data_dir, {base::FilePiece(fd.get(), 0, at), std::string_view(kept->printed),
                                               base::FilePiece(fd.get(), static_cast<off_t>(after), size - after)});
  if (written) close_replaced(std::move(fd));
  if (written) list_after_keep(data_dir, key, writes, id, index, kept->printed, at, kept->length);
  return written;
}

}  // namespace

std::expected<void, std::string> library_keep_clip(const fs::path& data_dir, std::string_view id, std::uint64_t index) {
  if (!library_id_ok(id)) return std::unexpected("projet invalide");
  LibraryLock lock(data_dir);
  if (auto kept = keep_listed(data_dir, id, index)) return *kept;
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
  // Printed and written a few MiB at a time, so the disk works on the start while the rest is printed.
  constexpr std::size_t kPart = 4 << 20;
  return write_library_made(data_dir, [&](base::FileSink& sink) -> std::expected<void, std::string> {
    std::string out;
    out.reserve(kPart + kPart / 4);
    std::expected<void, std::string> sent;
    auto send = [&] {
      if (sent) sent = sink.write(out);
      out.clear();
    };
    CanonicalWriter(out, CanonicalWriter::object_identity(*found), &clip, [&] {
      if (out.size() >= kPart) send();
    }).value(root, 0);
    send();
    return sent;
  });
}

}  // namespace zentoria::clips
