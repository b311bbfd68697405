// Serving an asset: perfect-hash lookup plus Brotli decompression of the
// smallest and the largest asset, against a plain copy of the same
// decompressed bytes (the floor any serving path pays).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "assets/embedded_assets.h"
#include "assets/resolve.h"

namespace {
using falavia::assets::embedded;
using falavia::assets::StoredAsset;

// Picks the asset with the largest or smallest raw_length; on ties, max_element and min_element
// each return the first such asset in the order all() gives.
StoredAsset pick(bool largest) {
  auto all = embedded().all();
  // Assets with raw_length 0 are dropped, so the smallest pick always has bytes to decompress and
  // byte counts are never zero.
  std::erase_if(all, [](const StoredAsset& a) { return a.raw_length == 0; });
  const auto by_size = [](const StoredAsset& a, const StoredAsset& b) {
    return a.raw_length < b.raw_length;
  };
  return largest ? *std::max_element(all.begin(), all.end(), by_size)
                 : *std::min_element(all.begin(), all.end(), by_size);
}

void lookup_and_decompress(benchmark::State& state, bool largest) {
  const StoredAsset asset = pick(largest);
  // The key is built once, outside the loop, so each timed iteration pays only for load's lookup
  // and decompression.
  const std::string key(asset.key);
  for (auto _ : state) {
    auto bytes = embedded().load(key);
    benchmark::DoNotOptimize(bytes);
  }
  // Throughput counts decompressed bytes, the same unit plain_copy reports, so the two benchmarks
  // compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * asset.raw_length));
  state.SetLabel(key + " " + std::to_string(asset.raw_length) + " B, stored " +
                 std::to_string(asset.compressed.size()) + " B");
}

void plain_copy(benchmark::State& state, bool largest) {
  const StoredAsset asset = pick(largest);
  // Decompressed once, outside the loop, so each timed iteration measures only the string copy.
  const std::string bytes = *falavia::assets::decompress(asset);
  for (auto _ : state) {
    std::string copy(bytes);
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * asset.raw_length));
  state.SetLabel(std::string(asset.key));
}

void lookup_only(benchmark::State& state) {
  const std::string key(pick(true).key);
  for (auto _ : state) benchmark::DoNotOptimize(embedded().find(key));
}

void respond_index(benchmark::State& state) {
  for (auto _ : state) {
    // The query string is part of the target, so the timing includes whatever respond does to
    // separate it from the path.
    auto r = falavia::assets::respond(embedded(), "/index.html?lang=de");
    benchmark::DoNotOptimize(r);
  }
}

BENCHMARK_CAPTURE(lookup_and_decompress, smallest, false);
BENCHMARK_CAPTURE(plain_copy, smallest, false);
BENCHMARK_CAPTURE(lookup_and_decompress, largest, true);
BENCHMARK_CAPTURE(plain_copy, largest, true);
BENCHMARK(lookup_only);
BENCHMARK(respond_index);

}  // namespace

BENCHMARK_MAIN();
