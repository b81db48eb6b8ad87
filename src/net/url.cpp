/*
 * Splits, resolves, compares and percent-encodes web addresses, with libcurl's URL API doing the
 * parsing. parse_url lowers the scheme and host, strips IPv6 brackets and fills in the port, so
 * same_origin and is_loopback_host can compare plain text. Parsing and resolving each build a
 * handle of their own, so calls share no state.
 */
#include "net/url.h"

#include "base/text.h"

#include <curl/curl.h>

#include <memory>

namespace zentoria::net {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

// curl_url_get allocates the text it hands back, so it is freed with curl_free once copied. A
// component the address lacks, such as the query, comes back as nullopt.
std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(u, which, &value, flags) != CURLUE_OK || !value) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view url) {
  UrlPtr u(curl_url());
  if (!u) return std::nullopt;
  std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts parts;
  auto scheme = part(u.get(), CURLUPART_SCHEME);
  auto host = part(u.get(), CURLUPART_HOST);
  auto port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  parts.scheme = base::ascii_lower(*scheme);
  if (parts.scheme != "http" && parts.scheme != "https") return std::nullopt;
  parts.host = base::ascii_lower(*host);
  // libcurl keeps the brackets of an IPv6 host; "[::1]" becomes "::1" here, the form
  // is_loopback_host looks for.
  if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  }
  // stoul reports failure by throwing, turned into nullopt here. The range check comes before the
  // cast, which would wrap 65537 to 1.
  try {
    unsigned long n = std::stoul(*port);
    if (n == 0 || n > 65535) return std::nullopt;
    parts.port = static_cast<std::uint16_t>(n);
  } catch (...) {
    return std::nullopt;
  }
  parts.path_and_query = part(u.get(), CURLUPART_PATH).value_or("/");
  if (auto query = part(u.get(), CURLUPART_QUERY)) parts.path_and_query += "?" + *query;
  return parts;
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view location) {
  UrlPtr u(curl_url());
  if (!u) return std::nullopt;
  std::string b(base), l(location);
  if (curl_url_set(u.get(), CURLUPART_URL, b.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // Setting a URL on a handle that already holds one resolves it as a relative reference.
  if (curl_url_set(u.get(), CURLUPART_URL, l.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // The fragment never goes on the wire.
  curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0);
  return part(u.get(), CURLUPART_URL);
}

bool same_origin(const UrlParts& a, const UrlParts& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "::1") return true;
  // 127.0.0.0/8, written the usual dotted way.
  if (!host.starts_with("127.")) return false;
  // Three dots are required, so the short form "127.1" is not recognised; a letter refuses a name
  // that merely begins with "127.".
  int dots = 0;
  for (char c : host) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return dots == 3;
}

std::string url_encode(std::string_view text, std::string_view also_plain) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Bytes are read unsigned so that the shift below gives an index from 0 to 15; the two UTF-8
  // bytes of "é" become "%C3%A9".
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_' || c == '~' || also_plain.find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plus_is_space) {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, a slash. Both digits are then skipped and the output is not
      // decoded again, so "%252F" yields "%2F".
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace zentoria::net
