#include "clips/library_list.h"

#include <sys/stat.h>

#include <emmintrin.h>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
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

// A digest of `n` bytes, telling a project's text unchanged from one version of the file to the
// next without keeping the old file: three lanes of 64 × 64 → 128-bit products, folded.
std::uint64_t digest(const char* p, std::size_t n) {
  constexpr std::uint64_t k0 = 0xa0761d6478bd642fULL, k1 = 0xe7037ed1a0b428dbULL, k2 = 0x8ebc6af09c88c6e3ULL,
                          k3 = 0x589965cc75374cc3ULL;
  const auto fold = [](std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
  };
  const auto word = [](const char* at) {
    std::uint64_t w;
    std::memcpy(&w, at, 8);
    return w;
  };
  const std::uint64_t length = n;
  std::uint64_t a = k0 ^ length, b = a, c = a;
  for (; n >= 48; p += 48, n -= 48) {
    a = fold(word(p) ^ k1, word(p + 8) ^ a);
    b = fold(word(p + 16) ^ k2, word(p + 24) ^ b);
    c = fold(word(p + 32) ^ k3, word(p + 40) ^ c);
  }
  a ^= fold(b ^ k2, c ^ k3);
  for (; n >= 16; p += 16, n -= 16) a = fold(word(p) ^ k1, word(p + 8) ^ a);
  char rest[16] = {};
  std::memcpy(rest, p, n);
  a = fold(word(rest) ^ k1, word(rest + 8) ^ a);
  return fold(a ^ k0, length ^ k2);
}

// A project of the version listed before, as the next version may hold it unchanged: its text
// then needs neither reading nor checking again.
struct KnownProject {
  std::uint64_t digest = 0;  // of its text in the file, from its brace to its brace
  std::uint32_t length = 0;
  std::uint32_t tokens = 0;
  std::uint32_t mark = 0;  // its place in that list
};

constexpr std::uint32_t kWalked = static_cast<std::uint32_t>(-1);

// One element of the top-level `projects` array, as read from its own text.
struct ListedProject {
  std::string_view raw;         // the element's text in the file, up to its last token's end
  std::string_view updated_at;  // in the parser's buffer
  bool object = false;
  bool rebuilt = false;  // stores members the list makes itself: printed member by member
  std::string printed;   // when rebuilt: its opening brace and members kept, each with a comma
  std::uint32_t first = 0, end = 0;  // its tokens
  std::uint32_t known = kWalked;     // when unchanged since the list before: its place there
  std::uint64_t digest = 0;         // of its first `digest_length` bytes
  std::uint32_t digest_length = 0;
  ProjectFiles files;
  // The project of the list before standing where this one does, and its files when this one's
  // read the same: they are then shared, not made again.
  std::uint32_t like = kWalked;
  std::shared_ptr<const ProjectFiles> same_files;
};

using SharedFiles = std::vector<std::shared_ptr<const ProjectFiles>>;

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

// The characters that are a token of their own.
constexpr auto kStructural = [] {
  std::array<bool, 256> is{};
  for (unsigned char c : {',', ':', '{', '[', '}', ']'}) is[c] = true;
  return is;
}();

inline bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

class TokenWalk {
 public:
  TokenWalk(std::string_view file, simdjson::internal::dom_parser_implementation& indexed)
      : m_buf(file.data()),
        m_length(file.size()),
        m_at(indexed.structural_indexes.get()),
        m_count(indexed.n_structural_indexes),
        m_indexed(indexed),
        m_escapes(std::memchr(file.data(), '\\', file.size()) != nullptr) {}

  // The elements of the top-level `projects` array (of its last spelling). False when the file is
  // not such a library, or not valid JSON.
  //
  // The levels the list reads (the root, `projects`, a project, its `clips`, a clip) are loops of
  // one function, and the walk's position a local: it stays in a register rather than being read
  // back after every call and store (so no call is given its address). Any other value is checked by
  // `value_end`.
  // A project whose text is that of one in `known` (projects of the list before, in the file's
  // order) is taken as it was: its text was checked then, and reads the same.
  bool read_projects(std::vector<ListedProject>& listed, const std::vector<KnownProject>& known,
                     const SharedFiles* known_files) {
    const char* const buf = m_buf;
    const std::uint32_t* const at = m_at;
    const std::uint32_t count = m_count;
    std::uint32_t i = 0;
    const auto peek = [&] { return i < count ? buf[at[i]] : '\0'; };
    // After a value: true at the end of its container, false (the walk failing) unless a comma.
    const auto closes = [&](char close, bool& failed) {
      const char c = peek();
      ++i;
      failed = c != close && c != ',';
      return c == close;
    };
    // A member's name and its colon.
    const auto member = [&](std::string_view& name) {
      if (peek() != '"' || !string_text(i, name)) return false;
      ++i;
      if (peek() != ':') return false;
      ++i;
      return true;
    };
    bool failed = false;
    bool found = false;
    std::size_t next_known = 0;
    std::uint32_t taken = 0;

    if (peek() != '{') return false;
    ++i;
    if (peek() == '}') return false;  // no projects
    for (;;) {
      std::string_view name;
      if (!member(name)) return false;
      if (!is(name, "projects")) {
        if (!(i = value_end(i, 1))) return false;
      } else if (listed.clear(), found = peek() == '[', !found) {
        if (!(i = value_end(i, 1))) return false;
      } else if (++i, peek() == ']') {
        ++i;
      } else {
        for (;;) {
          ListedProject& entry = listed.emplace_back();
          const std::uint32_t first = i;
          if (peek() != '{') {
            if (!(i = value_end(i, 2))) return false;
          } else if (entry.like = next_known < known.size() ? known[next_known].mark : kWalked,
                     (taken = take_known(i, known, next_known, entry)) != 0) {
            entry.object = true;
            i = taken;
          } else {
            entry.object = true;
            m_outputs.clear();
            std::string_view id;
            bool has_id = false;
            ++i;
            if (peek() == '}') {
              ++i;
            } else {
              for (;;) {
                if (!member(name)) return false;
                const char c = peek();
                if (is(name, "id")) {
                  has_id = c == '"';
                  if (!(has_id ? string_text(i++, id) : (i = value_end(i, 3)) != 0)) return false;
                } else if (is(name, "updatedAt")) {
                  entry.updated_at = {};
                  if (!(c == '"' ? string_text(i++, entry.updated_at) : (i = value_end(i, 3)) != 0)) return false;
                } else if (!is(name, "clips")) {
                  entry.rebuilt = entry.rebuilt || is(name, "transcribed") || is(name, "missingClips");
                  if (!(i = value_end(i, 3))) return false;
                } else if (m_outputs.clear(), c != '[') {
                  if (!(i = value_end(i, 3))) return false;
                } else if (++i, peek() == ']') {
                  ++i;
                } else {
                  for (;;) {
                    if (peek() != '{') {
                      if (!(i = value_end(i, 4))) return false;
                    } else if (++i, peek() == '}') {
                      ++i;
                    } else {
                      // A clip: a finished one that names its file is added to the project's (the
                      // last of duplicate members counting, as the page reads them).
                      std::string_view status, output;
                      bool status_text = false, output_text = false, has_index = false;
                      std::uint64_t index = 0;
                      for (;;) {
                        if (!member(name)) return false;
                        const char v = peek();
                        if (is(name, "status")) {
                          status_text = v == '"';
                          if (!(status_text ? string_text(i++, status) : (i = value_end(i, 5)) != 0)) return false;
                        } else if (is(name, "output")) {
                          output_text = v == '"';
                          if (!(output_text ? string_text(i++, output) : (i = value_end(i, 5)) != 0)) return false;
                        } else if (!is(name, "index")) {
                          if (!(i = value_end(i, 5))) return false;
                        } else if (has_index = false, v == '-' || (v >= '0' && v <= '9')) {
                          std::optional<std::uint64_t> n;
                          if (!read_number(i++, &n)) return false;
                          has_index = n.has_value();
                          index = n.value_or(0);
                        } else if (!(i = value_end(i, 5))) {
                          return false;
                        }
                        if (closes('}', failed)) break;
                        if (failed) return false;
                      }
                      if (status_text && is(status, "done") && has_index && output_text && !output.empty())
                        m_outputs.emplace_back(index, output);
                    }
                    if (closes(']', failed)) break;
                    if (failed) return false;
                  }
                }
                if (closes('}', failed)) break;
                if (failed) return false;
              }
            }
            finish_project(entry, has_id ? id : std::string_view(), known_files);
          }
          entry.first = first;
          entry.end = i;
          const std::size_t from = at[first];
          entry.raw = std::string_view(buf + from, last_end(i) - from);
          if (entry.object && entry.known == kWalked && entry.digest_length != entry.raw.size())
            entry.digest = digest(entry.raw.data(), entry.raw.size());
          if (closes(']', failed)) break;
          if (failed) return false;
        }
      }
      if (closes('}', failed)) break;
      if (failed) return false;
    }
    return found && i == count;  // nothing may follow the root
  }

  // The text of tokens [first, end) without the white space between them, onto `out`; each run
  // of tokens that touch is stored at once. Whole 16-byte blocks are stored: `out` needs 32 bytes
  // of room past the text.
  char* compact(std::uint32_t first, std::uint32_t end, char* out) const {
    const char* const buf = m_buf;
    const std::uint32_t* const at = m_at;
    std::size_t from = at[first];
    for (std::uint32_t k = first; k + 1 < end; ++k) {
      const std::size_t next = at[k + 1];
      // The next token touches this one, and the run goes on, unless white space stands between:
      // no token ends in a byte as low as a space.
      if (static_cast<unsigned char>(buf[next - 1]) > ' ') continue;
      const std::size_t token = at[k];
      const std::size_t stop = kStructural[static_cast<unsigned char>(buf[token])] ? token + 1 : trimmed(next);
      out = copy_run(buf + from, stop - from, out);
      from = next;
    }
    return copy_run(buf + from, trimmed(at[end]) - from, out);
  }

 private:
  // Whether the object at token `i` is the next project known, or the one after (the next gone);
  // the answer is then the token after it, else 0. One whose tokens stand where the known one's did but whose bytes
  // differ is taken for that one changed, and walked: its digest is then known already when the
  // walk finds it the same length. A project put in before them is walked too.
  std::uint32_t take_known(std::uint32_t i, const std::vector<KnownProject>& known, std::size_t& next, ListedProject& entry) {
    const std::size_t from = m_at[i];
    for (std::size_t c = next; c < known.size() && c < next + 2; ++c) {
      const KnownProject& k = known[c];
      const std::uint64_t last = std::uint64_t{i} + k.tokens - 1;
      if (k.tokens == 0 || last >= m_count || m_at[last] != from + k.length - 1) continue;
      entry.digest = digest(m_buf + from, k.length);
      entry.digest_length = k.length;
      entry.like = k.mark;
      next = c + 1;
      if (entry.digest != k.digest) return 0;
      entry.known = k.mark;
      return static_cast<std::uint32_t>(last + 1);
    }
    return 0;
  }

  // `length` bytes from `p` onto `out`, 16 at a time: the file's padding covers the last load.
  static char* copy_run(const char* p, std::size_t length, char* out) {
    // Most runs are short: their two blocks are stored without a loop to mispredict.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
    for (std::size_t at = 32; at < length; at += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)));
    return out + length;
  }

  // The value at token `i`, checked whole: the token after it, or 0 when it is not sound (no
  // value ends at the first token). `nesting` is its depth.
  std::uint32_t value_end(std::uint32_t i, int nesting) {
    const char c = i < m_count ? m_buf[m_at[i]] : '\0';
    if (c == '{' || c == '[') return container_end(i, nesting);
    return check_scalar(i, c) ? i + 1 : 0;
  }

  bool check_scalar(std::uint32_t k, char c) {
    switch (c) {
      case '"': {
        // Without a backslash in the file, a string the indexing found closed is sound as it stands.
        std::string_view text;
        return !m_escapes || string_text(k, text);
      }
      case 't':
      case 'f':
      case 'n':
        return read_atom(k);
      case '-':
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        return read_number(k, nullptr);
      default:
        return false;
    }
  }

  // A container none of whose values the list reads: checked with a stack of its own.
  [[gnu::noinline]] std::uint32_t container_end(std::uint32_t i, int nesting) {
    const char* const buf = m_buf;
    const std::uint32_t* const at = m_at;
    const std::uint32_t count = m_count;
    std::uint32_t k = i;
    const auto peek = [&] { return k < count ? buf[at[k]] : '\0'; };
    bool object[kMaxNesting + 1];
    int depth = 0;
  open : {
    if (nesting + depth > kMaxNesting) return 0;
    const bool is_object = peek() == '{';
    object[depth++] = is_object;
    ++k;
    if (peek() == (is_object ? '}' : ']')) {
      ++k;
      --depth;
      goto after;
    }
    if (!is_object) goto value;
  }
  key : {
    if (peek() != '"') return 0;
    if (m_escapes) {
      std::string_view text;
      if (!string_text(k, text)) return 0;
    }
    ++k;
    if (peek() != ':') return 0;
    ++k;
  }
  value : {
    const char c = peek();
    if (c == '{' || c == '[') goto open;
    if (!check_scalar(k, c)) return 0;
    ++k;
  }
  after : {
    if (depth == 0) return k;
    const char c = peek();
    ++k;
    if (c == ',') {
      if (object[depth - 1]) goto key;
      goto value;
    }
    if (c != (object[depth - 1] ? '}' : ']')) return 0;
    --depth;
    goto after;
  }
  }
  // Where the token `k` ends: its text runs up to the white space before the next token.
  std::size_t end_of(std::uint32_t k) const { return trimmed(m_at[k + 1]); }

  // `next` without the white space before it, found 16 bytes at a time: white space alone
  // stands between tokens, and every token holds something else.
  std::size_t trimmed(std::size_t next) const {
    if (next >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_buf + next - 16));
      const __m128i blank =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))),
                       _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))));
      const unsigned kept = ~static_cast<unsigned>(_mm_movemask_epi8(blank)) & 0xFFFFu;
      if (kept) return next - 16 + static_cast<std::size_t>(32 - __builtin_clz(kept));
    }
    while (next > 0 && is_space(m_buf[next - 1])) --next;
    return next;
  }

  // The end of the last token read, the one before `next` (a closing bracket, nearly always).
  std::size_t last_end(std::uint32_t next) const {
    const char c = m_buf[m_at[next - 1]];
    return c == '}' || c == ']' ? m_at[next - 1] + 1 : end_of(next - 1);
  }

  // The string token `k`, as its text (unescaped when it holds an escape, which must be valid).
  bool string_text(std::uint32_t k, std::string_view& text) {
    const std::size_t from = m_at[k] + 1;
    if (!m_escapes) {
      // Without a backslash in the file, the string closes at the last quote before the next
      // token (only white space may stand between).
      std::size_t close = m_at[k + 1] - 1;
      while (m_buf[close] != '"') --close;
      if (close < from) return false;  // its own opening quote: never, as the indexing checked
      text = std::string_view(m_buf + from, close - from);
      return true;
    }
    return escaped_text(from, text);
  }

  [[gnu::noinline]] bool escaped_text(std::size_t from, std::string_view& text) {
    // The first quote or backslash, 16 bytes at a time: the indexing found the string closed, so
    // a quote comes before the file's end, and the file's padding covers the last load.
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    const char* p = m_buf + from;
    unsigned mask;
    for (;; p += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      mask = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash))));
      if (mask) break;
    }
    p += __builtin_ctz(mask);
    if (*p == '"') {
      text = std::string_view(m_buf + from, static_cast<std::size_t>(p - (m_buf + from)));
      return true;
    }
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

  // The number token `k`: the common forms (an integer of up to 18 digits, a fraction without an
  // exponent) are checked here; any other goes through simdjson's number reading. `index`, when
  // asked for, is the number when it is a non-negative integer.
  bool read_number(std::uint32_t k, std::optional<std::uint64_t>* index) {
    const std::size_t from = m_at[k];
    const std::size_t end = end_of(k);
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

  bool read_atom(std::uint32_t k) const {
    const std::string_view token(m_buf + m_at[k], end_of(k) - m_at[k]);
    return is(token, "true") || is(token, "false") || is(token, "null");
  }

  // What the list needs of a project read whole.
  void finish_project(ListedProject& entry, std::string_view id, const SharedFiles* known_files) {
    if (entry.like != kWalked && known_files && entry.like < known_files->size()) {
      const std::shared_ptr<const ProjectFiles>& like = (*known_files)[entry.like];
      // Its folder follows from its files.
      bool same = like->id == id && like->outputs.size() == m_outputs.size();
      for (std::size_t k = 0; same && k < m_outputs.size(); ++k) same = like->outputs[k] == m_outputs[k];
      if (same) {
        entry.same_files = like;
        return;
      }
    }
    // Gathered first, so that the project's paths take one allocation.
    std::size_t bytes = 0;
    for (const auto& [index, path] : m_outputs) bytes += path.size() + 1;
    entry.files.outputs.reserve(m_outputs.size(), bytes);
    for (const auto& [index, path] : m_outputs) entry.files.outputs.emplace_back(index, path);
    entry.files.id = std::string(id);
    entry.files.folder = common_folder(entry.files.outputs);
  }

  const char* m_buf;
  std::size_t m_length;
  const std::uint32_t* m_at;
  std::uint32_t m_count;
  simdjson::internal::dom_parser_implementation& m_indexed;
  const bool m_escapes;  // a backslash anywhere in the file
  std::unique_ptr<std::uint8_t[]> m_strings;
  std::uint8_t* m_string_at = nullptr;
  simdjson::ondemand::parser m_numbers;
  std::vector<ClipFiles::value_type> m_outputs;  // the project's, as read
};

// What a list after a change works in, kept for the next change: the file's bytes, their index
// and the projects read. Memory touched once is not mapped and faulted in again on every change
// (some 10 ms of a 38 MB file's pages), nor are the projects' vectors grown anew.
struct ListScratch {
  std::string file;  // the file's bytes, then simdjson's padding
  std::size_t size = 0;
  std::unique_ptr<simdjson::internal::dom_parser_implementation> indexed;
  std::vector<ListedProject> listed;
  std::vector<std::size_t> order;
  std::vector<std::uint32_t> mark_of;

  std::string_view text() const { return std::string_view(file.data(), size); }
};

// Kept for the life of the process (a worker may still give back while it ends).
struct Kept {
  std::mutex mutex;
  std::unique_ptr<ListScratch> scratch;
  // The room of a list's text let go of, for the next list after a change: a text of tens of MB
  // written into fresh memory faults in every page of it (some 15 ms at 50,000 clips).
  std::string room;
  // Both are let go of once no list has used them for `keep_for`: a job's run of changes keeps
  // them, an idle program gives back what is twice the library's size.
  std::chrono::steady_clock::time_point used;
  std::chrono::milliseconds keep_for{30000};
  bool sweeping = false;
  std::condition_variable wake;
};

Kept& kept() {
  static Kept* const kept = new Kept;
  return *kept;
}

// With the lock held: the kept memory was used now; one worker waits to let go of it.
void used_now(Kept& k) {
  k.used = std::chrono::steady_clock::now();
  if (k.sweeping) return;
  k.sweeping = true;
  base::run_blocking([] {
    Kept& k = kept();
    std::unique_ptr<ListScratch> scratch;
    std::string room;
    {
      std::unique_lock lock(k.mutex);
      while (std::chrono::steady_clock::now() < k.used + k.keep_for) k.wake.wait_until(lock, k.used + k.keep_for);
      scratch = std::move(k.scratch);
      room = std::exchange(k.room, std::string());
      k.sweeping = false;
    }
  });  // freed outside the lock
}

// The scratch kept, or a new one while another list is being made with it.
std::unique_ptr<ListScratch> take_scratch() {
  Kept& k = kept();
  std::lock_guard lock(k.mutex);
  if (k.scratch) return std::move(k.scratch);
  return std::make_unique<ListScratch>();
}

void give_back(std::unique_ptr<ListScratch> scratch) {
  Kept& k = kept();
  std::lock_guard lock(k.mutex);
  k.scratch = std::move(scratch);
  used_now(k);
}

// Smaller texts come from the heap's own free memory.
constexpr std::size_t kKeptRoom = std::size_t{1} << 20;

// A list's text that leaves its room to the next list once the last answer holding it is gone.
struct LeaveRoom {
  void operator()(std::string* text) const {
    std::string freed;
    if (text->capacity() >= kKeptRoom) {
      Kept& k = kept();
      std::lock_guard lock(k.mutex);
      freed = std::exchange(k.room, std::move(*text));
      used_now(k);
    }
    delete text;
  }  // `freed`, the room left before, goes outside the lock
};

std::shared_ptr<std::string> new_list_text() { return std::shared_ptr<std::string>(new std::string("[]"), LeaveRoom{}); }

// `text` (empty or short) given the room left by an earlier list when that has `need` bytes, and
// not more than twice as many: a library that shrank much does not hold its old size.
void take_room(std::string& text, std::size_t need) {
  std::string room;
  {
    Kept& k = kept();
    std::lock_guard lock(k.mutex);
    if (k.room.capacity() >= need && k.room.capacity() <= 2 * need) room = std::move(k.room);
  }
  if (room.capacity() < need) return;
  room.clear();
  text.swap(room);
}

// The projects of `file`, read in one pass that checks all of it. The views point into the file
// and into `walk`'s strings.
bool read_projects(std::string_view file, std::unique_ptr<simdjson::internal::dom_parser_implementation>& indexed,
                   std::optional<TokenWalk>& walk, std::vector<ListedProject>& listed,
                   const std::vector<KnownProject>& known, const SharedFiles* known_files) {
  // An index kept from an earlier version is used when it has the room; a larger one takes an
  // eighth more, so that a library growing by a few clips at a time does not remake it each time.
  if (!indexed || indexed->capacity() < file.size()) {
    indexed.reset();
    if (simdjson::get_active_implementation()->create_dom_parser_implementation(file.size() + file.size() / 8,
                                                                                 kMaxNesting, indexed))
      return false;
  }
  if (indexed->stage1(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), simdjson::stage1_mode::regular))
    return false;
  return walk.emplace(file, *indexed).read_projects(listed, known, known_files);
}

// Each project's `updatedAt`, by mark, held in one string rather than one each.
struct UpdatedDates {
  std::string text;
  std::vector<std::size_t> ends;  // where each one ends in `text`

  std::string_view operator[](std::size_t i) const {
    const std::size_t from = i == 0 ? 0 : ends[i - 1];
    return std::string_view(text.data() + from, ends[i] - from);
  }
  void push_back(std::string_view date) {
    text += date;
    ends.push_back(text.size());
  }
};

// The list as made from one version of library.json. What each project adds from the disk
// (`transcribed`, `missingClips`) is spliced in at its mark and looked at on every call.
struct PreparedList {
  // By mark; shared with the list a keep makes from this one. `version` names this set.
  std::shared_ptr<const std::vector<std::shared_ptr<const ProjectFiles>>> files;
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
  // The projects the next version can take over if unchanged, in the file's order; a project a
  // keep changed here is no longer among them. Each one's `updatedAt`, by mark.
  mutable std::vector<KnownProject> known;
  std::shared_ptr<const UpdatedDates> updated;
};

ProjectLooks& project_looks(const fs::path& data_dir) {
  static std::mutex mutex;
  static std::unique_ptr<ProjectLooks> looks;
  std::lock_guard lock(mutex);
  if (!looks || looks->data_dir() != data_dir) looks = std::make_unique<ProjectLooks>(data_dir);
  return *looks;
}

// The list of one version of library.json, with what each project has on disk as it is now. The
// projects unchanged since `before` (the list of an earlier version) are taken from it.
void prepare_list(const fs::path& data_dir, ListScratch& scratch, PreparedList& out, const PreparedList* before) {
  const std::string_view file = scratch.text();
  auto made = new_list_text();
  out.text = made;
  out.marks.clear();
  out.starts.clear();
  out.pieces.clear();
  out.spans.clear();
  out.known.clear();
  out.files = std::make_shared<const std::vector<std::shared_ptr<const ProjectFiles>>>();
  out.updated = std::make_shared<const UpdatedDates>();
  std::vector<KnownProject> known;
  std::shared_ptr<const std::string> before_text;
  std::vector<std::size_t> before_starts;
  std::vector<std::pair<std::size_t, std::size_t>> before_marks;
  std::shared_ptr<const UpdatedDates> before_updated;
  std::shared_ptr<const std::vector<std::shared_ptr<const ProjectFiles>>> before_files;
  if (before) {
    std::lock_guard lock(before->mutex);
    known = before->known;
    before_updated = before->updated;
    before_files = before->files;
    before_text = before->text;
    before_starts = before->starts;
    before_marks = before->marks;
  }
  // One pass over the file: each project's members are read where they stand, and its text is
  // then copied without its white space, no tree of it made.
  std::optional<TokenWalk> walk;
  std::vector<ListedProject>& listed = scratch.listed;
  listed.clear();
  // Emptied on the way out too: its entries may hold files of the list before.
  struct Emptied {
    std::vector<ListedProject>& listed;
    ~Emptied() { listed.clear(); }
  } emptied{listed};
  const bool read = read_projects(file, scratch.indexed, walk, listed, known, before_files.get());
  if (!read) return;
  for (ListedProject& entry : listed)
    if (entry.known != kWalked) entry.updated_at = (*before_updated)[entry.known];
  std::vector<std::size_t>& order = scratch.order;
  order.resize(listed.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return listed[b].updated_at < listed[a].updated_at; });

  // What each project has on disk first, so that the text is made whole at once.
  std::vector<std::shared_ptr<const ProjectFiles>> files;
  files.reserve(listed.size());
  out.spans.reserve(listed.size());
  out.known.reserve(listed.size());
  out.marks.reserve(listed.size());
  out.starts.reserve(listed.size());
  auto updated = std::make_shared<UpdatedDates>();
  updated->ends.reserve(listed.size());
  updated->text.reserve(listed.size() * sizeof("2024-11-20T10:00:00.000Z"));
  std::vector<std::uint32_t>& mark_of = scratch.mark_of;
  mark_of.assign(listed.size(), kWalked);
  for (std::size_t i : order) {
    if (!listed[i].object) continue;
    mark_of[i] = static_cast<std::uint32_t>(files.size());
    if (listed[i].known != kWalked) files.push_back((*before_files)[listed[i].known]);
    else if (listed[i].same_files) files.push_back(std::move(listed[i].same_files));
    else files.push_back(std::make_shared<const ProjectFiles>(std::move(listed[i].files)));
    updated->push_back(listed[i].updated_at);
    std::string_view raw = listed[i].raw;
    while (!raw.empty() && raw.back() != '}') raw.remove_suffix(1);  // white space before the next token
    out.spans.emplace_back(static_cast<std::size_t>(raw.data() - file.data()), raw.size());
  }
  static std::atomic<std::uint64_t> versions{0};
  out.version = ++versions;
  out.files = std::make_shared<const std::vector<std::shared_ptr<const ProjectFiles>>>(std::move(files));
  out.updated = std::move(updated);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const ListedProject& entry = listed[i];
    if (entry.object && !entry.rebuilt)
      out.known.push_back({entry.digest, static_cast<std::uint32_t>(entry.raw.size()), entry.end - entry.first, mark_of[i]});
  }
  std::vector<std::string> pieces;
  project_looks(data_dir).pieces(*out.files, out.version, pieces);

  // What stores members of the list's own is printed first: its size is known only then. Both
  // members are the list's own: stored copies are dropped, not repeated.
  simdjson::dom::parser dom;
  std::size_t bound = 2;
  std::size_t n = 0;
  for (std::size_t i : order) {
    ListedProject& entry = listed[i];
    bound += entry.raw.size() + 1;
    if (!entry.object) continue;
    bound += pieces[n++].size() + sizeof("\"transcribed\":}");
    if (!entry.rebuilt) continue;
    simdjson::dom::object object;
    // The file's bytes go on past the project: the parser may read beyond it.
    if (dom.parse(entry.raw.data(), entry.raw.size(), false).get_object().get(object)) {
      out.spans.clear();
      out.known.clear();
      out.files = std::make_shared<const std::vector<std::shared_ptr<const ProjectFiles>>>();
      return;  // read a moment ago: never expected
    }
    entry.printed = '{';
    for (auto field : object) {
      if (field.key == "transcribed" || field.key == "missingClips") continue;
      append_json_string(entry.printed, field.key);
      entry.printed += ':';
      entry.printed += simdjson::minify(field.value);
      entry.printed += ',';
    }
    bound += entry.printed.size();
  }

  // Each project's text goes into the list once, its white space dropped on the way.
  std::string& text = *made;
  // The room a keep has to change a clip where it stands; the copy's last stores go past the text.
  constexpr std::size_t kSlack = 32;
  const std::size_t room = std::max(bound, file.size() + pieces.size() * 8) + kSlack;
  take_room(text, room);
  text.reserve(room);
  text.resize_and_overwrite(bound + kSlack, [&](char* const base, std::size_t) {
    char* o = base;
    *o++ = '[';
    bool first = true;
    n = 0;
    for (std::size_t i : order) {
      const ListedProject& entry = listed[i];
      if (!first) *o++ = ',';
      first = false;
      if (!entry.object) {
        o = walk->compact(entry.first, entry.end, o);
        continue;
      }
      const auto start = static_cast<std::size_t>(o - base);
      constexpr std::string_view kTranscribed = "\"transcribed\":";
      if (entry.known != kWalked) {
        // Its text up to `"transcribed":`, as listed before.
        const std::size_t from = before_starts[entry.known], to = before_marks[entry.known].first;
        std::memcpy(o, before_text->data() + from, to - from);
        o += to - from;
      } else {
        if (!entry.rebuilt) {
          o = walk->compact(entry.first, entry.end, o) - 1;  // the closing brace: `transcribed` goes last
          if (o[-1] != '{') *o++ = ',';
        } else {
          std::memcpy(o, entry.printed.data(), entry.printed.size());
          o += entry.printed.size();
        }
        std::memcpy(o, kTranscribed.data(), kTranscribed.size());
        o += kTranscribed.size();
      }
      out.marks.emplace_back(static_cast<std::size_t>(o - base), pieces[n].size());
      out.starts.push_back(entry.rebuilt ? PreparedList::kRebuilt : start);
      std::memcpy(o, pieces[n].data(), pieces[n].size());
      o += pieces[n++].size();
      *o++ = '}';
    }
    *o++ = ']';
    return static_cast<std::size_t>(o - base);
  });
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
  std::shared_ptr<const PreparedList> list, before;
  {
    std::lock_guard lock(cache.mutex);
    if (cache.list && cache.writes == writes && cache.key == key_of(st) && cache.data_dir == data_dir)
      list = cache.list;
    else if (cache.list && cache.data_dir == data_dir)
      before = cache.list;
  }
  if (!list) {
    std::unique_ptr<ListScratch> scratch = take_scratch();
    FileKey key;
    if (!load_library(data_dir, scratch->file, scratch->size, key)) {
      give_back(std::move(scratch));
      return empty;
    }
    auto fresh = std::make_shared<PreparedList>();
    prepare_list(data_dir, *scratch, *fresh, before.get());
    give_back(std::move(scratch));
    before.reset();  // the version replaced is let go of on a worker, below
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

void keep_list_memory_for(std::chrono::milliseconds period) {
  Kept& k = kept();
  std::lock_guard lock(k.mutex);
  k.keep_for = period;
  k.wake.notify_all();
}

std::size_t list_memory_kept() {
  Kept& k = kept();
  std::lock_guard lock(k.mutex);
  return (k.room.empty() ? 0 : k.room.capacity()) + (k.scratch ? k.scratch->file.capacity() : 0);
}

json library_list(const fs::path& data_dir) {
  return json::parse(*library_list_shared(data_dir), nullptr, false);
}

std::optional<std::pair<std::size_t, std::size_t>> listed_project_span(const fs::path& data_dir, const FileKey& key,
                                                                       std::uint64_t writes, std::string_view id) {
  PreparedCache& cache = prepared_cache();
  std::lock_guard lock(cache.mutex);
  if (!cache.list || cache.key != key || cache.writes != writes || cache.data_dir != data_dir) return std::nullopt;
  const PreparedList& list = *cache.list;
  const auto& files = *list.files;
  if (list.spans.size() != files.size()) return std::nullopt;
  std::optional<std::pair<std::size_t, std::size_t>> found;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i]->id != id) continue;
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
  const auto& files = *list.files;
  std::size_t found = files.size();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i]->id != id) continue;
    if (found != files.size()) return;  // the same id twice
    found = i;
  }
  if (found == files.size() || list.starts[found] == PreparedList::kRebuilt) return;
  // Its text changes here: a later version holding the text it had is no longer this list's.
  const auto known_after = [&] {
    std::vector<KnownProject> known = list.known;
    std::erase_if(known, [&](const KnownProject& k) { return k.mark == found; });
    return known;
  };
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
    list.known = known_after();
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
  next->known = known_after();
  next->updated = list.updated;
  // The answer made from this text can go to a page holding the old one without comparing both.
  base::note_text_edit(list.text, out, {at, raw.size(), kept.size()});
  next->text = std::move(out);
  cache.key = ours->first;
  cache.writes = ours->second;
  cache.list = std::move(next);
}

}  // namespace zentoria::clips
