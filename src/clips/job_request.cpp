/*
 * Turns the JSON argument of a job start into a typed JobRequest, or into one message saying what
 * is wrong with it. A small reader wraps the object and looks up one key at a time; a value of the
 * wrong type records an error and yields a neutral result, so reading simply goes on. The parser
 * checks that shared error once, after the last key, and drops the half-filled request if it is
 * set. Only the source path is required, and it ends the parse at once when missing or mistyped.
 */
#include "clips/job_request.h"

namespace zentoria::clips {

using nlohmann::json;

namespace {

constexpr std::uint64_t kMaxWhole = 4294967295ULL;

std::string kind_of(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::string:
      // A string built from raw bytes may hold invalid UTF-8; a plain dump would throw.
      return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Borrows the object, so it must not outlive the JSON it reads. A getter's result means nothing
// until `error` has been found empty.
struct Reader {
  const json& obj;
  std::optional<std::string> error;

  const json* find(const char* key) {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
  }

  void fail(const char* key, const json& v, const char* expected) {
    // The first failure wins; later ones leave the message as it is.
    if (!error) error = "invalid type: " + kind_of(v) + ", expected " + expected + " at `" + key + "`";
  }

  // A present, non-null member; null counts as absent.
  const json* present(const char* key) {
    const json* v = find(key);
    return v && !v->is_null() ? v : nullptr;
  }

  std::optional<std::string> text(const char* key) {
    const json* v = present(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) {
      fail(key, *v, "a string");
      return std::nullopt;
    }
    return v->get<std::string>();
  }

  // Numbers written as floats are refused even when whole. 4294967295 passes, 4294967296 and -1
  // give "invalid value", and 30.0 gives "invalid type: floating point `30.0`".
  std::optional<std::uint32_t> whole_of(const char* key, const json& v) {
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= kMaxWhole)
      return static_cast<std::uint32_t>(v.get<std::uint64_t>());
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0 &&
        static_cast<std::uint64_t>(v.get<std::int64_t>()) <= kMaxWhole)
      return static_cast<std::uint32_t>(v.get<std::int64_t>());
    if (v.is_number_integer() || v.is_number_unsigned()) {
      if (!error) error = "invalid value: " + kind_of(v) + ", expected u32 at `" + key + "`";
      return std::nullopt;
    }
    fail(key, v, "u32");
    return std::nullopt;
  }

  std::optional<std::uint32_t> opt_whole(const char* key) {
    const json* v = present(key);
    return v ? whole_of(key, *v) : std::nullopt;
  }

  // Missing takes the default; null is refused like any wrong type.
  std::uint32_t whole_or(const char* key, std::uint32_t fallback) {
    const json* v = find(key);
    if (!v) return fallback;
    return whole_of(key, *v).value_or(fallback);
  }

  // Uses find, not present: a missing key is false, but an explicit null is an error.
  bool flag_or_false(const char* key) {
    const json* v = find(key);
    if (!v) return false;
    if (!v->is_boolean()) {
      fail(key, *v, "a boolean");
      return false;
    }
    return v->get<bool>();
  }

  std::optional<double> number(const char* key) {
    const json* v = present(key);
    if (!v) return std::nullopt;
    // Integers are accepted too and converted, so 12 reads as 12.0.
    if (!v->is_number()) {
      fail(key, *v, "f64");
      return std::nullopt;
    }
    return v->get<double>();
  }

  std::optional<json> any(const char* key) {
    const json* v = present(key);
    return v ? std::optional<json>(*v) : std::nullopt;
  }

  // One element that is not a string discards the whole list, and the message names that element's
  // kind. An empty array gives an empty list, which stays distinct from an absent one.
  std::optional<std::vector<std::string>> texts(const char* key) {
    const json* v = present(key);
    if (!v) return std::nullopt;
    if (!v->is_array()) {
      fail(key, *v, "a sequence");
      return std::nullopt;
    }
    std::vector<std::string> out;
    for (const auto& e : *v) {
      if (!e.is_string()) {
        fail(key, e, "a string");
        return std::nullopt;
      }
      out.push_back(e.get<std::string>());
    }
    return out;
  }
};

}  // namespace

std::expected<JobRequest, std::string> parse_job_request(const json& value) {
  if (!value.is_object()) return std::unexpected("invalid type: " + kind_of(value) + ", expected struct JobRequest");
  Reader r{value, std::nullopt};
  JobRequest q;
  // Looked up with find so that null is reported as a wrong type rather than as a missing field.
  const json* source = r.find("sourcePath");
  if (!source) return std::unexpected(std::string("missing field `sourcePath`"));
  if (!source->is_string()) {
    r.fail("sourcePath", *source, "a string");
    return std::unexpected(*r.error);
  }
  q.source_path = source->get<std::string>();
  // The order of these reads decides which error is reported: with `prompt` 5 and `clips` -1, the
  // message is about `prompt`.
  q.prompt = r.text("prompt");
  q.language = r.text("language");
  q.project_id = r.text("projectId");
  q.site_project_id = r.text("siteProjectId");
  q.cleanup = r.flag_or_false("cleanup");
  q.ai_broll = r.text("aiBroll");
  q.clips = r.whole_or("clips", 1);
  q.clip_length = r.whole_or("clipLength", 30);
  q.clip_length_key = r.text("clipLengthKey");
  q.range_start_sec = r.number("rangeStartSec");
  q.range_end_sec = r.number("rangeEndSec");
  q.resume = r.flag_or_false("resume");
  q.more = r.opt_whole("more");
  q.passage = r.flag_or_false("passage");
  q.style = r.any("style");
  q.subtitle_language = r.text("subtitleLanguage");
  q.subtitles = r.any("subtitles");
  q.sections = r.any("sections");
  q.batch_id = r.text("batchId");
  q.montage_from = r.texts("montageFrom");
  q.edit_clip = r.opt_whole("editClip");
  q.edit = r.any("edit");
  // Without this check a refused value would pass as its fallback: `clips` given as "3" would
  // silently become 1.
  if (r.error) return std::unexpected(*r.error);
  return q;
}

std::string request_arg_error(const std::string& reader_message) {
  return "invalid args `request` for command `job_start`: " + reader_message;
}

}  // namespace zentoria::clips
