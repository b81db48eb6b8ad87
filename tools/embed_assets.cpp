// Build-time embedder: every file under the renderer folder becomes one Brotli stream in a
// single blob (pulled in with .incbin), with a sorted path table and the SHA-256 script hashes
// of the uncompressed bytes (script files, and the scripts written inside pages), so the served
// bytes and the content policy always agree.
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string path;
  std::string raw;
  std::string packed;
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Quality 11 costs about a second per megabyte; the few large files (font collections) take 9,
// which is many times faster for a few per cent more bytes.
constexpr size_t kLargeFile = 4u << 20;

std::string compress(const std::string& raw) {
  const int quality = raw.size() > kLargeFile ? 9 : BROTLI_MAX_QUALITY;
  size_t out_size = BrotliEncoderMaxCompressedSize(raw.size());
  if (out_size == 0) out_size = raw.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                             reinterpret_cast<const uint8_t*>(raw.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    std::cerr << "brotli failed\n";
    std::exit(1);
  }
  out.resize(out_size);
  return out;
}

std::string sha256_base64(const std::string& raw) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return b64;
}

std::string c_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The text of each script element without a src in a page: what a hash source is matched against.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  for (size_t at = html.find("<script"); at != std::string::npos; at = html.find("<script", at + 1)) {
    const size_t open_end = html.find('>', at);
    if (open_end == std::string::npos) break;
    const size_t close = html.find("</script>", open_end);
    if (close == std::string::npos) break;
    if (html.substr(at, open_end - at).find(" src=") == std::string::npos)
      out.push_back(html.substr(open_end + 1, close - open_end - 1));
    at = close;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || sodium_init() < 0) {
    std::cerr << "usage: embed_assets <renderer dir> <out dir>\n";
    return 2;
  }
  const fs::path root = argv[1];
  const fs::path out = argv[2];
  fs::create_directories(out);

  std::vector<Entry> entries;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    std::string rel = "/" + fs::relative(item.path(), root).generic_string();
    // Test pages and editor sources are not served.
    if (rel.ends_with("~") || rel.find("/.") != std::string::npos) continue;
    entries.push_back(Entry{rel, read_all(item.path()), {}});
  }
  // Each file is compressed on its own, the largest first, so the files share the cores.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.raw.size() > b.raw.size(); });
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  const unsigned count = std::max(1u, std::min(std::thread::hardware_concurrency(), 16u));
  for (unsigned i = 0; i < count; ++i)
    workers.emplace_back([&] {
      for (size_t k; (k = next.fetch_add(1)) < entries.size();) entries[k].packed = compress(entries[k].raw);
    });
  for (auto& w : workers) w.join();
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });

  std::ofstream blob(out / "assets.bin", std::ios::binary);
  std::vector<size_t> offsets;
  size_t offset = 0;
  for (const auto& e : entries) {
    offsets.push_back(offset);
    blob.write(e.packed.data(), static_cast<std::streamsize>(e.packed.size()));
    offset += e.packed.size();
  }
  blob.close();

  std::ofstream s(out / "assets_blob.S");
  s << ".section .rodata\n.global zentoria_assets_blob\n.balign 16\nzentoria_assets_blob:\n"
    << ".incbin \"" << (out / "assets.bin").string() << "\"\n.byte 0\n"
    << ".section .note.GNU-stack,\"\",@progbits\n";
  s.close();

  std::vector<std::string> hashes;
  for (const auto& e : entries)
    if (e.path.ends_with(".js"))
      hashes.push_back("'sha256-" + sha256_base64(e.raw) + "'");
    else if (e.path.ends_with(".html"))
      for (const auto& text : inline_scripts(e.raw)) hashes.push_back("'sha256-" + sha256_base64(text) + "'");
  std::sort(hashes.begin(), hashes.end());
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());

  std::ofstream c(out / "assets_table.cpp");
  c << "// Generated by embed_assets; do not edit.\n#include \"shell/asset_table.h\"\n\n"
    << "extern \"C\" const unsigned char zentoria_assets_blob[];\n\n"
    << "namespace zentoria::shell {\n\nnamespace {\nconst AssetEntry kEntries[] = {\n";
  for (size_t i = 0; i < entries.size(); ++i)
    c << "  {" << c_string(entries[i].path) << ", zentoria_assets_blob + " << offsets[i] << ", "
      << entries[i].packed.size() << ", " << entries[i].raw.size() << "},\n";
  c << "};\nconst std::string_view kHashes[] = {\n";
  for (const auto& h : hashes) c << "  " << c_string(h) << ",\n";
  if (hashes.empty()) c << "  \"\",\n";
  c << "};\n}  // namespace\n\n"
    << "std::span<const AssetEntry> asset_entries() { return kEntries; }\n"
    << "std::span<const std::string_view> asset_script_hashes() { return std::span(kHashes, "
    << hashes.size() << "); }\n\n}  // namespace zentoria::shell\n";
  return 0;
}
