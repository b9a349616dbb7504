// Throughput of the draws the London method makes: per bootstrap iteration one normal rate
// and two Poisson counts with the band's means x and y (band counts of 0 to 200). The means
// are equal when both data tables hold the same counts, which lets the Poisson set-up cache
// hit; different means make every draw miss it. Also the stream deviates of the bootstrap's
// negative binomial and thinning draws. Counters report draws per second.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "uncertainty/deviates.h"
#include "base/rand_seeded.h"

namespace {

void BM_LondonIteration(benchmark::State &state) {
    const double x = static_cast<double>(state.range(0));
    const double y = static_cast<double>(state.range(1));
    std::int32_t seed = -1;
    double sink = 0.0;
    for (auto _ : state) {
        const double z = tarn::Rand_Normal(seed);
        const double v1 = tarn::Rand_Poisson(x, seed);
        const double v3 = tarn::Rand_Poisson(y, seed);
        sink += z + v1 + v3;
    }
    benchmark::DoNotOptimize(sink);
    state.counters["draws/s"] =
        benchmark::Counter(3.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Means below 12 take the multiplication branch, from 12 the rejection branch.
BENCHMARK(BM_LondonIteration)
    ->Args({0, 0})
    ->Args({3, 3})
    ->Args({11, 11})
    ->Args({30, 30})
    ->Args({200, 200})
    ->Args({3, 30})
    ->Args({30, 200});

void BM_NegativeBinomialDraw(benchmark::State &state) {
    const double mu = static_cast<double>(state.range(0));
    const double r = 5.0;
    const double p = r / (r + 1e-6 + mu);
    double sink = 0.0;
    for (auto _ : state) {
        const double g = tarn::Dev_Gamma(r);
        sink += tarn::Dev_Poisson(g / (p / (1.0 - p)));
    }
    benchmark::DoNotOptimize(sink);
    state.counters["draws/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NegativeBinomialDraw)->Arg(5)->Arg(50)->Arg(500);

void BM_BinomialThinning(benchmark::State &state) {
    const std::int32_t n = static_cast<std::int32_t>(state.range(0));
    std::int64_t sink = 0;
    for (auto _ : state) sink += tarn::Dev_Binomial(n, 0.35);
    benchmark::DoNotOptimize(sink);
    state.counters["draws/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BinomialThinning)->Arg(20)->Arg(200)->Arg(5000);

}  // namespace
