// The London method on the years of the small example (1980-2015, 36 year rows), against
// the random draws alone: one normal rate and two Poisson counts per band, year and draw.
// The full estimation should cost little more than its draws.
//   bench_london --benchmark_filter=London   (argument: bootstrap count N)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "config/run_state.h"
#include "london/london.h"
#include "tarn.h"
#include "base/rand_seeded.h"
#include "../tests/common/fit_context.h"

namespace {

constexpr int kMinYear = 1980;
constexpr int kYears = 36;

// Band counts of a mid-sized epidemic: a few to some dozens a year per band, the lowest
// bands smallest, with a slow trend over the years.  The second table holds the same data
// unless `differ` is set: then each of its counts is a few more than the first table's, so
// the two Poisson draws of one iteration alternate between two means.
double Count(int k, int b) { return static_cast<double>((3 + 7 * b + 2 * k) % 61 + 1); }
double CountAll(int k, int b, bool differ) { return Count(k, b) + (differ ? 1 + (k + b) % 5 : 0); }

struct Fixture {
    std::string dir;
    explicit Fixture(bool differ = false) {
        InitializeModelRun();
        char tmpl[] = "/tmp/tarn_lm_bench_XXXXXX";
        dir = mkdtemp(tmpl) ? tmpl : "/tmp";
        auto &s = tarn::Settings();
        std::snprintf(s.output_results_path, sizeof s.output_results_path, "%s", dir.c_str());
        s.min_year = kMinYear;
        s.n_years = kYears;
        s.fit_lm_min_year = kMinYear;
        s.fit_lm_max_year = kMinYear + kYears - 1;
        s.lm_type = 2;
        for (int k = 1; k <= 50; ++k) tarn::Results().year[k] = kMinYear + k - 1;
        for (int k = 1; k <= kYears; ++k) {
            for (int i = 0; i <= 9; ++i) {
                tarn::Obs().lm_cd4[k][i] = Count(k, i);
                tarn::Obs().lm_cd4_all[k][i] = CountAll(k, i, differ);
            }
        }
    }
    ~Fixture() {
        FinalizeModelRun();
        if (dir != "/tmp") std::filesystem::remove_all(dir);
    }
};

void LondonEstimate(benchmark::State &state, bool differ) {
    Fixture fx(differ);
    tarn::Settings().lm_n_bootstrap = static_cast<int>(state.range(0));
    // The per-year totals echoed on standard output would flood the benchmark's table.
    std::fflush(stdout);
    const int saved = dup(1);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, 1);
    for (auto _ : state) tarn::Lm_EstimateWithSeed(tarn::test::HostFit(), -12345);
    std::fflush(stdout);
    if (saved >= 0) dup2(saved, 1);
    if (null_fd >= 0) close(null_fd);
    if (saved >= 0) close(saved);
    state.counters["draws"] = benchmark::Counter(
        8.0 * kYears * static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_LondonEstimate(benchmark::State &state) { LondonEstimate(state, false); }
// Different counts in the two tables: every draw of the second table changes the mean.
void BM_LondonEstimateTablesDiffer(benchmark::State &state) { LondonEstimate(state, true); }

void BM_LondonDrawsOnly(benchmark::State &state) {
    const long n = state.range(0);
    double sink = 0;
    for (auto _ : state) {
        std::int32_t seed = -12345;
        for (int k = 1; k <= kYears; ++k) {
            for (int b = 1; b <= 8; ++b) {
                const double x = Count(k, b);
                for (long j = 1; j <= n; ++j) {
                    sink += tarn::Rand_Normal(seed);
                    sink += tarn::Rand_Poisson(x, seed);
                    sink += tarn::Rand_Poisson(x, seed);
                }
            }
        }
        benchmark::DoNotOptimize(sink);
    }
    state.counters["draws"] = benchmark::Counter(
        8.0 * kYears * static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_LondonEstimate)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LondonEstimateTablesDiffer)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LondonDrawsOnly)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace
