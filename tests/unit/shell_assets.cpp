#include "core/config.h"
#include "shell/assets.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <vector>

using namespace zentoria;
using shell::serve_asset;

namespace {

std::string sha256_source(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

const std::string kPolicy(core::kContentPolicy);

}  // namespace

TEST(Assets, LookupAndFallbackOrder) {
  struct Case {
    const char* request;
    const char* key;
  };
  const Case cases[] = {
      {"", "/index.html"},         {"/", "/index.html"},          {"/index.html", "/index.html"},
      {"/app.js", "/app.js"},      {"/app.js/", "/app.js"},       {"/nothing", "/index.html"},
      {"/App.js", "/index.html"},  {"/index", "/index.html"},     {"/%61pp.js", "/app.js"},
      {"app.css", "/app.css"},     {"/bridge.js", "/bridge.js"},  {"/../app.js", "/index.html"},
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
  EXPECT_FALSE(serve_asset("/nothing", kPolicy, table));
  EXPECT_TRUE(serve_asset("/app.js", kPolicy, table));
}

TEST(Assets, ContentTypes) {
  struct Case {
    const char* path;
    std::string bytes;
    const char* type;
  };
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
    expected.push_back(sha256_source(served->bytes));
  }
  std::sort(expected.begin(), expected.end());
  auto hashes = shell::asset_script_hashes();
  ASSERT_EQ(hashes.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(hashes[i], expected[i]);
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

TEST(Assets, PageCarriesTheConfiguredPolicy) {
  auto page = serve_asset("/index.html", kPolicy);
  ASSERT_TRUE(page);
  EXPECT_NE(page->bytes.find("content=\"" + kPolicy + "\""), std::string::npos);
  EXPECT_EQ(page->bytes.find("<script>"), std::string::npos);
}

TEST(Assets, CorruptStreamIsNotFound) {
  const unsigned char junk[] = {0xff, 0xff, 0xff, 0x00, 0x12};
  std::vector<shell::AssetEntry> table = {{"/index.html", junk, sizeof junk, 10}};
  EXPECT_FALSE(serve_asset("/", kPolicy, table));
}
