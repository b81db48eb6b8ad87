/*
 * Turns a request path into an embedded asset ready to serve: decompressed bytes, a content type
 * and, for HTML, a content policy. serve_asset drives the rest: it normalises the path, tries
 * candidate keys against the sorted table, inflates the hit, then derives the type and policy from
 * the key that matched. Nothing is cached, so each call decompresses again.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace zentoria::shell {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

}  // namespace

// Binary search, so the table must be in ascending path order or existing entries can be missed.
// The result points into the caller's table.
const AssetEntry* find_asset(std::string_view key, std::span<const AssetEntry> table) {
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.path < k; });
  return it != table.end() && it->path == key ? &*it : nullptr;
}

std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size, std::size_t size_hint) {
  std::string out;
  // The hint only reserves memory; longer output still fits.
  out.reserve(size_hint);
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  size_t avail_in = size;
  const uint8_t* next_in = data;
  BrotliDecoderResult result;
  uint8_t buf[65536];
  // All input is offered at once, so the loop repeats only to drain output in 64 KiB pieces. A
  // truncated stream ends it asking for more input, which counts as failure below, and the partial
  // output is dropped.
  do {
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

// Splits only at "; " and rejoins the same way: "default-src 'self'; script-src 'self'" with hash
// H ends in "script-src 'self' H". Without a script-src directive no hash is added.
std::string policy_with_hashes(std::string_view policy, std::span<const std::string_view> hashes) {
  std::string out;
  size_t start = 0;
  while (start <= policy.size()) {
    size_t end = policy.find("; ", start);
    std::string_view directive = policy.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!out.empty()) out += "; ";
    out += directive;
    if (directive.starts_with("script-src"))
      for (auto h : hashes) {
        out += ' ';
        out += h;
      }
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  return out;
}

std::string content_type_for(std::string_view path, std::string_view bytes) {
  struct Ext {
    std::string_view ext, type;
  };
  static constexpr Ext kTypes[] = {
      {".html", "text/html"},         {".js", "text/javascript"},        {".mjs", "text/javascript"},
      {".css", "text/css"},           {".svg", "image/svg+xml"},         {".wasm", "application/wasm"},
      {".woff2", "font/woff2"},       {".woff", "font/woff"},            {".ttf", "font/ttf"},
      {".otf", "font/otf"},           {".json", "application/json"},     {".png", "image/png"},
      {".jpg", "image/jpeg"},         {".jpeg", "image/jpeg"},           {".webp", "image/webp"},
      {".ico", "image/x-icon"},       {".txt", "text/plain"},            {".md", "text/markdown"},
  };
  // The suffix match is case-sensitive, so ".PNG" falls through to the byte check.
  for (const auto& t : kTypes)
    if (ends_with(path, t.ext)) return std::string(t.type);
  // Files without an extension (licence texts): text when the bytes look like text.
  bool text = std::none_of(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 512),
                           [](char c) { return c == '\0'; });
  return text && !bytes.empty() ? "text/plain" : "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(std::string_view request_path, std::string_view policy,
                                       std::span<const AssetEntry> table, std::span<const std::string_view> hashes) {
  std::string_view path = request_path;
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  std::string base = decoded.empty() ? std::string("index.html") : decoded;
  if (base.starts_with('/')) base.erase(0, 1);
  // Needed again because a path such as "%2F" decodes to a lone slash, which the line above
  // removes.
  if (base.empty()) base = "index.html";
  const std::string key = "/" + base;

  const AssetEntry* hit = nullptr;
  // The last candidate makes an unknown path such as "/about" answer with the index page.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")})
    if ((hit = find_asset(candidate, table))) break;
  if (!hit) return std::nullopt;

  auto bytes = brotli_decode(hit->data, hit->size, hit->raw_size);
  if (!bytes) return std::nullopt;
  ServedAsset served;
  served.key = std::string(hit->path);
  // Typed by the matched key, so a fallback page is HTML whatever was requested. This must read
  // the bytes before they are moved out below.
  served.content_type = content_type_for(served.key, *bytes);
  if (served.key.ends_with(".html")) served.csp = policy_with_hashes(policy, hashes);
  served.bytes = std::move(*bytes);
  return served;
}

}  // namespace zentoria::shell
