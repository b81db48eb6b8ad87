#include "clips/library_list.h"

#include <sys/stat.h>

#include <emmintrin.h>
#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <utility>

#include "base/text_delta.h"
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
  std::string_view compact;     // the same without its white space, in the walk's copy
  std::string_view updated_at;  // in the parser's buffer
  bool object = false;
  bool rebuilt = false;  // stores members the list makes itself: printed member by member
  ProjectFiles files;
};

// A walk over the file's tokens as simdjson's indexing finds them (each structural character and
// the start of each string and scalar), checking the grammar itself: the generic walk of On
// Demand cost more than the indexing. The indexing has already checked the whole file's UTF-8,
// the control characters in its strings and that every string is closed; escapes and numbers are
// read here by simdjson's own routines, so what is refused stays what simdjson refuses.
// Nesting far deeper than any library holds is refused, as the page would never list it whole.
constexpr int kMaxNesting = 200;

// Compares at a size known when compiled, 8 bytes at a time (memcmp stays a call here).
template <std::size_t N>
inline bool is(std::string_view key, const char (&name)[N]) {
  constexpr std::size_t n = N - 1;
  if (key.size() != n) return false;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t a, b;
    std::memcpy(&a, key.data() + i, 8);
    std::memcpy(&b, name + i, 8);
    if (a != b) return false;
  }
  for (; i < n; ++i)
    if (key[i] != name[i]) return false;
  return true;
}

inline bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

class TokenWalk {
 public:
  TokenWalk(const simdjson::padded_string& file, simdjson::internal::dom_parser_implementation& indexed)
      : m_buf(file.data()),
        m_length(file.size()),
        // Never longer than the file; the slack takes the last 16-byte stores.
        m_compact(new char[file.size() + 64]),
        m_out(m_compact.get()),
        m_at(indexed.structural_indexes.get()),
        m_count(indexed.n_structural_indexes),
        m_indexed(indexed),
        m_escapes(std::memchr(file.data(), '\\', file.size()) != nullptr) {}

  // The elements of the top-level `projects` array (of its last spelling). False when the file is
  // not such a library, or not valid JSON.
  bool read_projects(std::vector<ListedProject>& listed) {
    bool found = false;
    if (peek() != '{') return false;
    const bool read = object_members(0, [&](std::string_view key) {
      if (!is(key, "projects")) return check_value(1);
      found = peek() == '[';
      listed.clear();
      if (!found) return check_value(1);
      return array_elements(1, [&] {
        ListedProject& entry = listed.emplace_back();
        const std::size_t from = offset();
        const char* const compact = m_out;
        if (peek() == '{') {
          if (!read_project(entry)) return false;
        } else if (!check_value(2)) {
          return false;
        }
        entry.raw = std::string_view(m_buf + from, last_end() - from);
        entry.compact = std::string_view(compact, static_cast<std::size_t>(m_out - compact));
        return true;
      });
    });
    // Nothing may follow the root.
    return read && found && m_i == m_count;
  }

 private:
  char peek() const { return m_i < m_count ? m_buf[m_at[m_i]] : '\0'; }
  std::size_t offset() const { return m_at[m_i]; }

  // Where the token `k` ends: its text runs up to the white space before the next token.
  std::size_t end_of(std::uint32_t k) const {
    std::size_t end = m_at[k + 1];
    while (end > m_at[k] && is_space(m_buf[end - 1])) --end;
    return end;
  }
  // The file's bytes from `from` to `end` onto the copy, 16 at a time: the file's padding covers
  // the last load, the copy's slack the last store.
  void copy(std::size_t from, std::size_t end) {
    const char* p = m_buf + from;
    const std::size_t length = end - from;
    // Most tokens are short: their two blocks are stored without a loop to mispredict.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(m_out), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(m_out + 16), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
    for (std::size_t at = 32; at < length; at += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(m_out + at), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)));
    m_out += length;
  }
  void copy_token(std::uint32_t k) { copy(m_at[k], end_of(k)); }

  // The end of the last token read (a closing bracket, nearly always).
  std::size_t last_end() const {
    const char c = m_buf[m_at[m_i - 1]];
    return c == '}' || c == ']' ? m_at[m_i - 1] + 1 : end_of(m_i - 1);
  }

  // `on_member(key)` reads the member's value; the object is at the current token.
  template <class F>
  bool object_members(int nesting, F&& on_member) {
    if (nesting > kMaxNesting) return false;
    ++m_i;  // the brace
    *m_out++ = '{';
    if (peek() == '}') {
      ++m_i;
      *m_out++ = '}';
      return true;
    }
    for (;;) {
      std::string_view key;
      if (peek() != '"' || !read_string(key) || peek() != ':') return false;
      ++m_i;
      *m_out++ = ':';
      if (!on_member(key)) return false;
      const char c = peek();
      ++m_i;
      *m_out++ = c;
      if (c == '}') return true;
      if (c != ',') return false;
    }
  }

  template <class F>
  bool array_elements(int nesting, F&& on_element) {
    if (nesting > kMaxNesting) return false;
    ++m_i;  // the bracket
    *m_out++ = '[';
    if (peek() == ']') {
      ++m_i;
      *m_out++ = ']';
      return true;
    }
    for (;;) {
      if (!on_element()) return false;
      const char c = peek();
      ++m_i;
      *m_out++ = c;
      if (c == ']') return true;
      if (c != ',') return false;
    }
  }

  // A string token, as its text (unescaped when it holds an escape, which must be valid).
  bool read_string(std::string_view& text) {
    const std::size_t from = m_at[m_i] + 1;
    if (!m_escapes) {
      // Without a backslash in the file, the string closes at the last quote before the next
      // token (only white space may stand between).
      std::size_t close = m_at[m_i + 1] - 1;
      while (m_buf[close] != '"') --close;
      if (close < from) return false;  // its own opening quote: never, as the indexing checked
      ++m_i;
      text = std::string_view(m_buf + from, close - from);
      copy(from - 1, close + 1);
      return true;
    }
    // The first quote or backslash, 16 bytes at a time: the indexing found the string closed, so
    // a quote comes before the file's end, and the file's padding covers the last load.
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    // Copied on the way: each block is stored whole, the next token's text overwriting the rest.
    const char* p = m_buf + from;
    char* out = m_out + 1;
    *m_out = '"';
    unsigned mask;
    for (;; p += 16, out += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
      mask = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash))));
      if (mask) break;
    }
    p += __builtin_ctz(mask);
    ++m_i;
    if (*p == '"') {
      const auto length = static_cast<std::size_t>(p - (m_buf + from));
      text = std::string_view(m_buf + from, length);
      m_out += length + 2;
      return true;
    }
    copy_token(m_i - 1);
    if (!m_strings) {
      // Unescaping never lengthens a string: the file's size is room for all of them.
      m_strings.reset(new (std::nothrow) std::uint8_t[m_length + simdjson::SIMDJSON_PADDING]);
      if (!m_strings) return false;
      m_string_at = m_strings.get();
    }
    std::uint8_t* const unescaped = m_indexed.parse_string(reinterpret_cast<const std::uint8_t*>(m_buf + from), m_string_at);
    if (!unescaped) return false;
    text = std::string_view(reinterpret_cast<const char*>(m_string_at), static_cast<std::size_t>(unescaped - m_string_at));
    m_string_at = unescaped;
    return true;
  }

  // A number token: the common forms (an integer of up to 18 digits, a fraction without an
  // exponent) are checked here; any other goes through simdjson's number reading. `index`, when
  // asked for, is the number when it is a non-negative integer.
  bool read_number(std::optional<std::uint64_t>* index) {
    const std::size_t from = m_at[m_i];
    const std::size_t end = end_of(m_i);
    copy(from, end);
    ++m_i;
    const char* p = m_buf + from;
    const char* const stop = m_buf + end;
    const bool negative = *p == '-';
    if (negative) ++p;
    const char* const digits = p;
    std::uint64_t value = 0;
    while (p < stop && *p >= '0' && *p <= '9') value = value * 10 + static_cast<std::uint64_t>(*p++ - '0');
    const std::size_t whole = static_cast<std::size_t>(p - digits);
    const bool integer = p == stop;
    bool plain = whole > 0 && whole <= 18 && (whole == 1 || *digits != '0') && !(negative && value == 0);
    if (plain && !integer) {
      const char* fraction = ++p;
      plain = digits[whole] == '.';
      while (p < stop && *p >= '0' && *p <= '9') ++p;
      plain = plain && p > fraction && p == stop;
    }
    if (plain) {
      if (index) *index = integer && !negative ? std::optional(value) : std::nullopt;
      return true;
    }
    return read_slow_number(std::string_view(m_buf + from, end - from), index);
  }

  bool read_slow_number(std::string_view token, std::optional<std::uint64_t>* index) {
    const simdjson::padded_string text(token);
    simdjson::ondemand::document doc;
    simdjson::ondemand::number n;
    if (m_numbers.iterate(text).get(doc) || doc.get_number().get(n)) return false;
    if (index) {
      *index = std::nullopt;
      if (n.is_uint64()) *index = n.get_uint64();
      else if (n.is_int64() && n.get_int64() >= 0) *index = static_cast<std::uint64_t>(n.get_int64());
    }
    return true;
  }

  bool read_atom() {
    const std::string_view token(m_buf + m_at[m_i], end_of(m_i) - m_at[m_i]);
    copy(m_at[m_i], m_at[m_i] + token.size());
    ++m_i;
    return token == "true" || token == "false" || token == "null";
  }

  // Reads the value at the current token whole, checking it.
  bool check_value(int nesting) {
    switch (peek()) {
      case '{':
        return object_members(nesting, [&](std::string_view) { return check_value(nesting + 1); });
      case '[':
        return array_elements(nesting, [&] { return check_value(nesting + 1); });
      case '"': {
        std::string_view text;
        return read_string(text);
      }
      case 't':
      case 'f':
      case 'n':
        return read_atom();
      case '-':
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        return read_number(nullptr);
      default:
        return false;
    }
  }

  // A string member read for the list; any other value is only checked.
  bool text_or_check(std::string_view& text, bool& is_text, int nesting) {
    is_text = peek() == '"';
    return is_text ? read_string(text) : check_value(nesting);
  }

  // A clip: a finished one that names its file is added to `outputs` (the last of duplicate
  // members counting, as the page reads them).
  bool read_clip(std::vector<ClipFiles::value_type>& outputs) {
    if (peek() != '{') return check_value(4);
    std::string_view status, output;
    bool status_text = false, output_text = false, has_index = false;
    std::uint64_t index = 0;
    const bool read = object_members(4, [&](std::string_view key) {
      if (is(key, "status")) return text_or_check(status, status_text, 5);
      if (is(key, "output")) return text_or_check(output, output_text, 5);
      if (!is(key, "index")) return check_value(5);
      has_index = false;
      const char c = peek();
      if (c != '-' && (c < '0' || c > '9')) return check_value(5);
      std::optional<std::uint64_t> n;
      if (!read_number(&n)) return false;
      has_index = n.has_value();
      index = n.value_or(0);
      return true;
    });
    if (!read) return false;
    if (status_text && is(status, "done") && has_index && output_text && !output.empty())
      outputs.emplace_back(index, output);
    return true;
  }

  // A project object: what the list needs of it, every other member checked.
  bool read_project(ListedProject& entry) {
    entry.object = true;
    m_outputs.clear();
    std::string_view id;
    bool has_id = false;
    const bool read = object_members(2, [&](std::string_view key) {
      if (is(key, "id")) return text_or_check(id, has_id, 3);
      if (is(key, "updatedAt")) {
        bool is_text = false;
        std::string_view updated;
        if (!text_or_check(updated, is_text, 3)) return false;
        entry.updated_at = is_text ? updated : std::string_view();
        return true;
      }
      if (is(key, "clips")) {
        m_outputs.clear();
        if (peek() != '[') return check_value(3);
        return array_elements(3, [&] { return read_clip(m_outputs); });
      }
      entry.rebuilt = entry.rebuilt || is(key, "transcribed") || is(key, "missingClips");
      return check_value(3);
    });
    if (!read) return false;
    // Gathered first, so that the project's paths take one allocation.
    std::size_t bytes = 0;
    for (const auto& [index, path] : m_outputs) bytes += path.size() + 1;
    entry.files.outputs.reserve(m_outputs.size(), bytes);
    for (const auto& [index, path] : m_outputs) entry.files.outputs.emplace_back(index, path);
    entry.files.id = has_id ? std::string(id) : std::string();
    entry.files.folder = common_folder(entry.files.outputs);
    return true;
  }

  const char* m_buf;
  std::size_t m_length;
  std::unique_ptr<char[]> m_compact;
  char* m_out;
  const std::uint32_t* m_at;
  std::uint32_t m_count;
  std::uint32_t m_i = 0;
  simdjson::internal::dom_parser_implementation& m_indexed;
  const bool m_escapes;  // a backslash anywhere in the file
  std::unique_ptr<std::uint8_t[]> m_strings;
  std::uint8_t* m_string_at = nullptr;
  simdjson::ondemand::parser m_numbers;
  std::vector<ClipFiles::value_type> m_outputs;  // the project's, as read
};

// The projects of `file`, read in one pass that checks all of it. The views point into the file
// and into `walk`'s strings.
bool read_projects(simdjson::padded_string& file, std::unique_ptr<simdjson::internal::dom_parser_implementation>& indexed,
                   std::optional<TokenWalk>& walk, std::vector<ListedProject>& listed) {
  if (simdjson::get_active_implementation()->create_dom_parser_implementation(file.size(), kMaxNesting, indexed))
    return false;
  if (indexed->stage1(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), simdjson::stage1_mode::regular))
    return false;
  return walk.emplace(file, *indexed).read_projects(listed);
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
  std::unique_ptr<simdjson::internal::dom_parser_implementation> indexed;
  std::optional<TokenWalk> walk;
  std::vector<ListedProject> listed;
  const bool read = read_projects(file, indexed, walk, listed);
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
      text += entry.compact;
      continue;
    }
    const std::size_t start = text.size();
    if (!entry.rebuilt) {
      text += entry.compact;
      text.pop_back();  // the closing brace: `transcribed` goes last
      if (text.back() != '{') text += ',';
    } else {
      // Both members are the list's own: stored copies are dropped, not repeated.
      simdjson::dom::object object;
      if (dom.parse(entry.compact.data(), entry.compact.size(), false).get_object().get(object)) {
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
    base::forget_text_edits(list.text.get());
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
  // The answer made from this text can go to a page holding the old one without comparing both.
  base::note_text_edit(list.text, out, {at, raw.size(), kept.size()});
  next->text = std::move(out);
  cache.key = ours->first;
  cache.writes = ours->second;
  cache.list = std::move(next);
}

}  // namespace zentoria::clips
