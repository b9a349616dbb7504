// simulate_linelist: writes a line list drawn from the incidence model (tests/common/
// linelist_sim.h), for scripts and by hand.
//
//   simulate_linelist [--delay FIRST,LAST] [--keep-late] [--cd4-missing FIRST,LAST] OUT.csv SEED
//                     LABEL=SCENARIO.json[:SCALE] [...]
//
// --delay: reporting delays whose mean (years) moves from FIRST at the start of the period to
// LAST at the extraction; cases not notified by then are left out (SimOptions), unless
// --keep-late keeps them with their notification date after the extraction.
// --cd4-missing: CD4 counts missing at random given the age group (a column then), AIDS at
// diagnosis and sex, the base share missing moving from FIRST to LAST (SimOptions; 0,0: every
// count known, the same people and counts as any other shares of the same seed).
// Each LABEL=... is one transmission group drawn from its scenario's true parameters, its
// incidence multiplied by SCALE (default 1); the rows of all groups go into OUT.csv.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "linelist_sim.h"

int main(int argc, char **argv) {
    tarn::test::SimOptions o;
    while (argc > 2 && (std::string(argv[1]) == "--delay" || std::string(argv[1]) == "--cd4-missing" ||
                        std::string(argv[1]) == "--keep-late")) {
        if (std::string(argv[1]) == "--keep-late") {
            o.keep_late = true;
            ++argv;
            --argc;
            continue;
        }
        if (std::string(argv[1]) == "--delay") {
            if (std::sscanf(argv[2], "%lf,%lf", &o.delay_mean_first, &o.delay_mean_last) != 2 ||
                !(o.delay_mean_first >= 0) || !(o.delay_mean_last >= 0)) {
                std::fprintf(stderr, "simulate_linelist: --delay FIRST,LAST: two mean delays in years, 0 or more\n");
                return 2;
            }
        } else if (std::sscanf(argv[2], "%lf,%lf", &o.cd4_missing_first, &o.cd4_missing_last) != 2 ||
                   !(o.cd4_missing_first >= 0 && o.cd4_missing_first < 1) ||
                   !(o.cd4_missing_last >= 0 && o.cd4_missing_last < 1)) {
            std::fprintf(stderr, "simulate_linelist: --cd4-missing FIRST,LAST: two shares from 0 to below 1\n");
            return 2;
        }
        argv += 2;
        argc -= 2;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: simulate_linelist [--delay FIRST,LAST] [--keep-late] [--cd4-missing FIRST,LAST] "
                             "OUT.csv SEED LABEL=SCENARIO.json[:SCALE] ...\n");
        return 2;
    }
    try {
        o.seed = std::strtoull(argv[2], nullptr, 10);
        tarn::test::Simulator sim(o);
        std::FILE *f = std::fopen(argv[1], "wb");
        if (!f) {
            std::fprintf(stderr, "simulate_linelist: cannot write %s\n", argv[1]);
            return 1;
        }
        std::fputs(tarn::test::Simulator::Header(o.delay_mean_first > 0 || o.delay_mean_last > 0,
                                                 o.Cd4MissingAtRandom()), f);
        long long rows = 0;
        for (int i = 3; i < argc; ++i) {
            const std::string arg = argv[i];
            const std::size_t eq = arg.find('=');
            if (eq == std::string::npos) {
                std::fprintf(stderr, "simulate_linelist: %s: expected LABEL=SCENARIO.json[:SCALE]\n", argv[i]);
                return 2;
            }
            tarn::test::SimGroup g;
            g.transmission = arg.substr(0, eq);
            std::string path = arg.substr(eq + 1);
            if (const std::size_t colon = path.rfind(':'); colon != std::string::npos) {
                g.scale = std::strtod(path.c_str() + colon + 1, nullptr);
                path.resize(colon);
            }
            g.scenario = tarn::test::Sim_LoadScenario(path);
            sim.Run(g, [&](const tarn::test::SimCase &c) {
                tarn::test::Simulator::WriteRow(f, c);
                ++rows;
            });
        }
        if (std::fclose(f) != 0) return 1;
        std::fprintf(stderr, "simulate_linelist: %lld rows into %s\n", rows, argv[1]);
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "simulate_linelist: %s\n", e.what());
        return 1;
    }
}
