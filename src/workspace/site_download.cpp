/*
 * Works out the file name and the place for a download of the site view. The name comes from the
 * address when its query carries a disposition, else from the engine's proposal, else from the
 * default. It then loses its folders, has unwanted characters replaced and is capped in bytes, in
 * that order, so the cap applies to the final text. The result goes to clips::unique_file_name,
 * which settles the path in the folder.
 */
#include "workspace/site_download.h"

#include "base/text.h"
#include "clips/link_fetch.h"
#include "net/loopback_server.h"
#include "workspace/site_rules.h"

namespace zentoria::workspace {

namespace {

// From `attachment; filename="a;b.mp4"; size=1` this returns `a;b.mp4`. A missing query, parameter
// or name gives nothing, and the caller falls back to the proposed name.
std::optional<std::string> disposition_name(std::string_view download_url) {
  auto url = parse_site_url(download_url);
  if (!url || !url->query) return std::nullopt;
  auto value = net::form_value(*url->query, "response-content-disposition");
  if (!value) return std::nullopt;
  constexpr std::string_view kKey = "filename=";
  std::size_t at = value->find(kKey);
  if (at == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*value).substr(at + kKey.size());
  // A second `filename=` ends the first value; when there is none, find returns npos and the whole
  // rest is kept.
  rest = rest.substr(0, rest.find(kKey));
  rest = base::trim(rest);
  if (rest.starts_with('"')) {
    // A quoted name ends at its closing quote, whatever parameters follow it.
    rest.remove_prefix(1);
    rest = rest.substr(0, rest.find('"'));
  } else {
    // An unquoted name ends at the first semicolon, and stray closing quotes are dropped after it.
    rest = base::trim(rest.substr(0, rest.find(';')));
    while (rest.ends_with('"')) rest.remove_suffix(1);
  }
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

// Covers characters that Windows forbids in file names, and controls that can make a name display
// in another order. Slashes are absent because the caller has already cut at them.
bool replaced(char32_t c) {
  switch (c) {
    case '<': case '>': case ':': case '"': case '|': case '?': case '*': return true;
    default: return base::control_char(c) || base::bidi_control(c);
  }
}

// At most `max` bytes, cut on a character boundary, the extension kept whole when it is short.
std::string cap_bytes(const std::string& name, std::size_t max) {
  if (name.size() <= max) return name;
  std::string ext;
  // The 16 bytes include the dot. A longer tail, or a dot in first place, counts as part of the
  // stem and may be cut.
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0 && name.size() - dot <= 16)
    ext = name.substr(dot);
  std::string_view stem = std::string_view(name).substr(0, name.size() - ext.size());
  std::size_t keep = 0;
  for (std::size_t pos = 0; pos < stem.size();) {
    std::size_t len = 1;
    base::decode_at(stem, pos, len);
    // With a cap of 200 and `.mp4`, a two-byte character at byte 195 would make 195 + 2 + 4 = 201,
    // so the stem stops at 195.
    if (pos + len + ext.size() > max) break;
    pos += len;
    keep = pos;
  }
  return std::string(stem.substr(0, keep)) + ext;
}

}  // namespace

std::string site_download_name(std::string_view download_url, std::string_view proposed) {
  std::string candidate;
  if (auto from_url = disposition_name(download_url))
    candidate = *from_url;
  else if (!proposed.empty())
    candidate = base::lossy_utf8(proposed);
  else
    candidate = std::string(kDefaultDownloadName);
  candidate = base::lossy_utf8(candidate);
  // Both kinds of slash count, so `../x\b.mp4` becomes `b.mp4` and the name cannot point into
  // another folder.
  if (auto slash = candidate.find_last_of("/\\"); slash != std::string::npos) candidate.erase(0, slash + 1);
  std::string_view trimmed = base::trim(candidate);
  std::string clean;
  for (std::size_t pos = 0; pos < trimmed.size();) {
    std::size_t len = 1;
    char32_t c = base::decode_at(trimmed, pos, len);
    if (replaced(c))
      clean += '_';
    else
      clean.append(trimmed.substr(pos, len));
    pos += len;
  }
  // Catches `..`, hidden names and an address name that ended in a slash.
  if (clean.empty() || clean.starts_with('.')) return std::string(kDefaultDownloadName);
  return cap_bytes(clean, kMaxDownloadNameBytes);
}

std::optional<std::filesystem::path> site_download_destination(const std::filesystem::path& folder,
                                                               std::string_view download_url,
                                                               std::string_view proposed) {
  return clips::unique_file_name(folder, site_download_name(download_url, proposed));
}

}  // namespace zentoria::workspace
