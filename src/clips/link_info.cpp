/*
 * Asks yt-dlp to describe a link without downloading it and answers with the fields a preview
 * shows. read_link_info checks the address, runs the child to its end or the time limit, and takes
 * the first output line that parses as JSON. Each field is copied only when it has the expected
 * type, so the keys are present in every successful answer and unknown values stay null.
 */
#include "clips/link_info.h"

#include <cmath>
#include <filesystem>

#include "base/child.h"
#include "base/json_file.h"
#include "base/text.h"
#include "clips/file_preview.h"
#include "clips/link_fetch.h"
#include "clips/ytdlp.h"

namespace zentoria::clips {

namespace fs = std::filesystem;
using nlohmann::json;

json read_link_info(const core::AppPaths& paths, const std::string& url, std::chrono::milliseconds limit) {
  auto address = check_link_address(url);
  if (!address) return preview_error("link_unsupported");

  base::SpawnOptions opts;
  opts.program = pick_ytdlp(paths);
  opts.args = {"--ignore-config", "--no-playlist", "--no-warnings", "--quiet", "--skip-download",
               "--socket-timeout", "10", "--print", "%(.{title,duration,thumbnail,extractor_key,is_live})j",
               "--cache-dir", (paths.data_dir / "cache" / "yt-dlp").string()};
  std::error_code ec;
  if (!paths.node.empty() && paths.node.front() == '/' && fs::exists(paths.node, ec))
    opts.args.insert(opts.args.end(), {"--js-runtimes", "node:" + paths.node});
  opts.args.insert(opts.args.end(), {"--", *address});
  // Its own group: the kill at the deadline reaches whatever yt-dlp started.
  opts.new_group = true;
  auto run = base::run_with_timeout(opts, limit);
  // A failed start, a passed deadline and a bad exit all give the same code.
  if (!run || run->timed_out || !run->status.success()) return preview_error("link_unavailable");

  const std::string text = base::lossy_utf8(run->out);
  json video = json::value_t::discarded;
  // Lines that are not JSON are skipped. The first that parses ends the search even when it is no
  // object, and the answer is then link_unavailable.
  for (size_t start = 0; start <= text.size();) {
    size_t nl = text.find('\n', start);
    std::string_view line(text.data() + start, (nl == std::string::npos ? text.size() : nl) - start);
    json v = base::parse_untrusted_json(line);
    if (!v.is_discarded()) {
      video = std::move(v);
      break;
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  if (!video.is_object()) return preview_error("link_unavailable");

  json answer{{"ok", true}, {"title", nullptr}, {"durationSec", nullptr}, {"thumbnail", nullptr},
              {"image", nullptr}, {"platform", nullptr}, {"live", false}};
  if (auto t = video.find("title"); t != video.end() && t->is_string())
    answer["title"] = std::string(base::first_chars(t->get<std::string>(), 300));
  if (auto d = video.find("duration"); d != video.end() && d->is_number()) {
    double seconds = d->get<double>();
    // JSON has no infinity or NaN, so such a duration stays null.
    if (std::isfinite(seconds)) answer["durationSec"] = seconds;
  }
  if (auto th = video.find("thumbnail"); th != video.end() && th->is_string()) {
    const std::string& s = th->get_ref<const std::string&>();
    // Other schemes and addresses over 2,048 bytes leave both image keys null, without failing the
    // preview.
    if (s.starts_with("https://") && s.size() <= 2048) answer["thumbnail"] = answer["image"] = s;
  }
  if (auto k = video.find("extractor_key"); k != video.end() && k->is_string())
    answer["platform"] = base::ascii_lower(k->get<std::string>());
  if (auto l = video.find("is_live"); l != video.end() && l->is_boolean()) answer["live"] = l->get<bool>();
  return answer;
}

}  // namespace zentoria::clips
