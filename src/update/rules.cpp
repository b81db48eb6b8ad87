/*
 * Decides whether a manifest offers a newer version, and derives the file names, folders and page
 * addresses an update uses. read_manifest checks the JSON, compares versions and picks the entry
 * for one package kind; it gives a record, an empty optional when nothing is newer, or an error
 * text. Both validity and order of versions rest on split_version. Apart from the update folder,
 * which is looked up in the environment and cleaned on disk, the results depend only on the
 * arguments.
 */
#include "update/rules.h"

#include "base/json_file.h"
#include "base/user_dirs.h"

#include "core/config.h"
#include "net/url.h"

#include <charconv>
#include <vector>

namespace zentoria::update {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  // "0" passes but "01" does not, so a number has a single spelling.
  return s.size() == 1 || s.front() != '0';
}

bool suffix_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '-';
}

// Views into the version string given to split_version, which must outlive them. An absent suffix
// means a release.
struct Parts {
  std::string_view numbers[3];
  std::optional<std::string_view> suffix;
};

std::optional<Parts> split_version(std::string_view v) {
  Parts p;
  // The first dash splits: "1.2.3-beta-2" gives the numbers 1.2.3 and the suffix "beta-2".
  auto dash = v.find('-');
  std::string_view core = v.substr(0, dash);
  if (dash != std::string_view::npos) {
    std::string_view suffix = v.substr(dash + 1);
    if (suffix.empty()) return std::nullopt;
    for (char c : suffix)
      if (!suffix_char(c)) return std::nullopt;
    p.suffix = suffix;
  }
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    p.numbers[i] = core.substr(0, dot);
    // At most nine digits, so number() cannot overflow.
    if (!digits(p.numbers[i]) || p.numbers[i].size() > 9) return std::nullopt;
    core = i < 2 ? core.substr(dot + 1) : std::string_view();
  }
  return p;
}

// Expects digits already checked by split_version, which is why the result of from_chars is not
// looked at.
std::uint64_t number(std::string_view s) {
  std::uint64_t n = 0;
  std::from_chars(s.data(), s.data() + s.size(), n);
  return n;
}

// Empty parts are kept: "a..b" gives three parts, and an empty string gives one.
std::vector<std::string_view> dotted(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    auto dot = s.find('.');
    out.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return out;
    s.remove_prefix(dot + 1);
  }
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::strong_ordering compare_suffix(std::string_view a, std::string_view b) {
  auto x = dotted(a), y = dotted(b);
  for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
    bool nx = all_digits(x[i]), ny = all_digits(y[i]);
    if (nx && ny) {
      // Comparing lengths first avoids a conversion that could overflow. Without leading zeros the
      // longer number is the greater, so "beta.9" comes before "beta.10".
      if (x[i].size() != y[i].size()) return x[i].size() <=> y[i].size();
      if (auto c = x[i].compare(y[i]); c != 0) return c <=> 0;
    } else if (nx != ny) {
      // A numeric part comes before a text one: "1.0.0-1" is older than "1.0.0-beta".
      return nx ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x[i].compare(y[i]); c != 0) {
      return c <=> 0;
    }
  }
  // All shared parts are equal, so the shorter suffix comes first: "beta" before "beta.1".
  return x.size() <=> y.size();
}

// A value of another type counts as absent, so callers need only one test.
std::optional<std::string> text_or_none(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

bool valid_version(std::string_view version) { return split_version(version).has_value(); }

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  auto x = split_version(a), y = split_version(b);
  // If either text is not a valid version, both are compared as plain text, where "v10" comes
  // before "v9".
  if (!x || !y) return a.compare(b) <=> 0;
  for (int i = 0; i < 3; ++i)
    if (auto c = number(x->numbers[i]) <=> number(y->numbers[i]); c != 0) return c;
  // A pre-release comes before its release.
  if (x->suffix.has_value() != y->suffix.has_value())
    return x->suffix ? std::strong_ordering::less : std::strong_ordering::greater;
  if (!x->suffix) return std::strong_ordering::equal;
  return compare_suffix(*x->suffix, *y->suffix);
}

std::expected<std::optional<UpdateRecord>, std::string> read_manifest(std::string_view body, std::string_view current,
                                                                      std::string_view kind) {
  json doc = base::parse_untrusted_json(body);
  if (doc.is_discarded() || !doc.is_object()) return std::unexpected("manifeste illisible");
  auto version = text_or_none(doc, "version");
  if (!version || !valid_version(*version)) return std::unexpected("version invalide dans le manifeste");
  // An equal or older version is a success without a record. This comes before the package lookup,
  // so a manifest lacking this kind is no error for an up-to-date program.
  if (compare_versions(*version, current) != std::strong_ordering::greater) return std::nullopt;
  const std::string key = "linux-x86_64-" + std::string(kind);
  auto packages = doc.find("packages");
  if (packages == doc.end() || !packages->is_object() || !packages->contains(key) || !(*packages)[key].is_object())
    return std::unexpected("aucun paquet " + key + " dans le manifeste");
  const json& entry = (*packages)[key];
  auto url = text_or_none(entry, "url");
  auto signature = text_or_none(entry, "signature");
  if (!url || !url->starts_with("https://")) return std::unexpected("adresse de paquet invalide");
  // Only presence is checked here; the signature's text is passed on unparsed.
  if (!signature || signature->empty()) return std::unexpected("signature absente du manifeste");
  UpdateRecord record;
  record.version = *version;
  record.notes = text_or_none(doc, "notes");
  record.date = text_or_none(doc, "date");
  record.url = *url;
  record.signature = *signature;
  // The size is optional: a missing, zero, negative or fractional one is ignored and the record is
  // still returned.
  if (auto size = entry.find("size"); size != entry.end() && size->is_number_unsigned() && size->get<std::uint64_t>() > 0)
    record.size = size->get<std::uint64_t>();
  return record;
}

std::string package_kind() { return ZENTORIA_PACKAGE_KIND; }

// A kind not named here, even an unknown one, counts as installing by itself.
bool installs_by_itself(std::string_view kind) { return kind != "deb" && kind != "rpm"; }

std::string package_file_name(std::string_view version) { return "zentoria-" + std::string(version) + ".pkg"; }

fs::path update_dir(const base::Env& env) {
  auto cache = env.get("XDG_CACHE_HOME");
  fs::path base;
  // A relative XDG_CACHE_HOME is ignored, as the XDG rules ask; it would make the folder depend on
  // the working directory.
  if (cache && !cache->empty() && fs::path(*cache).is_absolute()) {
    base = *cache;
  } else if (auto home = base::home_folder(env.get("HOME"))) {
    // Without HOME the account's home, as the data folder does: a fixed folder in the shared
    // temporary directory could be made first by any local user.
    base = *home / ".cache";
  } else {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    return (ec ? fs::path("/tmp") : tmp) / "Zentoria" / "update";
  }
  return base / std::string(core::kAppIdentifier) / "update";
}

fs::path update_dir() { return update_dir(base::Env::current()); }

// Removes what earlier updates left, except the package of version `keep`; without `keep` no file
// is spared. A folder that cannot be opened, such as one not yet made, ends the call quietly.
void clean_update_dir(const fs::path& dir, const std::optional<std::string>& keep) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  const std::string kept = keep ? package_file_name(*keep) : std::string();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    if (keep && it->path().filename() == kept) continue;
    // remove() would take an empty folder too; only files go.
    std::error_code type_ec;
    // symlink_status does not follow links, so a link to a folder is removed as a link and its
    // target stays.
    if (it->symlink_status(type_ec).type() == fs::file_type::directory) continue;
    // A separate error code: a file that cannot be removed is left there and the loop goes on,
    // whereas an error in `ec` ends it.
    std::error_code rm_ec;
    fs::remove(it->path(), rm_ec);
  }
}

std::string download_page(const std::optional<std::string>& stored, std::string_view site_prefix,
                          std::string_view gateway_base) {
  // An empty prefix would match any text, so it is ruled out first. site_prefix_of returns one for
  // an address that is not https, and the gateway's page is then used.
  if (stored && !site_prefix.empty() && stored->starts_with(site_prefix))
    return *stored;
  return std::string(gateway_base) + "/download";
}

std::string site_prefix_of(std::string_view manifest_url) {
  auto parts = net::parse_url(manifest_url);
  if (!parts || parts->scheme != "https") return {};
  auto rest = manifest_url.substr(std::string_view("https://").size());
  auto slash = rest.find('/');
  // The closing slash matters to download_page: without it, a longer host name that merely begins
  // with this one would match too. When the address has no slash after the host, substr takes all
  // that is left.
  return "https://" + std::string(rest.substr(0, slash)) + "/";
}

}  // namespace zentoria::update
