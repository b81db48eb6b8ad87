#include "clips/file_preview.h"

#include "base/base64.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "base/text.h"

namespace zentoria::clips {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// ffmpeg's output shorter than this is no picture.
constexpr std::size_t kMinFrameBytes = 101;
constexpr std::size_t kMaxTitleChars = 300;


}  // namespace

json preview_error(std::string_view code) { return json{{"ok", false}, {"code", code}}; }

std::string tool_path(const core::AppPaths& paths, const std::string& name) {
  if (paths.ffmpeg_dir) {
    std::error_code ec;
    const fs::path shipped = fs::absolute(*paths.ffmpeg_dir / name, ec);
    if (!ec && fs::is_regular_file(shipped, ec)) return shipped.string();
  }
  return name;
}

std::optional<std::string> run_tool(base::SpawnOptions options, std::chrono::milliseconds deadline,
                                    std::size_t max_out) {
  // A wrapper script's own children die with it at the deadline.
  options.new_group = true;
  // One byte over the cap tells a full answer from a cut one.
  auto run = base::run_with_timeout(std::move(options), deadline, max_out + 1);
  if (!run || run->timed_out || !run->status.success() || run->out.size() > max_out) return std::nullopt;
  return std::move(run->out);
}

std::optional<double> parse_duration(std::string_view output) {
  const std::string text = base::lossy_utf8(output);
  std::string_view number = base::trim(text);
  if (!number.empty() && number.front() == '+') {
    number.remove_prefix(1);
    if (!number.empty() && number.front() == '-') return std::nullopt;
  }
  double value = 0;
  const char* end = number.data() + number.size();
  auto [ptr, ec] = std::from_chars(number.data(), end, value);
  if (ec != std::errc() || ptr != end || number.empty()) return std::nullopt;
  if (!std::isfinite(value) || value <= 0) return std::nullopt;
  return value;
}

std::string seek_position(std::optional<double> duration) {
  // to_chars ignores the locale, which GTK sets from the user's (a decimal comma would break -ss).
  char buf[64];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, duration ? *duration / 10 : 0.0, std::chars_format::fixed, 3);
  if (ec != std::errc()) return "0.000";
  return std::string(buf, ptr);
}

std::optional<std::string> preview_title(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  const auto dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0 && name != "..") name.resize(dot);
  if (!base::valid_utf8(name)) return std::nullopt;
  return std::string(base::first_chars(name, kMaxTitleChars));
}

json file_preview(const core::AppPaths& paths, const std::string& path, std::chrono::milliseconds deadline) {
  // A NUL would make the file checked here and the file the tools open two different names.
  if (path.empty() || path.find('\0') != std::string::npos) return preview_error("source_missing");
  std::error_code ec;
  // Absolute, so a name such as "-i.mp4" never reads as a tool option.
  const fs::path input = fs::absolute(path, ec);
  if (ec || !fs::is_regular_file(input, ec)) return preview_error("source_missing");

  base::SpawnOptions probe;
  probe.program = tool_path(paths, "ffprobe");
  probe.args = {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", input.string()};
  std::optional<double> duration;
  if (auto out = run_tool(std::move(probe), deadline)) duration = parse_duration(*out);

  base::SpawnOptions grab;
  grab.program = tool_path(paths, "ffmpeg");
  grab.args = {"-v", "error", "-nostdin", "-ss", seek_position(duration), "-i", input.string(), "-frames:v", "1",
               "-vf", "scale=480:480:force_original_aspect_ratio=decrease:force_divisible_by=2", "-q:v", "5", "-f",
               "image2pipe", "-c:v", "mjpeg", "-"};
  json image = nullptr;
  if (auto out = run_tool(std::move(grab), deadline); out && out->size() >= kMinFrameBytes)
    image = "data:image/jpeg;base64," + base::base64_encode(*out);

  if (image.is_null() && !duration) return preview_error("preview_failed");
  json title = nullptr;
  if (auto t = preview_title(path)) title = std::move(*t);
  return json{{"ok", true},
              {"image", std::move(image)},
              {"durationSec", duration ? json(*duration) : json(nullptr)},
              {"title", std::move(title)}};
}

}  // namespace zentoria::clips
