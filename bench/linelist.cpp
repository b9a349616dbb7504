// tarn prepare on a line list of 1,000,000 rows: two transmission groups drawn from the
// model (tests/common/linelist_sim.h; the small and realistic examples' true parameters, their
// incidence scaled up), prepared by transmission into the total and two strata.  The list is
// written once into /tmp; each iteration reads and prepares it into a new output folder.
// One core: the preparation is single-threaded.  The counter peak_rss_MiB is the process's
// largest resident set afterwards: it stays near that of the program itself, since the
// preparation holds one row at a time (the list itself is some 50 MB).
//   bench_linelist --benchmark_filter=Prepare
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "../tests/common/linelist_sim.h"
#include "prepare.h"

namespace {

namespace fs = std::filesystem;

struct List {
    fs::path dir, file;
    long long rows = 0;
    List() {
        dir = fs::temp_directory_path() / ("tarn_linelist_bench_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        file = dir / "cases.csv";
        std::FILE *f = std::fopen(file.c_str(), "wb");
        std::fputs(tarn::test::Simulator::Header(), f);
        tarn::test::SimOptions o;
        o.seed = 1;
        tarn::test::Simulator sim(o);
        const std::string data = TARN_TESTDATA_DIR;
        const std::pair<const char *, const char *> groups[] = {{"MSM", "/small/scenario.json"},
                                                                {"HET", "/realistic/scenario.json"}};
        for (const auto &[label, scenario] : groups) {
            tarn::test::SimGroup g;
            g.transmission = label;
            g.scenario = tarn::test::Sim_LoadScenario(data + scenario);
            g.scale = 40;
            sim.Run(g, [&](const tarn::test::SimCase &c) {
                tarn::test::Simulator::WriteRow(f, c);
                ++rows;
            });
        }
        std::fclose(f);
    }
    ~List() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

void BM_PrepareMillionRows(benchmark::State &state) {
    static List list;
    int i = 0;
    for (auto _ : state) {
        tarn_linelist::PrepareRequest req;
        req.linelist = list.file.string();
        req.out_dir = list.dir / ("out" + std::to_string(i++));
        req.by = "transmission";
        req.quiet = true;
        tarn_linelist::PrepareResult r;
        if (tarn_linelist::Prepare_Run(req, r) != 0) state.SkipWithError(r.failure.c_str());
        state.PauseTiming();
        std::error_code ec;
        fs::remove_all(req.out_dir, ec);
        state.ResumeTiming();
    }
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    state.counters["rows"] = static_cast<double>(list.rows);
    state.counters["peak_rss_MiB"] = u.ru_maxrss / 1024.0;
    state.SetItemsProcessed(state.iterations() * list.rows);
}
BENCHMARK(BM_PrepareMillionRows)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
