/*
 * Builds the environment report: the core count, the version line ffmpeg prints, and French
 * warnings drawn from both. env_check runs ffmpeg first; its raw output goes through version_line,
 * which decodes and then cuts it, and env_report judges the result. A failed start, a passed
 * deadline and empty output all end as nullopt, so the later steps know a single "missing" case.
 * The core count comes in as an argument, so the rules can run with any number.
 */
#include "app/env_check.h"

#include "base/child.h"

#include <sched.h>

#include <thread>

namespace zentoria::app {

using nlohmann::json;

namespace {

// Counted in characters, not bytes: the kept line can take up to 480 bytes, since a UTF-8
// character has at most four.
constexpr std::size_t kVersionChars = 120;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
// Far more than a version line; the rest of the output is read and dropped.
constexpr std::size_t kMaxOutput = 64 * 1024;

// Each maximal invalid subpart becomes one U+FFFD, the usual lossy decoding.
std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t need = 0;
    // Four lead bytes narrow this range: E0 and F0 to refuse overlong forms, ED to refuse the
    // surrogates U+D800 to U+DFFF, F4 to refuse values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      // Bytes 80 to C1 and F5 to FF cannot start a character, so each is replaced alone.
      out += kReplacement;
      ++i;
      continue;
    }
    // j stops at the first byte that does not fit, and decoding resumes there, so that byte is not
    // lost. E2 82 41 gives one U+FFFD for the first two bytes, then "A".
    std::size_t j = i + 1;
    for (std::size_t k = 0; k < need && j < s.size(); ++k, ++j) {
      const auto cc = static_cast<unsigned char>(s[j]);
      if (k == 0 ? (cc < lo || cc > hi) : (cc < 0x80 || cc > 0xBF)) break;
    }
    if (j - i == need + 1)
      out.append(s.substr(i, need + 1));
    else
      out += kReplacement;
    i = j;
  }
  return out;
}

// The first `n` characters of valid UTF-8.
std::string first_chars(std::string text, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Only lead bytes reach this test, so the cut falls between characters. With n = 2, "aéb" is
    // cut at byte 3 and leaves "aé".
    if (seen++ == n) {
      text.resize(i);
      break;
    }
  }
  return text;
}

}  // namespace

unsigned available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask can hold fewer processors than the machine has, for instance under taskset,
  // so it is asked first. The fallback may itself answer 0, hence the final 1.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned hw = std::thread::hardware_concurrency();
  return hw ? hw : 1;
}

std::optional<std::string> version_line(std::string_view out) {
  if (out.empty()) return std::nullopt;
  std::string_view line = out;
  // A CR is dropped only in front of an LF; output without any LF is kept whole. Output that
  // starts with an LF gives an empty string, not nullopt.
  if (auto lf = out.find('\n'); lf != std::string_view::npos) {
    line = out.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  // Decoding must come first, because first_chars finds character starts correctly only in valid
  // UTF-8.
  return first_chars(lossy_utf8(line), kVersionChars);
}

std::optional<std::string> ffmpeg_version(const std::optional<std::filesystem::path>& ffmpeg_dir, const base::Env& env,
                                          std::chrono::milliseconds deadline) {
  base::SpawnOptions options;
  options.program = ffmpeg_dir ? (*ffmpeg_dir / "ffmpeg").string() : std::string("ffmpeg");
  options.args = {"-version"};
  options.env = env;
  // Its own group, so the kill at the deadline also reaches whatever it started.
  options.new_group = true;
  auto run = base::run_with_timeout(std::move(options), deadline, kMaxOutput);
  if (!run || run->timed_out) return std::nullopt;
  return version_line(run->out);
}

EnvReport env_report(unsigned cores, std::optional<std::string> ffmpeg) {
  EnvReport report;
  report.cores = cores;
  report.ffmpeg = std::move(ffmpeg);
  if (cores < 4)
    report.warnings.push_back(std::to_string(cores) + " cœurs : le minimum conseillé est 4 (clips ~2× plus lents).");
  if (!report.ffmpeg) report.warnings.push_back("ffmpeg introuvable : réinstallez Zentoria.");
  // Must follow every warning above: 4 cores with ffmpeg found gives true, 3 cores gives false.
  report.ok = report.warnings.empty();
  return report;
}

nlohmann::json to_json(const EnvReport& report) {
  return {
      {"cores", report.cores},
      {"ffmpeg", report.ffmpeg ? nlohmann::json(*report.ffmpeg) : nlohmann::json(nullptr)},
      {"ok", report.ok},
      {"warnings", report.warnings},
  };
}

EnvReport env_check(const core::AppPaths& paths, const base::Env& env, unsigned cores, std::chrono::milliseconds deadline) {
  return env_report(cores, ffmpeg_version(paths.ffmpeg_dir, env, deadline));
}

}  // namespace zentoria::app
