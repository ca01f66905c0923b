// SPDX-License-Identifier: MIT
// Directory search over a directory of many files: countFiles followed by readFileNames, as
// the upload chooser and the wildcard copy use them.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "dos/dos_error_state.h"
#include "dos/file_services.h"
#include "host/sim/sim_host.h"
#include "state/system.h"

namespace {

// A simulated host whose directory FILES holds `n` small files.
struct SearchFixture {
  explicit SearchFixture(int n) {
    host.makeDir("FILES");
    char name[32];
    for (int i = 0; i < n; ++i) {
      std::snprintf(name, sizeof name, "FILES/F%06d.DAT", i);
      host.writeFile(name, "");
    }
  }
  rm::SimHost host;
  rm::System sys{host};
};

// Counts the files, sizes the list by the count and reads every name into it. A directory
// that has just been written is read anew by every search; one that has settled (unchanged for
// two seconds, as an upload directory normally is) is read once and its listing reused while
// it stays unchanged.
void countAndReadNames(benchmark::State& state, bool settled) {
  SearchFixture f(static_cast<int>(state.range(0)));
  if (settled) std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  const std::string spec = "C:\\FILES\\*.*";
  for (auto _ : state) {
    const std::int16_t n = rm::countFiles(f.sys, spec);
    std::vector<std::string> slots(static_cast<std::size_t>(n) + 1, std::string(12, ' '));
    slots[0] = spec;
    rm::readFileNames(f.sys, slots);
    benchmark::DoNotOptimize(slots.data());
    if (n != state.range(0) || rm::hasDosError(f.sys)) state.SkipWithError("search went wrong");
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void BM_CountAndReadNames(benchmark::State& state) { countAndReadNames(state, false); }
void BM_CountAndReadNamesSettled(benchmark::State& state) { countAndReadNames(state, true); }

BENCHMARK(BM_CountAndReadNamesSettled)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_CountAndReadNames)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
