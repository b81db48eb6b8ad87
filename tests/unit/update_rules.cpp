/*
 * Checks the rules that decide on an update: version syntax and order, which package kinds install
 * by themselves, where downloads are kept and cleaned, and how a manifest is read. Environments
 * are built by hand and files go to a temporary folder, so the user's own cache is not touched.
 */
#include "base/env.h"
#include "base/json_file.h"
#include "base/user_dirs.h"
#include "update/rules.h"

#include "gateway_standin.h"

#include <gtest/gtest.h>

namespace update = zentoria::update;
namespace base = zentoria::base;
namespace fs = std::filesystem;

TEST(UpdateRules, Versions) {
  struct Case {
    const char* version;
    bool valid;
  };
  // Three numbers without leading zeros, then an optional pre-release part. Build metadata is
  // refused, and so are slashes.
  const Case cases[] = {
      {"0.5.168", true},    {"1.0.0-beta.2", true}, {"1.0.0-rc-1", true}, {"10.20.30", true},
      {"1.0", false},       {"1.0.0.0", false},     {"01.0.0", false},    {"1.0.0-", false},
      {"1.0.0+build", false}, {"1.0.0-a/b", false}, {"1.0.0-../x", false}, {"", false},
      {" 1.0.0", false},    {"v1.0.0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(update::valid_version(c.version), c.valid);
  }
  // Precedence, lowest first.
  const char* order[] = {"0.5.9", "0.5.168-alpha", "0.5.168-alpha.1", "0.5.168-alpha.beta", "0.5.168-beta.2",
                         "0.5.168-beta.11", "0.5.168", "0.6.0", "1.0.0"};
  // Each neighbouring pair is compared both ways. Number parts compare as numbers, so 9 is below
  // 168 and beta.2 below beta.11; a pre-release comes before its release.
  for (size_t i = 0; i + 1 < std::size(order); ++i) {
    SCOPED_TRACE(order[i]);
    EXPECT_TRUE(update::compare_versions(order[i], order[i + 1]) == std::strong_ordering::less);
    EXPECT_TRUE(update::compare_versions(order[i + 1], order[i]) == std::strong_ordering::greater);
  }
  EXPECT_TRUE(update::compare_versions("0.5.168", "0.5.168") == std::strong_ordering::equal);
}

TEST(UpdateRules, InstallsByItself) {
  for (const char* kind : {"deb", "rpm"}) EXPECT_FALSE(update::installs_by_itself(kind));
  // An unknown kind counts as installing by itself; only deb and rpm are refused here.
  for (const char* kind : {"appimage", "msi", "nsis", "unknown"}) EXPECT_TRUE(update::installs_by_itself(kind));
}

TEST(UpdateRules, UpdateDir) {
  base::Env env;
  env.set("HOME", "/home/u");
  EXPECT_EQ(update::update_dir(env), fs::path("/home/u/.cache/com.zentoria.desktop/update"));
  // XDG_CACHE_HOME replaces HOME/.cache even though HOME is still set.
  env.set("XDG_CACHE_HOME", "/c");
  EXPECT_EQ(update::update_dir(env), fs::path("/c/com.zentoria.desktop/update"));
  // No HOME: the account's home, never a fixed folder of the shared temporary directory.
  base::Env none;
  auto home = base::home_folder(std::nullopt);
  ASSERT_TRUE(home);
  EXPECT_EQ(update::update_dir(none), *home / ".cache/com.zentoria.desktop/update");
}

TEST(UpdateRules, CleaningKeepsOnlyTheNamedVersion) {
  zentoria::test::TempDir tmp;
  const fs::path dir = tmp / "update";
  auto fill = [&] {
    fs::create_directories(dir / "folder");
    for (const char* name : {"zentoria-1.0.0.pkg", "zentoria-0.9.0.pkg", "zentoria-1.0.0.pkg.part", "notes.txt"})
      ASSERT_TRUE(base::write_file(dir / name, "x"));
  };
  fill();
  // The name must match in full: the .part file of the kept version goes too, while the subfolder
  // stays.
  update::clean_update_dir(dir, "1.0.0");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  // Directory listing order is unspecified, so sort before comparing.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"folder", "zentoria-1.0.0.pkg"}));
  // With no version to keep, the remaining package is deleted as well.
  update::clean_update_dir(dir, std::nullopt);
  EXPECT_FALSE(fs::exists(dir / "zentoria-1.0.0.pkg"));
  EXPECT_TRUE(fs::exists(dir / "folder"));
  update::clean_update_dir(tmp / "absent", std::nullopt);  // nothing to list: nothing happens
}

TEST(UpdateRules, ManifestVersionDecidesBeforeThePackage) {
  // Not newer: no update, even without a package for this kind.
  auto same = update::read_manifest(R"({"version":"0.5.168","packages":{}})", "0.5.168", "deb");
  ASSERT_TRUE(same);
  // The outer result says the manifest was read, the inner one whether there is an update. Here
  // reading succeeds and holds nothing.
  EXPECT_FALSE(*same);
  auto newer = update::read_manifest(R"({"version":"0.6.0","packages":{}})", "0.5.168", "deb");
  // A newer version without a package for this kind is an error, not "no update".
  ASSERT_FALSE(newer);
  auto no_signature = update::read_manifest(
      R"({"version":"0.6.0","packages":{"linux-x86_64-deb":{"url":"https://h/a"}}})", "0.5.168", "deb");
  ASSERT_FALSE(no_signature);
  EXPECT_EQ(no_signature.error(), "signature absente du manifeste");
}
