/*
 * Runs the pipeline as a child process to find where a phrase is said in a project, and returns
 * its JSON answer with the project's source file attached. quote_find is the outer step: it calls
 * find_quote, which checks the input through quote_query, builds the child's environment, waits
 * for the child and picks the answer out of its output with first_json_object. After a successful
 * search, project_source reads the source path from the project's job.json, and that file is
 * allowed as media.
 */
#include "clips/quote_find.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdint>

#include "base/child.h"
#include "base/env.h"
#include "base/ids.h"
#include "base/json_file.h"
#include "base/text.h"
#include "clips/allowed_media.h"
#include "clips/child_env.h"
#include "clips/library.h"

namespace zentoria::clips {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::size_t kMaxQueryChars = 300;
// The search has no time limit of its own; this only keeps the deadline arithmetic finite.
// Generous: a search over a long transcript takes seconds, never this long.
constexpr std::chrono::minutes kQuoteDeadline{5};
// The answer is one line of JSON; a few MiB leave room for any transcript's matches.
constexpr std::size_t kQuoteOutput = 4 * 1024 * 1024;

// Starts from the environment the services supply, or this process's own when they supply none,
// then adds what the child needs. Each callback may be empty, so each is tested before it is
// called; a missing device or gateway callback gives an empty string.
base::Env quote_env(const core::AppPaths& paths, const JobServices& services) {
  base::Env env = services.environment ? services.environment() : base::Env::current();
  const std::string device = services.device_id ? services.device_id() : std::string();
  const auto token = services.read_session_token ? services.read_session_token() : std::nullopt;
  env.set("DESKTOP_DATA_DIR", paths.data_dir.string());
  env.set("ZENTORIA_DEVICE_ID", device);
  set_gateway_env(env, services.gateway_url ? services.gateway_url() : std::string());
  // Node reads extra command-line options from this variable, so an inherited value would change
  // how the child runs.
  env.remove("NODE_OPTIONS");
  if (token) env.set("ZENTORIA_SESSION_TOKEN", std::string(base::trim(*token)));
  set_model_env(env, paths);
  return env;
}

}  // namespace

std::expected<std::string, std::string> quote_query(std::string_view project_id, std::string_view query) {
  const std::string_view trimmed = base::trim(query);
  // The length is measured after trimming, so blanks around a phrase of exactly 300 characters do
  // not make it fail.
  if (trimmed.empty() || base::char_count(trimmed) > kMaxQueryChars || !base::valid_project_id(project_id))
    return std::unexpected("invalid_query");
  return std::string(trimmed);
}

std::optional<json> first_json_object(std::string_view output) {
  const std::string text = base::lossy_utf8(output);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    // On the last line nl is npos: substr then takes all that is left, and the next statement
    // empties rest, which ends the loop. An object on a final line without a newline is therefore
    // still found.
    const std::string_view line = base::trim(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.empty() || line.front() != '{') continue;
    // A line may begin with a brace and still not parse as an object; it is passed over and the
    // search goes on.
    json value = base::parse_untrusted_json(line);
    if (value.is_object()) return value;
  }
  return std::nullopt;
}

core::Result find_quote(const core::AppPaths& paths, std::string_view project_id, std::string_view query,
                       const JobServices& services) {
  auto trimmed = quote_query(project_id, query);
  if (!trimmed) return std::unexpected(trimmed.error());

  base::SpawnOptions options;
  options.program = paths.node;
  std::error_code ec;
  const fs::path script = fs::absolute(paths.pipeline, ec);
  options.args = {ec ? paths.pipeline.string() : script.string(), "--project", std::string(project_id),
                  "--find-quote", *trimmed};
  options.env = quote_env(paths, services);

  // Its own group, so the kill at the deadline reaches whatever the pipeline started.
  options.new_group = true;
  auto run = base::run_with_timeout(std::move(options), kQuoteDeadline, kQuoteOutput);
  // Too much output, a timeout and output without an object all become the plain "error", while
  // other failures of the run keep their own text.
  if (!run && run.error() == base::kOutputTooLarge) return std::unexpected("error");
  if (!run) return std::unexpected(run.error());
  if (run->timed_out) return std::unexpected("error");
  auto found = first_json_object(run->out);
  if (!found) return std::unexpected("error");
  return *found;
}

std::optional<std::string> project_source(const fs::path& data_dir, std::string_view project_id) {
  // The identifier becomes a folder name in the path below, so it is checked before the path is
  // built.
  if (!base::valid_project_id(project_id)) return std::nullopt;
  auto text = base::read_file(projects_dir(data_dir) / std::string(project_id) / "job.json");
  if (!text) return std::nullopt;
  json job = base::parse_untrusted_json(*text);
  if (!job.is_object()) return std::nullopt;
  auto it = job.find("source");
  if (it == job.end() || !it->is_string()) return std::nullopt;
  std::string source = it->get<std::string>();
  struct stat st {};
  // stat follows symbolic links: a link to a regular file passes, while a folder, a device or a
  // missing file gives nothing.
  if (source.empty() || ::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return source;
}

core::Result quote_find(const core::AppPaths& paths, std::string_view project_id, std::string_view query,
                       const JobServices& services) {
  auto result = find_quote(paths, project_id, query, services);
  // A failed search returns here, before any file is allowed.
  if (!result) return result;
  auto source = project_source(paths.data_dir, project_id);
  if (source) allow_media_file(*source);
  (*result)["source"] = source ? json(*source) : json(nullptr);
  return result;
}

}  // namespace zentoria::clips
