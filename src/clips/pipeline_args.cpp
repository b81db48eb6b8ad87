/*
 * Turns a job request into the argument list of the pipeline. pipeline_args first adds the source,
 * project and clip settings, then appends each optional flag whose value passes its check; the
 * helpers trim, clamp or re-serialise values on the way. Most unusable options are left out or
 * clamped without an error, and only a bad "more" or passage request fails the whole call. The
 * code keeps no state, so the result depends on the request, the edit file and, for relative
 * paths, the working directory.
 */
#include "clips/pipeline_args.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/ids.h"
#include "base/text.h"

namespace zentoria::clips {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr double kDaySec = 86400.0;
constexpr std::size_t kPromptChars = 1000;
constexpr std::size_t kLaunchMaxBytes = 16384;
constexpr std::size_t kBatchMaxBytes = 40;
constexpr std::size_t kMontageMax = 10;

// Relative paths are resolved against the current working directory. An empty path stays empty,
// and the text is kept as given if resolving fails.
std::string absolute_text(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  return ec ? path : abs.string();
}

std::string two_decimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The library stores signed and unsigned integers as separate kinds, so both are tried. A float
// such as 3.0 is refused, even when whole.
std::optional<std::uint64_t> non_negative_integer(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// Covers 0 up to but not including 86400 seconds. NaN fails the comparisons and is refused too.
bool in_day(const std::optional<double>& v) { return v && *v >= 0 && *v < kDaySec; }

}  // namespace

// The length is checked after trimming: " pt-BR " gives "pt-BR", while "f" is too short.
std::optional<std::string> clean_language(const std::string& language) {
  std::string_view t = base::trim(language);
  if (t.size() < 2 || t.size() > 8) return std::nullopt;
  for (char c : t)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return std::nullopt;
  return std::string(t);
}

// Builds a fresh object from known keys, so anything else in the input is dropped. Only a missing
// or unknown id discards the whole style; a bad colour or flag is merely omitted.
std::optional<std::string> style_json(const json& style) {
  if (!style.is_object()) return std::nullopt;
  auto id = style.find("id");
  if (id == style.end() || !id->is_string()) return std::nullopt;
  const auto& name = id->get_ref<const std::string&>();
  if (name != "classic" && name != "karaoke-pop" && name != "impact" && name != "boxed") return std::nullopt;
  json out = json::object();
  out["id"] = name;
  if (auto c = style.find("accentColor"); c != style.end() && c->is_string()) {
    std::string color = c->get<std::string>();
    if (color.size() == 7 && color[0] == '#' && std::all_of(color.begin() + 1, color.end(), hex_digit)) {
      // Only a to f change, so "#ff8a00" becomes "#FF8A00" and the "#" stays.
      std::transform(color.begin(), color.end(), color.begin(),
                     [](char ch) { return ch >= 'a' && ch <= 'f' ? static_cast<char>(ch - 'a' + 'A') : ch; });
      out["accentColor"] = color;
    }
  }
  for (const char* key : {"emojis", "keywords"})
    if (auto b = style.find(key); b != style.end() && b->is_boolean()) out[key] = b->get<bool>();
  // Always present: null stands unless the input holds an integer from 1 to 12, so 0, 13 or "4"
  // all leave null.
  out["maxWords"] = nullptr;
  if (auto m = style.find("maxWords"); m != style.end())
    if (auto n = non_negative_integer(*m); n && *n >= 1 && *n <= 12) out["maxWords"] = *n;
  return out.dump();
}

std::optional<std::string> launch_json(const JobRequest& q) {
  std::optional<json> sections;
  // One entry that is not an object, or more than 20 entries, drops the whole list; valid
  // subtitles still go out without it.
  if (q.sections && q.sections->is_array() && !q.sections->empty() && q.sections->size() <= 20 &&
      std::all_of(q.sections->begin(), q.sections->end(), [](const json& s) { return s.is_object(); }))
    sections = *q.sections;
  std::optional<json> subtitles;
  if (q.subtitles && q.subtitles->is_object()) subtitles = *q.subtitles;
  if (!sections && !subtitles) return std::nullopt;
  json out = json::object();
  // The cap here is 10, while --clips allows 20: a request for 15 clips sends 15 there and 10
  // here.
  out["maxClips"] = std::clamp<std::uint32_t>(q.clips, 1, 10);
  if (sections) out["sections"] = std::move(*sections);
  if (subtitles) out["subtitles"] = std::move(*subtitles);
  // Invalid UTF-8 is replaced, since the default handler would throw. The size limit applies to
  // the serialised bytes, and a longer text is dropped whole because cut JSON would not parse.
  std::string text = out.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() > kLaunchMaxBytes) return std::nullopt;
  return text;
}

std::expected<std::vector<std::string>, std::string> pipeline_args(const JobRequest& q, const std::string& project_id,
                                                                   const std::optional<fs::path>& edit_file) {
  std::vector<std::string> a;
  auto add = [&](std::initializer_list<std::string> items) { a.insert(a.end(), items); };

  add({"--source", absolute_text(q.source_path)});
  add({"--project", project_id});
  add({"--clips", std::to_string(std::clamp<std::uint32_t>(q.clips, 1, 20))});
  // A known key wins over the number of seconds; any other key is ignored and clip_length is used,
  // clamped to 5 to 90.
  const auto& key = q.clip_length_key;
  if (key && (*key == "auto" || *key == "long" || *key == "short" || *key == "medium"))
    add({"--clip-length", *key});
  else
    add({"--clip-length", std::to_string(std::clamp<std::uint32_t>(q.clip_length, 5, 90))});
  if (q.resume) add({"--resume"});
  if (q.more) {
    // Asking for more clips needs a valid existing project and cannot be combined with editing a
    // clip.
    const bool ok =
        q.project_id && *q.more >= 1 && *q.more <= 20 && base::valid_project_id(*q.project_id) && !q.edit_clip;
    if (!ok) return std::unexpected("more_invalid");
    add({"--more", std::to_string(*q.more)});
  }
  // A clip number without its edit file, or the reverse, adds neither flag.
  if (q.edit_clip && edit_file)
    add({"--edit", std::to_string(*q.edit_clip), "--edit-file", absolute_text(edit_file->string())});
  if (q.prompt) {
    std::string_view p = base::trim(*q.prompt);
    if (!p.empty()) add({"--prompt", std::string(base::first_chars(p, kPromptChars))});
  }
  if (q.site_project_id && base::valid_project_id(*q.site_project_id)) add({"--site-project", *q.site_project_id});
  // The three cases exclude one another: cleanup ignores any range, and a passage replaces the
  // loose bounds below.
  if (q.cleanup) {
    add({"--cleanup"});
  } else if (q.passage) {
    // in_day comes first because the subtraction dereferences both ends. The length must be 1 to
    // 181 seconds inclusive: 10 to 191 passes, 10 to 192 fails.
    const bool ok = in_day(q.range_start_sec) && in_day(q.range_end_sec) &&
                    *q.range_end_sec - *q.range_start_sec >= 1 && *q.range_end_sec - *q.range_start_sec <= 181;
    if (!ok) return std::unexpected("passage_invalid");
    add({"--passage", "--from", two_decimals(*q.range_start_sec), "--to", two_decimals(*q.range_end_sec)});
  } else {
    auto bound = [&](const char* flag, const std::optional<double>& v) {
      // Each bound is judged alone and rounded to whole seconds, so 90.6 is sent as 91. A bound of
      // zero, or one outside the day, is skipped.
      if (v && *v > 0 && *v < kDaySec) add({flag, std::to_string(std::llround(*v))});
    };
    bound("--from", q.range_start_sec);
    bound("--to", q.range_end_sec);
  }
  if (q.ai_broll && (*q.ai_broll == "video" || *q.ai_broll == "images")) add({"--ai-broll", *q.ai_broll});
  if (q.language)
    if (auto lang = clean_language(*q.language)) add({"--language", *lang});
  if (q.style)
    if (auto style = style_json(*q.style)) add({"--style", *style});
  if (q.subtitle_language)
    if (auto lang = clean_language(*q.subtitle_language)) add({"--subtitle-language", *lang});
  if (auto launch = launch_json(q)) add({"--launch", *launch});
  // A batch id follows the project id rules, with an added limit of 40 bytes.
  if (q.batch_id && q.batch_id->size() <= kBatchMaxBytes && base::valid_project_id(*q.batch_id))
    add({"--batch", *q.batch_id});
  if (q.montage_from) {
    std::string joined;
    std::size_t kept = 0;
    for (const auto& id : *q.montage_from) {
      // Counts ids kept, not ids read, so invalid ones don't use up the ten places.
      if (kept == kMontageMax) break;
      if (!base::valid_project_id(id)) continue;
      // The comma goes before every id but the first, so skipped ids leave no gap: "a", an invalid
      // id, then "b" would give "a,b".
      if (kept++) joined += ',';
      joined += id;
    }
    if (kept) add({"--montage-from", joined});
  }
  return a;
}

}  // namespace zentoria::clips
