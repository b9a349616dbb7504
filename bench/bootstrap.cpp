// Bootstrap runs and the interval table "Result_CI.csv".
//   BootstrapRun/<example>[_fast]: one run (draw, refit, every file of the run) after the
//     example's main fit, with the default solver or the fast one;
//   CiReRead/<runs>: Boot_WriteCI at run n, which reads the whole "Result_BS.csv" back;
//   CiInMemory/<runs>: the same table kept in memory, after run n (read that run's rows,
//     rewrite the file).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "../tests/common/scenario_json.h"
#include "quiet_stdout.h"
#include "config/run_state.h"
#include "fit/likelihood.h"
#include "output/results.h"
#include "tarn.h"
#include "uncertainty/boot_ci.h"
#include "uncertainty/bootstrap.h"

namespace {

std::string TempDir() {
    char tmpl[] = "/tmp/tarn_boot_bench_XXXXXX";
    return mkdtemp(tmpl) ? tmpl : "/tmp";
}

void RemoveDir(const std::string &dir) {
    const std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
}

// The example's main fit through ProcessModelRun (a bootstrap of no runs), leaving the run
// state for the runs.
void MainFit(const char *example, const std::string &out, int solver, int strategy = 0) {
    tarn::test::ConfigureExample(example, out);
    tarnSetFitStrategy(strategy);
    tarnSetModelDoBS(1);
    tarnSetModelNoBootstrap(0);
    tarnSetRandomSeed(12345);
    tarnSetCILowerBoundPerc(0.025);
    tarnSetCIUpperBoundPerc(0.975);
    tarnSetSolver(solver);
    ProcessModelRun();
}

void BootstrapRun(benchmark::State &state, const char *example, int solver, int strategy = 0) {
    const std::string out = TempDir();
    QuietStdout quiet;
    MainFit(example, out, solver, strategy);
    const tarn::ObsData orig = tarn::Obs();
    const tarn::ModelResults *main_res = new tarn::ModelResults(tarn::Results());
    std::int32_t seed = -12345;
    tarn::BootCiTable ci;
    tarn::BootCi_Clear(ci, tarn::Settings().n_years);
    int run = 0;
    tarn::RunContext series = tarn::State_RunContext();
    tarn::FitContext &ctx = series.fit;
    for (auto _ : state) {
        ++run;
        tarn::ObsData *sample = new tarn::ObsData{};
        tarn::Boot_DrawSample(ctx, orig, *main_res, seed, *sample);
        const tarn::GeneratorState after = tarn::Resume_CaptureGenerators(seed);
        tarn::Boot_Refit(ctx, run, *sample);
        delete sample;
        tarn::Boot_WriteRun(series, run, ci, after);
    }
    // Model solutions per refit (the context's count; a solution with the sensitivities
    // counts once here and apart in with_sens).
    state.counters["solutions"] = run > 0 ? static_cast<double>(ctx.model_solutions) / run : 0.0;
    state.counters["with_sens"] = run > 0 ? static_cast<double>(ctx.sensitivity_solutions) / run : 0.0;
    tarn::Obs() = orig;
    delete main_res;
    FinalizeModelRun();
    RemoveDir(out);
}

// A "Result_BS.csv" of `runs` runs (36 years, 111 columns of six-decimal numbers) in the
// run state's output folder; returns the offset of each run's rows.
std::vector<long> WriteResults(int runs) {
    tarn::FitContext ctx = tarn::State_FitContext();
    tarn::Output_WriteResults(ctx, 1, 2);
    char path[300];
    std::snprintf(path, sizeof path, "%s/Result_BS.csv", tarn::Settings().output_results_path);
    std::FILE *in = std::fopen(path, "r");
    char header[4096] = "";
    if (in) {
        if (!std::fgets(header, sizeof header, in)) header[0] = '\0';
        std::fclose(in);
    }
    std::FILE *f = std::fopen(path, "w");
    std::fputs(header, f);
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(0.0, 5000.0);
    std::vector<long> offsets(runs + 1, 0);
    for (int i = 1; i <= runs; ++i) {
        offsets[i] = std::ftell(f);
        for (int k = 1; k <= tarn::Settings().n_years; ++k) {
            std::fprintf(f, "%d,%lf", i, 1979.0 + k);
            for (int c = 2; c < 111; ++c) std::fprintf(f, ",%lf", u(gen));
            std::fputs("\n", f);
        }
    }
    std::fclose(f);
    return offsets;
}

// The small example's state (years 1980..2015) without a fit: the table's cost depends on
// the run count and the years only.
void SmallState(const std::string &out) {
    tarn::test::ConfigureExample("small", out);
    tarnSetModelDoIncidenceMethod(0);
    ProcessModelRun();   // structure and years only
}

void CiReRead(benchmark::State &state) {
    const int runs = static_cast<int>(state.range(0));
    const std::string out = TempDir();
    QuietStdout quiet;
    SmallState(out);
    WriteResults(runs);
    const tarn::FitContext ctx = tarn::State_FitContext();
    for (auto _ : state) tarn::Boot_WriteCI(ctx, runs);
    FinalizeModelRun();
    RemoveDir(out);
}

void CiInMemory(benchmark::State &state) {
    const int runs = static_cast<int>(state.range(0));
    const std::string out = TempDir();
    QuietStdout quiet;
    SmallState(out);
    const std::vector<long> offsets = WriteResults(runs);
    const tarn::FitContext ctx = tarn::State_FitContext();
    tarn::BootCiTable before;
    tarn::BootCi_LoadFile(ctx, before, runs - 1);
    tarn::BootCiTable t = before;
    for (auto _ : state) {
        // Run n's rows are read and the file rewritten; the table then goes back to run n - 1.
        tarn::BootCi_AppendRun(ctx, t, runs, offsets[runs]);
        tarn::BootCi_Write(ctx, t);
        state.PauseTiming();
        t = before;
        state.ResumeTiming();
    }
    FinalizeModelRun();
    RemoveDir(out);
}

// Processor time of the calling thread in milliseconds: on a shared machine the wall clock
// counts the waits for a core as well.
double ThreadMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec * 1e-6;
}

// The writing of one bootstrap run on the calling thread (Boot_WriteRun: the run's rows of
// every per-run file, the run-store insertions, the rewritten "Result_CI.csv", the resume
// record) as the series grows, on the small example after its main fit with the fast solver.
// Each run's refit is stood in for by a solution at the main fit's parameters moved by a few
// percent.  Each iteration is one series of 1000 runs.  Counters: the medians of the writing's
// processor time (ms) over every iteration's runs 10..29, 90..109, 490..509 and 981..1000
// (median_ms_run_N), those at runs 100, 500 and 1000 as ratios to run 10 (ratio_N_to_10: 1.0
// is flat), and the medians of each hundred runs of the last series (a shared machine's stalls
// move a mean, hardly a median).  Argument 1: the cohort breakdowns are computed before the
// timing, as the workers of a threaded series compute them, so the calling thread's part is
// the writing alone.
void WritePerRun(benchmark::State &state) {
    const bool prepared = state.range(0) != 0;
    const std::string out = TempDir();
    QuietStdout quiet;
    MainFit("small", out, 1);
    tarn::RunContext series = tarn::State_RunContext();
    tarn::FitContext &ctx = series.fit;
    const tarn::ModelParams &mp = tarn::Params();
    const int m = mp.n_beta + mp.n_theta_free;
    std::vector<double> base(m + 1), p(m + 1);
    tarn::Fit_PackParams(mp, base.data());
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> u(-0.03, 0.03);
    constexpr int kRuns = 1000;
    // Run named, first and last run of its window.
    const int marks[][3] = {{10, 10, 29}, {100, 90, 109}, {500, 490, 509}, {1000, 981, 1000}};
    std::vector<double> ms(kRuns + 1, 0.0);
    std::vector<std::vector<double>> at_mark(std::size(marks));
    for (auto _ : state) {
        tarn::BootCiTable ci;
        tarn::BootCi_Clear(ci, tarn::Settings().n_years);
        for (int run = 1; run <= kRuns; ++run) {
            for (int j = 1; j <= m; ++j) p[j] = base[j] * (1.0 + u(gen));
            tarn::Fit_LLTotal(ctx, p.data());
            if (prepared) tarn::Output_PrepareResults(ctx);
            const double t0 = ThreadMs();
            tarn::Boot_WriteRun(series, run, ci, tarn::Resume_CaptureGenerators(-12345), prepared);
            ms[run] = ThreadMs() - t0;
        }
        for (std::size_t i = 0; i < std::size(marks); ++i)
            at_mark[i].insert(at_mark[i].end(), ms.begin() + marks[i][1], ms.begin() + marks[i][2] + 1);
    }
    auto median = [](std::vector<double> w) {
        std::nth_element(w.begin(), w.begin() + w.size() / 2, w.end());
        return w[w.size() / 2];
    };
    const double first = median(at_mark[0]);
    for (std::size_t i = 0; i < std::size(marks); ++i) {
        const int run = marks[i][0];
        const double med = median(at_mark[i]);
        state.counters["median_ms_run_" + std::to_string(run)] = med;
        if (i > 0) state.counters["ratio_" + std::to_string(run) + "_to_10"] = med / first;
    }
    for (int from : {10, 100, 200, 300, 400, 500, 600, 700, 800, 900}) {
        const int to = from == 10 ? 100 : from + 100;
        state.counters["median_ms_from_" + std::to_string(from)] =
            median(std::vector<double>(ms.begin() + from, ms.begin() + to));
    }
    FinalizeModelRun();
    RemoveDir(out);
}

}  // namespace

BENCHMARK(WritePerRun)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK_CAPTURE(BootstrapRun, small, "small", 0)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BootstrapRun, realistic, "realistic", 0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BootstrapRun, small_fast, "small", 1)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BootstrapRun, realistic_fast, "realistic", 1)->Unit(benchmark::kMillisecond)->Iterations(3);
// The refits of the gradient strategy (2), from its main fit, 20 runs each.
BENCHMARK_CAPTURE(BootstrapRun, realistic_gradient, "realistic", 0, 2)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(BootstrapRun, realistic_gradient_fast, "realistic", 1, 2)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(BootstrapRun, realistic_gradient_implicit, "realistic", 2, 2)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(BootstrapRun, rising_c_gradient_fast, "rising_c", 1, 2)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(BootstrapRun, declining_a_gradient_fast, "declining_a", 1, 2)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(BootstrapRun, declining_b_gradient_fast, "declining_b", 1, 2)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(CiReRead)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(CiInMemory)->Arg(200)->Arg(1000)->Unit(benchmark::kMillisecond);
