/*
 * Checks how the built-in renderer files are served: which entry answers a request, its content
 * type, and the content policy sent with HTML pages. The tests recompute script hashes from the
 * bytes that serve_asset returns and compare them with asset_script_hashes and with the policy
 * text. Some pass their own table in place of the built-in one, to reach the cases with no index
 * page or with damaged data.
 */
#include "core/config.h"
#include "shell/assets.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <sstream>
#include <vector>

using namespace zentoria;
using shell::serve_asset;

namespace {

// Builds a policy source from the raw digest in padded base64. The text must match byte for byte,
// quotes included, since the policy is compared as a string.
std::string sha256_source(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // The length from libsodium includes the closing zero, so the buffer can be read as a C string.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

const std::string kPolicy(core::kContentPolicy);

// The text of each script element of a page that has no src.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  for (size_t at = html.find("<script"); at != std::string::npos; at = html.find("<script", at + 1)) {
    size_t open_end = html.find('>', at);
    // If no '>' was found, this search starts at npos and also fails, so one test below covers
    // both.
    size_t close = html.find("</script>", open_end);
    if (open_end == std::string::npos || close == std::string::npos) break;
    // Looks for src in the opening tag only; the same text inside the script does not count.
    if (html.substr(at, open_end - at).find(" src=") == std::string::npos)
      out.push_back(html.substr(open_end + 1, close - open_end - 1));
    // Resumes at the closing tag, so "<script" written inside a script's own text is not taken for
    // another element.
    at = close;
  }
  return out;
}

// Reads in binary because hashes cover exact bytes. A file that cannot be opened gives an empty
// string, which the caller has to check.
std::string source_file(const std::string& name) {
  std::ifstream in(std::string(ZENTORIA_SOURCE_DIR) + "/renderer/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(Assets, LookupAndFallbackOrder) {
  struct Case {
    const char* request;
    const char* key;
  };
  // A missing leading slash is added, a final one dropped and %61 decoded to "a". Names are
  // matched by case, and "/../app.js" is not folded into "/app.js". Whatever matches no entry gets
  // the index page, not a failure.
  const Case cases[] = {
      {"", "/index.html"},         {"/", "/index.html"},          {"/index.html", "/index.html"},
      {"/app.js", "/app.js"},      {"/app.js/", "/app.js"},       {"/nothing", "/index.html"},
      {"/App.js", "/index.html"},  {"/index", "/index.html"},     {"/%61pp.js", "/app.js"},
      {"app.css", "/app.css"},     {"/core.js", "/core.js"},      {"/../app.js", "/index.html"},
      // Written into the page, not served on its own.
      {"/bridge.js", "/index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto served = serve_asset(c.request, kPolicy);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->key, c.key);
    EXPECT_EQ(served->csp.has_value(), served->key.ends_with(".html"));
  }
}

TEST(Assets, TableWithoutIndexAnswersNotFound) {
  std::vector<shell::AssetEntry> table;
  for (const auto& e : shell::asset_entries())
    if (e.path != "/index.html") table.push_back(e);
  // The fallback needs the index entry in the table it is given; without it an unknown path has no
  // answer, while exact matches still work.
  EXPECT_FALSE(serve_asset("/nothing", kPolicy, table));
  EXPECT_TRUE(serve_asset("/app.js", kPolicy, table));
}

TEST(Assets, ContentTypes) {
  struct Case {
    const char* path;
    std::string bytes;
    const char* type;
  };
  // The extension decides where it is known. Without one the bytes do: readable text is
  // text/plain, and data with a zero byte is application/octet-stream. That row gives its length
  // because a plain literal would stop at the first zero.
  const Case cases[] = {
      {"/index.html", "<p>", "text/html"},       {"/app.js", "x", "text/javascript"},
      {"/app.css", "x", "text/css"},             {"/providers/kling.svg", "<svg/>", "image/svg+xml"},
      {"/a.wasm", "\0asm", "application/wasm"},  {"/fonts/a.woff2", "w", "font/woff2"},
      {"/fonts/a.ttf", "t", "font/ttf"},         {"/fonts/OFL.txt", "licence", "text/plain"},
      {"/jassub/COPYRIGHT", "text", "text/plain"},
      {"/blob", std::string("\0\1\2", 3), "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(shell::content_type_for(c.path, c.bytes), c.type);
  }
}

TEST(Assets, ScriptHashesMatchServedBytes) {
  std::vector<std::string> expected;
  for (const auto& e : shell::asset_entries()) {
    if (!e.path.ends_with(".js")) continue;
    auto served = serve_asset(e.path, kPolicy);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->key, e.path);
    EXPECT_EQ(served->content_type, "text/javascript");
    EXPECT_FALSE(served->csp);
    // Hashes the bytes as served, since those are what a browser hashes.
    expected.push_back(sha256_source(served->bytes));
  }
  for (const auto& e : shell::asset_entries()) {
    if (!e.path.ends_with(".html")) continue;
    auto page = serve_asset(e.path, kPolicy);
    ASSERT_TRUE(page);
    for (const auto& text : inline_scripts(page->bytes)) expected.push_back(sha256_source(text));
  }
  // The list under test is sorted and free of duplicates, so the expected one is made the same
  // way. std::unique drops only neighbours, hence the sort first.
  std::sort(expected.begin(), expected.end());
  expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
  auto hashes = shell::asset_script_hashes();
  ASSERT_EQ(hashes.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(hashes[i], expected[i]);
    // 8 characters for the opening quote and "sha256-", 44 of base64 for 32 bytes, and the closing
    // quote make 53.
    EXPECT_EQ(hashes[i].size(), 53u);
  }
}

TEST(Assets, PolicyHeaderAddsHashesToScriptSource) {
  auto served = serve_asset("/", kPolicy);
  ASSERT_TRUE(served && served->csp);
  std::string scripts = "script-src 'self' 'wasm-unsafe-eval'";
  for (auto h : shell::asset_script_hashes()) scripts += " " + std::string(h);
  EXPECT_EQ(*served->csp,
            "default-src 'self'; img-src 'self' https: data: blob: asset: http://asset.localhost; "
            "media-src 'self' asset: http://asset.localhost http://127.0.0.1:* https:; "
            "style-src 'self' 'unsafe-inline'; font-src 'self'; " +
                scripts +
                "; worker-src 'self'; connect-src ipc: http://ipc.localhost 'self' https://raw.githubusercontent.com");
  EXPECT_FALSE(served->csp->ends_with(";"));
}

// The bridge sends the page's first message: it sits in the page's head as written, and only its
// hash is added to the policy, in the page's own policy as in the header.
TEST(Assets, PageCarriesTheBridgeAndThePolicyWithItsHash) {
  auto page = serve_asset("/index.html", kPolicy);
  ASSERT_TRUE(page && page->csp);
  const std::string bridge = source_file("bridge.js");
  ASSERT_FALSE(bridge.empty());
  const auto scripts = inline_scripts(page->bytes);
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0], bridge);
  const std::string hash = sha256_source(bridge);
  const std::string_view hashes[] = {hash};
  // A browser enforces the page's own policy and the header together, so the bridge runs only if
  // its hash is in both. The page's copy carries that one hash.
  EXPECT_NE(page->bytes.find("content=\"" + shell::policy_with_hashes(kPolicy, hashes) + "\""), std::string::npos);
  EXPECT_NE(page->csp->find(" " + hash), std::string::npos);
  EXPECT_EQ(page->bytes.find("<script src=\"bridge.js\""), std::string::npos);
  const size_t at = page->bytes.find(bridge);
  EXPECT_LT(at, page->bytes.find("<link rel=\"stylesheet\""));
  EXPECT_LT(at, page->bytes.find("<body"));
  for (const std::string& policy : {*page->csp, kPolicy}) {
    const size_t from = policy.find("script-src");
    ASSERT_NE(from, std::string::npos);
    // Only the script-src part is searched, up to its semicolon, because style-src does contain
    // 'unsafe-inline'.
    EXPECT_EQ(policy.substr(from, policy.find(';', from) - from).find("unsafe-inline"), std::string::npos) << policy;
  }
}

TEST(Assets, CorruptStreamIsNotFound) {
  const unsigned char junk[] = {0xff, 0xff, 0xff, 0x00, 0x12};
  std::vector<shell::AssetEntry> table = {{"/index.html", junk, sizeof junk, 10}};
  // The entry is found but its bytes cannot be unpacked; the answer is empty, as for a missing
  // file.
  EXPECT_FALSE(serve_asset("/", kPolicy, table));
}
