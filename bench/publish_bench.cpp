// Publishing a 500 MB clip to the platform stand-in (YouTube's resumable protocol over TLS):
// throughput, and the core's peak resident memory, which must stay far below the clip's size
// since parts are streamed from the file.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <filesystem>

#include "publish/uploads.h"
#include "workspace/publishable_clip.h"

#include "gateway_standin.h"
#include "publish_fixture.h"

namespace fs = std::filesystem;
using namespace zentoria;

namespace {

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void BM_PublishClip500MB(benchmark::State& state) {
  const fs::path tls = ZENTORIA_TEST_TLS_DIR;
  test::GatewayStandin gw({"--tls-cert", (tls / "cert.pem").string(), "--tls-key", (tls / "key.pem").string()});
  if (!gw.ok()) {
    state.SkipWithError(gw.error().c_str());
    return;
  }
  test::TempDir tmp;
  const std::uint64_t size = workspace::kMaxPublishBytes;
  test::make_sized_file(tmp / "clip.mp4", size);
  workspace::PublishableClip clip{tmp / "clip.mp4", size, 60};
  publish::PublishProgress record;
  record.postId = "bench";
  record.state = "uploading";
  auto services = test::recording_services({}, std::make_shared<test::PublishRecorder>());
  const double before = peak_rss_mib();
  int run = 0;
  for (auto _ : state) {
    const std::string url = "https://127.0.0.1:" + std::to_string(*gw.tls_port()) + "/__platform/youtube/b" +
                            std::to_string(++run);
    auto id = publish::youtube_resumable_upload(url, clip, record, services);
    if (!id) state.SkipWithError(id.error().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["peak_rss_MiB"] = peak_rss_mib();
  state.counters["rss_growth_MiB"] = peak_rss_mib() - before;
}

}  // namespace

BENCHMARK(BM_PublishClip500MB)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
