#include "base/base64.h"
#include "base/json_file.h"
#include "update/update_commands.h"

#include "update_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

using zentoria::test::UpdateFixture;
namespace update = zentoria::update;
namespace base = zentoria::base;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Its length matters as well as its content: progress totals and the manifest size in later tests
// are compared with kBytes.size().
constexpr std::string_view kBytes = "package bytes of version 0.6.0\n";

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  // With an error code, a folder that does not exist gives an empty list instead of an exception,
  // so an empty result means "nothing stored" whether or not the folder was made.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  // Directory order is unspecified, so the names are sorted to be comparable.
  std::sort(names.begin(), names.end());
  return names;
}

class UpdateFlow : public UpdateFixture {};

TEST_F(UpdateFlow, WithoutKeyNothingIsAsked) {
  auto e = env();
  // A key of blanks counts as no key. The check then answers "configured": false without an error
  // and sends no request.
  e.service.pubkey = "  ";
  update::Pending pending;
  json info = update::update_check(pending, e);
  EXPECT_EQ(info, (json{{"current", "0.5.168"}, {"available", false}, {"configured", false}, {"package", "deb"}}));
  EXPECT_TRUE(gw->requests("/desktop/latest.json").empty());
}

TEST_F(UpdateFlow, FoundUpdateFillsPending) {
  offer("0.6.0", "deb", "a.deb", kBytes);
  update::Pending pending;
  json info = update::update_check(pending, env());
  // The whole object is compared, so a field too many fails the test as well as a missing one.
  // "auto" is false for a deb.
  EXPECT_EQ(info, (json{{"current", "0.5.168"}, {"configured", true}, {"available", true}, {"package", "deb"},
                        {"version", "0.6.0"}, {"notes", "Corrections"}, {"date", "2026-12-01T10:00:00Z"},
                        {"auto", false}}));
  // The check leaves two things behind: the update itself for prefetch and install, and the
  // address for the download page.
  ASSERT_TRUE(pending.found_update);
  EXPECT_EQ(pending.download_url, secure("/desktop/packages/a.deb"));

  // Notes and date are null, not missing; an AppImage installs by itself.
  json m = gw->state()["update"]["manifest"];
  m.erase("notes");
  m.erase("date");
  // The manifest is keyed by platform and kind, so the deb entry is copied under the appimage key
  // for the second check to find a package.
  m["packages"]["linux-x86_64-appimage"] = m["packages"]["linux-x86_64-deb"];
  set_manifest(m);
  info = update::update_check(pending, env("appimage"));
  EXPECT_TRUE(info["notes"].is_null());
  EXPECT_TRUE(info["date"].is_null());
  EXPECT_EQ(info["auto"], true);
}

TEST_F(UpdateFlow, FailedCheckKeepsTheEarlierUpdate) {
  offer("0.6.0", "deb", "a.deb", kBytes);
  // One Pending serves every case below, which is how the test sees that a failed check does not
  // wipe what an earlier one found.
  update::Pending pending;
  ASSERT_EQ(update::update_check(pending, env())["available"], true);
  const json good = gw->state()["update"]["manifest"];

  struct Case {
    const char* name;
    json manifest;
    const char* raw;
    int status;
    const char* error;
  };
  json missing_kind = good;
  missing_kind["packages"].erase("linux-x86_64-deb");
  json unsafe = good;
  // A version becomes part of the stored file's name, zentoria-<version>.pkg, so one holding path
  // parts could lead out of the folder. This one starts like a newer release, so only a check of
  // the whole string refuses it.
  unsafe["version"] = "0.7.0-../../x";
  json slash = good;
  slash["version"] = "1.0.0/evil";
  json plain = good;
  plain["packages"]["linux-x86_64-deb"]["url"] = "http://127.0.0.1/a.deb";
  const Case cases[] = {
      {"500", good, nullptr, 500, "HTTP 500"},
      {"malformed", good, "{\"version\": ", 200, "manifeste illisible"},
      {"missing kind", missing_kind, nullptr, 200, "aucun paquet linux-x86_64-deb dans le manifeste"},
      {"unsafe version", unsafe, nullptr, 200, "version invalide dans le manifeste"},
      {"slash", slash, nullptr, 200, "version invalide dans le manifeste"},
      {"plain package address", plain, nullptr, 200, "adresse de paquet invalide"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json state = gw->state()["update"];
    state["manifest"] = c.manifest;
    // Raw text is served in place of the manifest object, which allows JSON that does not parse;
    // null goes back to the object.
    state["manifestRaw"] = c.raw ? json(c.raw) : json(nullptr);
    state["manifestStatus"] = c.status;
    // Manifest, raw text and status are all set in each round, so no case inherits the previous
    // one's failure.
    gw->set_state({{"update", state}});
    json info = update::update_check(pending, env());
    EXPECT_EQ(info["available"], false);
    EXPECT_EQ(info["configured"], true);
    EXPECT_EQ(info["error"], c.error);
    ASSERT_TRUE(pending.found_update);
    // Still the version from before the loop, although some of the refused manifests named a
    // higher one.
    EXPECT_EQ(pending.found_update->version, "0.6.0");
  }
}

TEST_F(UpdateFlow, NoUpdateEmptiesTheFolder) {
  auto e = env();
  // None of these is newer than 0.5.168: one is equal, one is lower because 9 < 168 as numbers
  // though not as text, and one is a pre-release, which ranks below its release.
  for (const char* version : {"0.5.168", "0.5.9", "0.5.168-beta.1"}) {
    SCOPED_TRACE(version);
    fs::create_directories(e.service.dir);
    ASSERT_TRUE(base::write_file(e.service.dir / "zentoria-0.6.0.pkg", "old"));
    // A file the updater would never name itself, to show that the folder is emptied whole and not
    // just of packages.
    ASSERT_TRUE(base::write_file(e.service.dir / "stray", "x"));
    // No package is served here; the version alone settles the answer.
    set_manifest(manifest(version, "deb", "a.deb", "c2ln"));
    update::Pending pending;
    json info = update::update_check(pending, e);
    EXPECT_EQ(info, (json{{"current", "0.5.168"}, {"available", false}, {"configured", true}, {"package", "deb"}}));
    EXPECT_TRUE(names_in(e.service.dir).empty());
    EXPECT_FALSE(pending.found_update);
  }
}

TEST_F(UpdateFlow, PrefetchProgressWithAndWithoutLength) {
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with length");
    std::string bytes(300000, 'p');
    offer("0.6.0", "deb", "a.deb", bytes, chunked);
    auto e = env();
    update::Pending pending;
    // With nothing found yet, prefetch succeeds with "ready": false, so a caller may run it
    // without looking at Pending first.
    EXPECT_EQ(update::update_prefetch(pending, e), (json{{"ready", false}}));
    EXPECT_TRUE(rec->take_events().empty());
    update::update_check(pending, e);
    auto ready = update::update_prefetch(pending, e);
    ASSERT_TRUE(ready) << ready.error();
    EXPECT_EQ(*ready, (json{{"ready", true}, {"version", "0.6.0"}}));
    // Taking the events also empties the recorder, so the second round starts from none.
    auto events = rec->take_events();
    ASSERT_FALSE(events.empty());
    for (const auto& ev : events) {
      EXPECT_EQ(ev["background"], true);
      // A chunked answer has no length to report, so the total is null throughout; otherwise it is
      // 300000 in every event.
      EXPECT_EQ(ev["total"], chunked ? json(nullptr) : json(bytes.size()));
    }
    // The last event must account for the full body, or a progress bar would stop short of the
    // end.
    EXPECT_EQ(events.back()["downloaded"], bytes.size());
    const fs::path stored = e.service.dir / "zentoria-0.6.0.pkg";
    EXPECT_EQ(base::read_file(stored), bytes);
    struct stat st {};
    ASSERT_EQ(::stat(stored.c_str(), &st), 0);
    // The mask drops the file type bits. Package and folder are open to their owner alone, so
    // other users can neither read nor swap the file before it is installed.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(e.service.dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    fs::remove_all(e.service.dir);
  }
}

TEST_F(UpdateFlow, TwoPrefetchesDownloadOnce) {
  // Two MiB make it likely that the calls overlap, but the outcome does not depend on it:
  // whichever comes second has to use the first one's package.
  offer("0.6.0", "deb", "a.deb", std::string(2 << 20, 'q'));
  auto e = env();
  update::Pending pending;
  update::update_check(pending, e);
  zentoria::core::Result first, second;
  std::thread a([&] { first = update::update_prefetch(pending, e); });
  std::thread b([&] { second = update::update_prefetch(pending, e); });
  a.join();
  b.join();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  // One request for two successful calls shows that the second waited for or reused the first
  // download.
  EXPECT_EQ(downloads("a.deb"), 1u);
}

TEST_F(UpdateFlow, NewerPrefetchDeletesTheOlderPackage) {
  auto e = env();
  update::Pending pending;
  offer("0.6.0", "deb", "a.deb", "six");
  update::update_check(pending, e);
  ASSERT_TRUE(update::update_prefetch(pending, e));
  offer("0.7.0", "deb", "b.deb", "seven");
  update::update_check(pending, e);
  auto ready = update::update_prefetch(pending, e);
  ASSERT_TRUE(ready) << ready.error();
  // Only one package is kept at a time; storing 0.7.0 removes the 0.6.0 file.
  EXPECT_EQ(names_in(e.service.dir), std::vector<std::string>{"zentoria-0.7.0.pkg"});

  // The stored file deleted: the next prefetch downloads it again.
  fs::remove(e.service.dir / "zentoria-0.7.0.pkg");
  // Pending still remembers the prefetch, so this passes only if the file on disk is looked at
  // again.
  ASSERT_TRUE(update::update_prefetch(pending, e));
  EXPECT_EQ(downloads("b.deb"), 2u);
}

TEST_F(UpdateFlow, InstallFromThePrefetchedPackage) {
  offer("0.6.0", "deb", "a.deb", kBytes);
  auto e = env();
  update::Pending pending;
  update::update_check(pending, e);
  ASSERT_TRUE(update::update_prefetch(pending, e));
  // Drops the download's progress, so the next list holds the install's events alone.
  rec->take_events();
  auto installed = update::update_install(pending, e);
  ASSERT_TRUE(installed) << installed.error();
  // A single event and no progress: the stored package was used, which the unchanged download
  // count confirms.
  EXPECT_EQ(rec->take_events(), (std::vector<json>{json{{"stage", "installing"}}}));
  EXPECT_EQ(downloads("a.deb"), 1u);
  ASSERT_EQ(rec->runs.size(), 1u);
  // The package manager gets the full path of the stored file as its own argument, with no shell
  // in between.
  EXPECT_EQ(rec->runs[0],
            (std::vector<std::string>{"pkexec", "dpkg", "-i", (e.service.dir / "zentoria-0.6.0.pkg").string()}));
  EXPECT_EQ(rec->restarts, 1);
  EXPECT_TRUE(names_in(e.service.dir).empty());
  EXPECT_FALSE(pending.found_update);
  EXPECT_FALSE(pending.prefetched);
  // The address survives the install, while the update and the prefetched package are taken out.
  EXPECT_TRUE(pending.download_url);

  // Taken out: a second install has nothing.
  auto again = update::update_install(pending, e);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "aucune mise à jour à installer : relancez la recherche");
  json reports = this->reports();
  // The first install succeeded and reported nothing, so the single report comes from the second.
  // Its step is "update." followed by the package kind.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["code"], "update_failed");
  EXPECT_EQ(reports[0]["step"], "update.deb");
}

TEST_F(UpdateFlow, InstallDownloadsAfreshWhenTheFileIsGone) {
  offer("0.6.0", "rpm", "a.rpm", kBytes);
  auto e = env("rpm");
  update::Pending pending;
  update::update_check(pending, e);
  ASSERT_TRUE(update::update_prefetch(pending, e));
  fs::remove(e.service.dir / "zentoria-0.6.0.pkg");
  rec->take_events();
  auto installed = update::update_install(pending, e);
  ASSERT_TRUE(installed) << installed.error();
  auto events = rec->take_events();
  // At least one progress event must come before "installing", since the package has to be fetched
  // again.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.back(), (json{{"stage", "installing"}}));
  events.pop_back();
  for (const auto& ev : events) {
    // Progress of a download made by the install carries no "background" field, which sets it
    // apart from a prefetch.
    EXPECT_FALSE(ev.contains("background"));
    EXPECT_EQ(ev["total"], kBytes.size());
  }
  ASSERT_EQ(rec->runs.size(), 1u);
  EXPECT_EQ(rec->runs[0][1], "rpm");
  EXPECT_EQ(rec->runs[0][2], "-U");
  // One request from the prefetch and one from the install.
  EXPECT_EQ(downloads("a.rpm"), 2u);
}

TEST_F(UpdateFlow, AppImageIsReplacedWhole) {
  offer("0.6.0", "appimage", "a.AppImage", kBytes);
  auto e = env("appimage");
  const fs::path app = *tmp / "apps" / "Zentoria.AppImage";
  fs::create_directories(app.parent_path());
  // Starts as 0700, so the 0755 checked later must come from the replacement and not from the old
  // file's mode.
  ASSERT_TRUE(base::write_file(app, "old program", 0700));
  struct stat before {};
  ASSERT_EQ(::stat(app.c_str(), &before), 0);
  // A reader of the old file keeps its bytes: the file is replaced, not written in place.
  std::ifstream running(app);
  e.service.appimage = app;
  update::Pending pending;
  update::update_check(pending, e);
  // No prefetch ran, so the install downloads the package itself before it replaces the program.
  auto installed = update::update_install(pending, e);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(base::read_file(app), kBytes);
  struct stat after {};
  ASSERT_EQ(::stat(app.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 0777, 0755u);
  EXPECT_NE(after.st_ino, before.st_ino);
  std::string old((std::istreambuf_iterator<char>(running)), {});
  EXPECT_EQ(old, "old program");
  // No temporary file may remain beside the program once the new one has taken its name.
  EXPECT_EQ(names_in(app.parent_path()), std::vector<std::string>{"Zentoria.AppImage"});
  EXPECT_EQ(rec->restarts, 1);
  // An AppImage needs no package manager, so no command is run, but the program is still
  // restarted.
  EXPECT_TRUE(rec->runs.empty());
}

TEST_F(UpdateFlow, UnsupportedKindIsReported) {
  offer("0.6.0", "unknown", "a.pkg", kBytes);
  auto e = env("unknown");
  update::Pending pending;
  // The check accepts a kind that cannot be installed; the refusal comes only from the install.
  update::update_check(pending, e);
  auto installed = update::update_install(pending, e);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "mise à jour impossible (unknown) : installation non prise en charge");
  EXPECT_EQ(rec->restarts, 0);
  json reports = this->reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["step"], "update.unknown");
  // The report carries the same text that the caller gets.
  EXPECT_EQ(reports[0]["message"], installed.error());
}

TEST_F(UpdateFlow, RefusedSignaturesAreReported) {
  const std::string good_comment = "zentoria-desktop 0.6.0 deb";
  struct Case {
    const char* name;
    std::function<std::string(const fs::path&)> sign;  // signs the served file
    std::string extra;                                  // appended to the served file after signing
    const char* error;
  };
  // Makes a signer for one key, comment and algorithm. The key is held by reference and must
  // outlive the cases, while the comment is copied because it may be a temporary.
  auto with = [](const zentoria::test::MinisignKey& k, std::string comment, bool legacy = false) {
    return [&k, comment, legacy](const fs::path& f) { return zentoria::test::minisign_sign(k, f, comment, legacy); };
  };
  // Signs with the comment ending in "debX", then cuts the X out of the finished signature. The
  // comment now reads exactly as the manifest's version and kind require, so only the signature
  // over the comment itself can give the change away.
  auto altered_comment = [&](const fs::path& f) {
    auto sig = base::base64_decode(zentoria::test::minisign_sign(key, f, "zentoria-desktop 0.6.0 debX"));
    std::string text = sig.value_or("");
    auto at = text.find("debX");
    // The X is the fourth letter of "debX", hence at + 3. When the text is not found, nothing is
    // cut and the signature stays valid.
    if (at != std::string::npos) text.erase(at + 3, 1);
    return base::base64_encode(text);
  };
  // The good row is the control: it shares key, comment and bytes with the others, so each refusal
  // is due to the one thing its row changes.
  const Case cases[] = {
      {"good", with(key, good_comment), "", nullptr},
      {"one byte appended", with(key, good_comment), "!", "signature invalide"},
      {"another key", with(other_key, good_comment), "", "signature d'une autre clé"},
      {"older version's comment", with(key, "zentoria-desktop 0.5.100 deb"), "", "paquet signé pour une autre version"},
      {"altered trusted comment", altered_comment, "", "commentaire de confiance altéré"},
      {"legacy algorithm", with(key, good_comment, true), "", "algorithme de signature refusé"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reports are counted per case, so those of the previous round must go.
    gw->reset();
    rec->runs.clear();
    fs::path file = serve_package("a.deb", kBytes);
    std::string sig = c.sign(file);
    ASSERT_FALSE(sig.empty());
    // The file is rewritten only after signing, so the signature stays genuine but no longer fits
    // the bytes served.
    if (!c.extra.empty()) {
      ASSERT_TRUE(base::write_file(file, std::string(kBytes) + c.extra));
    }
    set_manifest(manifest("0.6.0", "deb", "a.deb", sig));
    auto e = env();
    update::Pending pending;
    // A bad signature does not show at check time; it is judged only once the package has been
    // downloaded.
    ASSERT_EQ(update::update_check(pending, e)["available"], true);
    auto installed = update::update_install(pending, e);
    if (!c.error) {
      EXPECT_TRUE(installed) << installed.error();
      EXPECT_EQ(rec->runs.size(), 1u);
      EXPECT_TRUE(reports().empty());
      continue;
    }
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), std::string("mise à jour impossible (deb) : ") + c.error);
    // Refusal must come before the package manager starts, since that runs with raised rights.
    EXPECT_TRUE(rec->runs.empty());
    EXPECT_TRUE(names_in(e.service.dir).empty()) << "nothing may stay stored";
    json reports = this->reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["code"], "update_failed");
    EXPECT_EQ(reports[0]["step"], "update.deb");
  }
}

TEST_F(UpdateFlow, RefusedDownloads) {
  struct Case {
    const char* name;
    json package;  // the stand-in's package entry
    const char* error;
  };
  const Case cases[] = {
      {"404", nullptr, "HTTP 404"},
      {"500", {{"status", 500}}, "HTTP 500"},
      {"redirect to http", {{"redirect", "http://127.0.0.1:" + std::to_string(gw->port()) + "/desktop/packages/b"}},
       "redirection refusée"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offer("0.6.0", "deb", "a.deb", kBytes);
    json state = gw->state()["update"];
    // A null entry means that the package is unknown to the gateway, which then answers 404; an
    // object replaces the entry.
    if (c.package.is_null()) {
      state["packages"].erase("a.deb");
    } else {
      state["packages"]["a.deb"] = c.package;
    }
    gw->set_state({{"update", state}});
    gw->clear_requests();
    auto e = env();
    update::Pending pending;
    update::update_check(pending, e);
    auto prefetched = update::update_prefetch(pending, e);
    ASSERT_FALSE(prefetched);
    EXPECT_EQ(prefetched.error(), std::string("téléchargement en avance impossible : ") + c.error);
    EXPECT_TRUE(names_in(e.service.dir).empty());
    // The redirect's target must not even be asked for: refusing only after following it would
    // already have sent a request over plain http.
    EXPECT_TRUE(gw->requests("/desktop/packages/b").empty());
  }
}

// Runs `body` on a thread of its own; false when it has not ended after `guard` (it is then left
// to run: the test has failed anyway). A guard against a hang, not a speed check.
bool ends_within(std::function<void()> body, std::chrono::seconds guard = std::chrono::seconds(60)) {
  // Shared with the thread, because a body that hangs outlives this call and still needs its
  // promise. std::async would not do here: its future waits in the destructor, so the guard would
  // hang as well.
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  std::thread([body = std::move(body), done] {
    body();
    done->set_value();
  }).detach();
  return ended.wait_for(guard) == std::future_status::ready;
}

// A host that sends the head and half the package, then nothing more.
void stall_once(zentoria::test::GatewayStandin& gw, std::string_view name) {
  // One scripted answer is used up by the first request; the next request for the same package
  // gets the normal one, which the takeover test below relies on.
  zentoria::test::ScriptedAnswer stalled;
  stalled.body = std::string(64 * 1024, 's');
  stalled.stall_body = true;
  gw.script("GET", "/desktop/packages/" + std::string(name), {stalled});
}

TEST_F(UpdateFlow, StalledHostIsGivenUp) {
  offer("0.6.0", "deb", "a.deb", kBytes);
  stall_once(*gw, "a.deb");
  auto e = env();
  // The time a transfer may stay too slow is cut to one second, so the stall is noticed long
  // before the 60-second guard.
  e.service.min_speed_time = std::chrono::seconds(1);
  update::Pending pending;
  update::update_check(pending, e);
  auto prefetched = std::make_shared<zentoria::core::Result>();
  ASSERT_TRUE(ends_within([&, prefetched] { *prefetched = update::update_prefetch(pending, e); }));
  ASSERT_FALSE(*prefetched);
  EXPECT_EQ(prefetched->error(), "téléchargement en avance impossible : délai dépassé");
  // The half that did arrive must not be left in the folder.
  EXPECT_TRUE(names_in(e.service.dir).empty());
}

// « Installer » while the prefetch hangs on a stalled host: the install stops it and downloads
// its own copy at once (the stall limit of a minute is left as it is).
TEST_F(UpdateFlow, InstallTakesOverAStalledPrefetch) {
  offer("0.6.0", "deb", "a.deb", kBytes);
  stall_once(*gw, "a.deb");
  auto e = env();
  update::Pending pending;
  update::update_check(pending, e);
  auto prefetched = std::make_shared<zentoria::core::Result>();
  auto prefetch_done = std::make_shared<std::promise<void>>();
  std::thread([&pending, e, prefetched, prefetch_done] {
    *prefetched = update::update_prefetch(pending, e);
    prefetch_done->set_value();
  }).detach();
  // The prefetch is under way once half the package has come.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls with a limit, so a prefetch that never starts fails the next assertion instead of
  // looping for ever. Installing earlier could run before there is a transfer to stop.
  while (downloads("a.deb") == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(downloads("a.deb"), 1u);

  std::expected<void, std::string> installed;
  ASSERT_TRUE(ends_within([&] { installed = update::update_install(pending, e); }));
  ASSERT_TRUE(installed) << installed.error();
  // The first request belongs to the stopped prefetch and the second to the install, which did not
  // try to go on from the half already received.
  EXPECT_EQ(downloads("a.deb"), 2u);
  ASSERT_EQ(rec->runs.size(), 1u);
  EXPECT_EQ(rec->runs[0].back(), (e.service.dir / "zentoria-0.6.0.pkg").string());
  // The result is written before the promise is set, so waiting here makes it certain that the
  // prefetch thread has finished with it before it is read.
  ASSERT_EQ(prefetch_done->get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ASSERT_FALSE(*prefetched);
  EXPECT_EQ(prefetched->error(), "téléchargement en avance impossible : transfert interrompu");
  // The stopped prefetch must not record a package on its way out, as the install has already used
  // and cleared the update.
  EXPECT_FALSE(pending.prefetched);
}

// A package longer than the manifest says is refused as its bytes arrive, not at 2 GiB; one the
// manifest announces too big is not asked for at all.
TEST_F(UpdateFlow, PackageLongerThanTheManifestSays) {
  // Four MiB is far more than kBytes.size() and far less than 2 GiB, so only the manifest's size
  // can be the limit that stops it.
  const std::string endless(4 << 20, 'e');
  struct Case {
    const char* name;
    bool chunked;
    std::uint64_t size;
    std::size_t requests;
  } cases[] = {
      {"with a length", false, kBytes.size(), 1},
      {"without a length", true, kBytes.size(), 1},
      {"announced too big", false, (std::uint64_t(2) << 30) + 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gw->clear_requests();
    offer("0.6.0", "deb", "a.deb", kBytes);
    json m = gw->state()["update"]["manifest"];
    m["packages"]["linux-x86_64-deb"]["size"] = c.size;
    set_manifest(m);
    // Replaces the bytes under the same name after the manifest was built, so the signature no
    // longer fits either. The expected error shows that the size is judged first.
    serve_package("a.deb", endless, c.chunked);
    auto e = env();
    update::Pending pending;
    update::update_check(pending, e);
    auto prefetched = update::update_prefetch(pending, e);
    ASSERT_FALSE(prefetched);
    EXPECT_EQ(prefetched.error(), "téléchargement en avance impossible : paquet trop volumineux");
    // The announced size is refused before any request is made; the other two rows need one
    // request to find out.
    EXPECT_EQ(downloads("a.deb"), c.requests);
    EXPECT_TRUE(names_in(e.service.dir).empty());
  }
}

// An update folder (or its parent) that another user made first is never used.
TEST_F(UpdateFlow, FolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  offer("0.6.0", "deb", "a.deb", kBytes);
  auto e = env();
  // Takes the folder and then its parent, because whoever owns the parent can rename or replace
  // the folder inside it.
  for (const fs::path& given : {e.service.dir, e.service.dir.parent_path()}) {
    SCOPED_TRACE(given.string());
    // Clears the whole tree, so the owner set in the first round does not carry over and just one
    // of the two folders is foreign.
    fs::remove_all(e.service.dir.parent_path());
    fs::create_directories(e.service.dir);
    ASSERT_EQ(::chown(given.c_str(), 65534, 65534), 0);
    update::Pending pending;
    update::update_check(pending, e);
    auto prefetched = update::update_prefetch(pending, e);
    ASSERT_FALSE(prefetched);
    // The message names the folder with the wrong owner, so the second round must show the parent
    // and not the package folder.
    EXPECT_EQ(prefetched.error(), "paquet non rangé (" + given.string() + ") : dossier d'un autre utilisateur");
    EXPECT_TRUE(names_in(e.service.dir).empty());
  }
}

TEST_F(UpdateFlow, DownloadPageRule) {
  auto e = env();
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::string opened;
  };
  // A stored address is opened only if it begins with secure("/"); anything else falls back to the
  // gateway's /download page. The last two rows mark the edge: secure("/") matches in full, while
  // secure("") lacks the final slash and falls back.
  const Case cases[] = {
      {"nothing found", std::nullopt, gw->base() + "/download"},
      {"on the download site", secure("/desktop/packages/a.deb"), secure("/desktop/packages/a.deb")},
      {"elsewhere", "https://example.test/a.deb", gw->base() + "/download"},
      {"the prefix alone", secure("/"), secure("/")},
      {"shorter than the prefix", secure(""), gw->base() + "/download"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    update::Pending pending;
    // Set by hand, without a check, so addresses that a check would refuse can be tried too.
    pending.download_url = c.stored;
    ASSERT_TRUE(update::update_download(pending, e));
    ASSERT_FALSE(rec->opened.empty());
    // The recorder keeps the pages of earlier rounds, so only the last entry belongs to this case.
    EXPECT_EQ(rec->opened.back(), c.opened);
  }
}

}  // namespace
