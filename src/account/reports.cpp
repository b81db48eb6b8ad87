/*
 * Turns a ReportRecord into a text file under logs and a JSON payload for the service.
 * submit_report drives both: it takes the home folder and token into one RedactContext, writes the
 * text, prunes old files, then hands the payload to start_send_thread. Identifiers are reduced to
 * a small alphabet, while message and stack pass through clean_field and redact_text. The order of
 * masking and cutting matters there, so keep it when adding a field.
 */
#include "account/reports.h"

#include "account/session_files.h"
#include "core/config.h"
#include "base/json_file.h"
#include "base/text.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace zentoria::account {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kIdMax = 64;
constexpr std::size_t kMessageMax = 4000;
constexpr std::size_t kTextStackMax = 4000;
constexpr std::size_t kPayloadStackMax = 16000;
constexpr std::size_t kReportsKept = 20;
// A shorter token is not searched for; replacing one of two letters would tear up ordinary words.
constexpr std::size_t kTokenMaskMin = 8;
constexpr std::string_view kSecretMask = "<jeton>";
constexpr std::string_view kOs = "linux x86_64";

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The stored token and any "Bearer <word>" never leave the machine, whatever the text around them.
std::string mask_secrets(std::string_view text, const std::optional<std::string>& token) {
  std::string out(text);
  if (token && base::char_count(*token) >= kTokenMaskMin) out = base::replace_all(out, *token, kSecretMask);
  // Positions found in this copy are used in `out`, so lowering must keep each byte in place, as a
  // change of ASCII case does.
  std::string lowered = base::ascii_lower(out);
  std::string result;
  std::size_t copied = 0;
  for (std::size_t at = lowered.find("bearer"); at != std::string::npos; at = lowered.find("bearer", at + 1)) {
    // Skips a hit inside a word already masked, and one that continues a longer word, as in
    // "forbearer".
    if (at < copied || (at > 0 && ascii_alnum(out[at - 1]))) continue;
    std::size_t i = at + 6;
    std::size_t spaces = 0;
    while (i < out.size()) {
      std::size_t len;
      if (!base::unicode_space(base::decode_at(out, i, len))) break;
      i += len;
      ++spaces;
    }
    // Without whitespace after it, as in "bearers", there is no separate word to mask.
    if (spaces == 0) continue;
    std::size_t word_end = i;
    while (word_end < out.size()) {
      std::size_t len;
      if (base::unicode_space(base::decode_at(out, word_end, len))) break;
      word_end += len;
    }
    // Leaves an existing mask alone, so a second run changes nothing; fields do pass here twice,
    // through clean_field and again through redact_text.
    if (word_end == i || std::string_view(out).substr(i, word_end - i) == kSecretMask) continue;
    // Copies everything up to the secret word, then the mask: "Bearer abc def" becomes "Bearer
    // <jeton> def", with the original case and spacing kept.
    result.append(out, copied, i - copied);
    result.append(kSecretMask);
    copied = word_end;
  }
  result.append(out, copied, std::string::npos);
  return result;
}

std::string clean_field(const std::optional<std::string>& field, const RedactContext& ctx) {
  // Runs on the full field, before callers shorten it: a cut through the middle of the token would
  // leave a piece that no longer matches.
  return mask_secrets(base::lossy_utf8(field.value_or("")), ctx.token);
}

bool present(const std::optional<std::string>& field) { return field && !base::is_blank(*field); }

// Stricter than sanitize_id, without '.' and ':' and without a fallback: "job 12/a.b" gives
// "job12ab" here and "job12a.b" there.
std::string reduce_job_id(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (out.size() == kIdMax) break;
    if (ascii_alnum(c) || c == '_' || c == '-') out += c;
  }
  return out;
}

}  // namespace

RedactContext RedactContext::current(const fs::path& session_dir) {
  RedactContext ctx;
  if (const char* home = std::getenv("HOME")) ctx.home = home;
  ctx.token = read_session_token(session_dir);
  return ctx;
}

// Takes home and session folder from `env`, so a replaced environment also governs the masking.
RedactContext RedactContext::from(const ReportEnv& env) {
  RedactContext ctx;
  ctx.home = env.home;
  ctx.token = read_session_token(env.gateway.session_dir);
  return ctx;
}

std::string sanitize_id(std::string_view text, std::string_view fallback) {
  std::string out;
  for (char c : text) {
    if (out.size() == kIdMax) break;
    if (ascii_alnum(c) || c == '-' || c == '.' || c == ':' || c == '_') out += c;
  }
  return out.empty() ? std::string(fallback) : out;
}

// Expects one word with its trailing whitespace. For a six-byte word and a newline, word_end is 6,
// and the newline is put back after the placeholder. A piece of whitespace alone comes back
// unchanged.
std::string redact_word(std::string_view piece) {
  std::size_t word_end = 0;
  for (std::size_t i = 0; i < piece.size();) {
    std::size_t len;
    bool space = base::unicode_space(base::decode_at(piece, i, len));
    i += len;
    if (!space) word_end = i;
  }
  std::string_view word = piece.substr(0, word_end);
  std::string_view ending = piece.substr(word_end);
  if (word.empty()) return std::string(piece);
  std::string lowered = base::ascii_lower(word);
  if (lowered.starts_with("http://") || lowered.starts_with("https://") || lowered.starts_with("www.")) {
    return "<lien>" + std::string(ending);
  }
  if (word.find('@') != std::string_view::npos && word.find('.') != std::string_view::npos) {
    return "<e-mail>" + std::string(ending);
  }
  return std::string(piece);
}

std::string redact_text(std::string_view text, const RedactContext& ctx) {
  std::string masked = mask_secrets(text, ctx.token);
  // Done on the whole text before it is split into words, so a home path containing a space is
  // still found.
  if (auto home = home_dir(ctx.home)) {
    std::string shown = base::lossy_utf8(*home);
    // "/" as home would turn every path into noise.
    if (shown.size() > 1) masked = base::replace_all(masked, shown, "~");
  }
  std::string out;
  out.reserve(masked.size());
  std::size_t start = 0;
  for (std::size_t i = 0; i < masked.size();) {
    std::size_t len;
    bool space = base::unicode_space(base::decode_at(masked, i, len));
    i += len;
    // Each whitespace character closes a piece: "a  b" splits into "a ", " " and "b", so joining
    // them restores the spacing.
    if (space) {
      out += redact_word(std::string_view(masked).substr(start, i - start));
      start = i;
    }
  }
  // The last word has no whitespace after it, so the loop has not emitted it.
  if (start < masked.size()) out += redact_word(std::string_view(masked).substr(start));
  return out;
}

std::string redact_text(std::string_view text) { return redact_text(text, RedactContext::current(session_dir())); }

std::string report_text(const ReportRecord& record, const RedactContext& ctx) {
  std::string text = std::string(core::kProductName) + " " + std::string(core::kVersion) + " · " + std::string(kOs);
  text += "\nÉtape : " + sanitize_id(record.step, "prepare");
  text += "\nCode : " + sanitize_id(record.code, "unknown");
  if (present(record.message)) {
    text += "\nMessage : " + std::string(base::first_chars(clean_field(record.message, ctx), kMessageMax));
  }
  if (present(record.stack)) {
    // The stack keeps its end, while the message keeps its beginning.
    text += "\n\n" + std::string(base::last_chars(clean_field(record.stack, ctx), kTextStackMax));
  }
  return redact_text(text, ctx);
}

json report_payload(const ReportRecord& record, const RedactContext& ctx) {
  json payload = json::object();
  payload["code"] = sanitize_id(record.code, "unknown");
  payload["step"] = sanitize_id(record.step, "prepare");
  payload["version"] = std::string(core::kVersion);
  payload["os"] = std::string(kOs);
  if (present(record.message)) {
    payload["message"] = redact_text(base::first_chars(clean_field(record.message, ctx), kMessageMax), ctx);
  }
  if (present(record.stack)) {
    // Redacted first and cut afterwards, so the limit applies to what is sent. The message is cut
    // before redaction, and placeholders may change its final length.
    payload["stack"] = std::string(base::last_chars(redact_text(clean_field(record.stack, ctx), ctx), kPayloadStackMax));
  }
  if (record.job_id) {
    std::string id = reduce_job_id(*record.job_id);
    // An identifier with no usable character is left out, like an absent one.
    if (!id.empty()) payload["jobId"] = id;
  }
  return payload;
}

void submit_report(const fs::path& data_dir, ReportRecord record, const ReportEnv& env) {
  RedactContext ctx = RedactContext::from(env);
  fs::path logs = data_dir / "logs";
  std::error_code ec;
  fs::create_directories(logs, ec);
  // A logs folder that cannot be made costs only the local copy; the payload is still sent below.
  if (!ec && fs::is_directory(logs, ec)) {
    // Reports filed in the same millisecond take the next free one instead of replacing each other.
    const std::string text = report_text(record, ctx);
    auto ms = env.now_ms();
    for (int tries = 0; tries < 1000; ++tries, ++ms)
      if (base::write_new_file(logs / ("rapport-" + std::to_string(ms) + ".txt"), text)) break;
    std::vector<fs::path> reports;
    fs::directory_iterator it(logs, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::string name = it->path().filename().string();
      // The send log "rapport-envoi.log" does not match, so it is never pruned.
      if (base::valid_utf8(name) && name.starts_with("rapport-") && name.ends_with(".txt")) {
        reports.push_back(it->path());
      }
    }
    std::sort(reports.begin(), reports.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
    // The new report is already among these. With 23 files, entries 0 to 2 go; the test keeps the
    // unsigned subtraction from wrapping when there are fewer than 20.
    if (reports.size() > kReportsKept) {
      for (std::size_t i = 0; i < reports.size() - kReportsKept; ++i) fs::remove(reports[i], ec);
    }
  }
  // The payload is built on the caller's thread, so the sender receives only masked text and never
  // needs the record.
  start_send_thread(data_dir, report_payload(record, ctx), env);
}

}  // namespace zentoria::account
