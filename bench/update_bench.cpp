// Verifying and installing a 600 MB update package: throughput and the process's peak resident
// memory, which must stay far below the package size (the package is streamed, never held).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/base64.h"
#include "base/child.h"
#include "base/json_file.h"
#include "update/service.h"

namespace fs = std::filesystem;
using namespace zentoria;

namespace {

// Decimal megabytes: 600,000,000 bytes are 572 full blocks of 1 MiB and a last one of 214,528
// bytes.
constexpr std::uint64_t kPackageBytes = 600ull * 1000 * 1000;

// False both when the tool could not be run and when it exited unsuccessfully.
bool run(std::vector<std::string> args) {
  base::SpawnOptions options;
  options.program = "minisign";
  options.args = std::move(args);
  auto r = base::run_with_timeout(options, std::chrono::minutes(5));
  return r && r->status.success();
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Owns a temporary folder with the package, its keys and the update folder; the destructor removes
// it all, also when signing failed and `ok` stayed false.
struct BenchPackage {
  fs::path root;
  update::UpdateService service;
  update::UpdateRecord record;
  fs::path file;
  bool ok = false;

  BenchPackage() {
    char tmpl[] = "/tmp/update-bench-XXXXXX";
    root = mkdtemp(tmpl);
    file = root / "zentoria-9.0.0.pkg";
    {
      // The enclosing scope closes the stream, so the whole package is on disk before minisign
      // reads it.
      std::ofstream out(file, std::ios::binary);
      std::string block(1 << 20, '\0');
      for (std::uint64_t written = 0, i = 0; written < kPackageBytes; ++i) {
        // Changing one byte in 64 costs little and still makes neighbouring blocks differ: byte 0
        // is 0 in the first block and 1 in the second.
        for (size_t j = 0; j < block.size(); j += 64) block[j] = static_cast<char>(i + j);
        size_t n = static_cast<size_t>(std::min<std::uint64_t>(block.size(), kPackageBytes - written));
        out.write(block.data(), static_cast<std::streamsize>(n));
        written += n;
      }
    }
    // -W makes a key without a password, so nothing waits at a prompt. The comment signed with -t
    // carries the same version and kind as the record and service below.
    if (!run({"-G", "-W", "-f", "-p", (root / "k.pub").string(), "-s", (root / "k.key").string()}) ||
        !run({"-S", "-s", (root / "k.key").string(), "-m", file.string(), "-x", (root / "p.minisig").string(), "-t",
              "zentoria-desktop 9.0.0 appimage"}))
      return;
    service.pubkey = base::base64_encode(base::read_file(root / "k.pub").value_or(""));
    service.kind = "appimage";
    service.dir = root / "update";
    service.appimage = root / "Zentoria.AppImage";
    record.version = "9.0.0";
    record.signature = base::base64_encode(base::read_file(root / "p.minisig").value_or(""));
    ok = true;
  }
  ~BenchPackage() { fs::remove_all(root); }
};

// Built on the first call and shared by both benchmarks, so the package is written and signed
// once, outside the timed loops.
BenchPackage& package() {
  static BenchPackage p;
  return p;
}

// Each iteration checks the whole package; with `install`, it then replaces the AppImage with it.
void verify_and_maybe_install(benchmark::State& state, bool install) {
  auto& p = package();
  if (!p.ok) return state.SkipWithError("minisign is needed");
  for (auto _ : state) {
    // Each iteration verifies the same file again, so installing has to leave it in place.
    auto done = update::verify_package(p.service, p.record, p.file);
    if (done && install) done = update::install_package(p.service, p.file);
    if (!done) return state.SkipWithError(done.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
  // The peak is a high-water mark of the whole process: it never falls between benchmarks and
  // includes building the package.
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}

void BM_VerifyPackage600MB(benchmark::State& state) { verify_and_maybe_install(state, false); }
void BM_VerifyAndInstallAppImage600MB(benchmark::State& state) { verify_and_maybe_install(state, true); }

}  // namespace

BENCHMARK(BM_VerifyPackage600MB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VerifyAndInstallAppImage600MB)->Unit(benchmark::kMillisecond)->Iterations(3);
