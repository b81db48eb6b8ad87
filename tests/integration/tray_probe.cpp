// The tray build's library probing and its outcomes, with the loader and the indicator injected.
#include "core/flags.h"
#include "app/tray_rules.h"
#include "shell/tray.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <vector>

using namespace zentoria;
using namespace zentoria::app;
using namespace zentoria::core;

namespace {

// The cases below rely on this order: versioned ayatana, versioned old name, unversioned ayatana,
// unversioned old name.
const std::vector<std::string_view> kLibraries(std::begin(shell::kIndicatorLibraries),
                                               std::end(shell::kIndicatorLibraries));

// A loader over a pretend machine holding `present`; records every name it was asked for. The
// handle it gives is the address of the name's entry, so a test can tell which one was passed on.
struct FakeMachine {
  // A std::set keeps its nodes in place, so an entry's address stays valid and unique for as long
  // as the machine lives and can serve as a handle.
  std::set<std::string> present;
  std::vector<std::string> tried;

  shell::LibraryLoader loader() {
    // Captures `this`, so the machine must outlive every loader taken from it.
    return [this](const std::string& name) -> void* {
      // Recorded before the lookup, so names that fail to load are counted too.
      tried.push_back(name);
      auto it = present.find(name);
      return it == present.end() ? nullptr : const_cast<std::string*>(&*it);
    };
  }
  // The name must be in `present`; looking up any other would dereference the end iterator.
  void* handle_of(const std::string& name) { return const_cast<std::string*>(&*present.find(name)); }
};

// Gives the fake build a non-null result whose texts nobody reads.
class NullItems final : public TrayItems {
 public:
  void set_text(std::string_view, const std::string&) override {}
};

}  // namespace

TEST(TrayProbe, TriesTheListInOrderAndStopsAtTheFirstThatLoads) {
  struct Case {
    const char* what;
    std::set<std::string> present;
    std::vector<std::string> tried;
    const char* found;  // null: none
  };
  // With both old names present, the probe misses on the first ayatana name, hits
  // libappindicator3.so.1 and stops, so `tried` holds two names and the fourth is never asked for.
  const Case cases[] = {
      {"nothing installed", {}, {kLibraries.begin(), kLibraries.end()}, nullptr},
      {"only the unversioned old name", {"libappindicator3.so"}, {kLibraries.begin(), kLibraries.end()},
       "libappindicator3.so"},
      {"the first one", {"libayatana-appindicator3.so.1", "libappindicator3.so"}, {"libayatana-appindicator3.so.1"},
       "libayatana-appindicator3.so.1"},
      {"the second before the fourth", {"libappindicator3.so.1", "libappindicator3.so"},
       {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}, "libappindicator3.so.1"},
      {"the unversioned ayatana name", {"libayatana-appindicator3.so"},
       {"libayatana-appindicator3.so.1", "libappindicator3.so.1", "libayatana-appindicator3.so"},
       "libayatana-appindicator3.so"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The set is copied into the machine, so handles must be compared with addresses in the
    // machine's copy, not in the case's.
    FakeMachine machine{c.present, {}};
    auto found = shell::probe_library(kLibraries, machine.loader());
    EXPECT_EQ(machine.tried, c.tried);
    // Stops the test on a mismatch, so `found` is never read when empty.
    ASSERT_EQ(found.has_value(), c.found != nullptr);
    if (!found) continue;
    EXPECT_EQ(found->name, c.found);
    EXPECT_EQ(found->handle, machine.handle_of(c.found));
  }
}

TEST(TrayProbe, RealLoaderSkipsNamesThatDoNotLoad) {
  const std::vector<std::string_view> names = {"libzentoria-absent-a.so.1", "libzentoria-absent-b.so", "libm.so.6"};
  auto found = shell::probe_library(names, shell::open_library_lazy);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->name, "libm.so.6");
  // Resolving a symbol shows that the handle is one dlopen really gave for this library, not
  // merely a non-null pointer.
  EXPECT_NE(dlsym(found->handle, "cos"), nullptr);
}

TEST(TrayBuild, OutcomeLineFlagAndItems) {
  struct Case {
    const char* what;
    std::set<std::string> present;
    bool host;
    const char* build_error;  // null: the build succeeds
    const char* line;         // the one console line, or "" for none
    bool tray;
  };
  // Each row fails one step later than the row before it. The first row has a host, so the missing
  // library alone explains its outcome.
  const Case cases[] = {
      {"no library", {}, true, nullptr,
       "[app] pas de zone de notification (libappindicator absente) : fermer la fenêtre quitte\n", false},
      {"library but no notification host", {"libappindicator3.so"}, false, nullptr,
       "[app] icône de notification impossible : aucun hôte de notification (org.kde.StatusNotifierWatcher) sur le "
       "bus de session\n",
       false},
      {"the icon cannot be built", {"libappindicator3.so"}, true, "menu could not be built",
       "[app] icône de notification impossible : menu could not be built\n", false},
      {"found at the fourth try and built", {"libappindicator3.so"}, true, nullptr, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The flag and the stored items are process-wide, so each round clears them; otherwise a
    // success could leak into the next row.
    TRAY_OK = false;
    store_tray_items(nullptr);
    FakeMachine machine{c.present, {}};
    int host_asks = 0;
    std::vector<void*> built_from;
    TrayBuildOps ops{kLibraries, machine.loader(),
                     [&] {
                       ++host_asks;
                       return c.host;
                     },
                     [&](void* library) -> std::expected<std::unique_ptr<TrayItems>, std::string> {
                       built_from.push_back(library);
                       if (c.build_error) return std::unexpected(c.build_error);
                       return std::make_unique<NullItems>();
                     }};
    testing::internal::CaptureStderr();
    build_tray_icon(ops);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(TRAY_OK.load(), c.tray);
    EXPECT_EQ(tray_items().items != nullptr, c.tray);
    // The host is asked about only once a library has loaded: zero times for an empty machine,
    // exactly once otherwise.
    EXPECT_EQ(host_asks, c.present.empty() ? 0 : 1);
    if (c.present.empty() || !c.host) {
      EXPECT_TRUE(built_from.empty());
    } else {
      // The builder must receive the very handle the loader returned, and must be called once.
      EXPECT_EQ(built_from, std::vector<void*>{machine.handle_of("libappindicator3.so")});
    }
  }
  // The last row succeeds, so its state is cleared here for whatever test runs next in the
  // process.
  TRAY_OK = false;
  store_tray_items(nullptr);
}
