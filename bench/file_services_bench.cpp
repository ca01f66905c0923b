// Directory search over a directory of many files: countFiles followed by readFileNames, as
// the upload chooser and the wildcard copy use them.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dos/dos_error_state.h"
#include "dos/file_services.h"
#include "host/sim_host.h"
#include "system.h"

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

// Counts the files, sizes the list by the count and reads every name into it.
void BM_CountAndReadNames(benchmark::State& state) {
  SearchFixture f(static_cast<int>(state.range(0)));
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
BENCHMARK(BM_CountAndReadNames)->Arg(1000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
