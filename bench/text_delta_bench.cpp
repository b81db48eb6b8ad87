// The stretch a large answer changed in, as the bridge finds it for the page: 4 MB of library
// text with one clip changed in the middle, beside a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <string>

#include "base/text_delta.h"

namespace {

std::string library_like(std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += R"({"index":3,"title":"Un moment fort de la vidéo numéro 3","kept":false},)";
  return text;
}

void BM_TextDelta(benchmark::State& state) {
  const std::string before = library_like(4'000'000);
  std::string after = before;
  after.replace(after.size() / 2, 0, "\"kept\":true,");
  for (auto _ : state) {
    auto delta = zentoria::base::text_delta(before, after, 48 * 1024);
    benchmark::DoNotOptimize(delta);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * before.size()));
}
BENCHMARK(BM_TextDelta)->Unit(benchmark::kMillisecond);

// The same change when its maker says where it made it (a keep's list): only the prefix's units
// are counted.
void BM_TextDeltaWithKnownEdit(benchmark::State& state) {
  const std::string before = library_like(4'000'000);
  std::string after = before;
  const std::string put = "\"kept\":true,";
  after.replace(after.size() / 2, 0, put);
  const zentoria::base::TextEdit edit{before.size() / 2, 0, put.size()};
  for (auto _ : state) {
    auto delta = zentoria::base::text_delta(before, after, 48 * 1024, edit);
    benchmark::DoNotOptimize(delta);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * before.size()));
}
BENCHMARK(BM_TextDeltaWithKnownEdit)->Unit(benchmark::kMillisecond);

// And with the marks a text sent whole gets: the units are counted from the nearest mark.
void BM_TextDeltaWithKnownEditAndMarks(benchmark::State& state) {
  const std::string before = library_like(4'000'000);
  std::string after = before;
  const std::string put = "\"kept\":true,";
  after.replace(after.size() / 2, 0, put);
  const zentoria::base::TextEdit edit{before.size() / 2, 0, put.size()};
  const auto marks = zentoria::base::unit_marks(before, 256 * 1024);
  for (auto _ : state) {
    auto delta = zentoria::base::text_delta(before, after, 48 * 1024, edit, &marks);
    benchmark::DoNotOptimize(delta);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * before.size()));
}
BENCHMARK(BM_TextDeltaWithKnownEditAndMarks)->Unit(benchmark::kMillisecond);

void BM_CopyOfTheSameText(benchmark::State& state) {
  const std::string before = library_like(4'000'000);
  for (auto _ : state) {
    std::string copy = before;
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * before.size()));
}
BENCHMARK(BM_CopyOfTheSameText)->Unit(benchmark::kMillisecond);

}  // namespace
