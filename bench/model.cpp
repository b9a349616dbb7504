// Cost of the incidence model on the realistic example at its true parameters: one yearly
// solution (the inner loop of every likelihood evaluation), one right-hand-side evaluation,
// the cohort solution and the quartile scan of the results writer; each with the default
// and with the fast solver.
#include <benchmark/benchmark.h>

#include "../tests/model/scenario.h"
#include "config/run_state.h"
#include "model/equations.h"
#include "model/fast_solve.h"
#include "model/ode.h"
#include "model/solve.h"
#include "../tests/common/fit_context.h"

namespace {

struct Counted {
    tarn::ModelContext ctx;
    long calls = 0;
};

void CountingDerivs(double t, const double *y, double *dydt, void *c) {
    Counted *k = static_cast<Counted *>(c);
    ++k->calls;
    tarn::Model_Derivs(t, y, dydt, &k->ctx);
}

// Trial steps the step control refused in a solution of `steps` accepted Cash-Karp steps
// and `rhs` right-hand-side evaluations: an accepted step costs 6 evaluations (the derivative
// at its start and five stages), each refused trial before it 5 more.  A refused trial is a
// retry inside the solution, not a solution of its own.
double RefusedTrials(long rhs, long steps) { return double(rhs - 6 * steps) / 5.0; }

// The yearly loop of the solution with a counting right-hand side: same steps, same count;
// steps receives the accepted steps.
long RhsPerSolution(long *steps = nullptr) {
    static Counted counted;
    tarn::Model_PrepareContext(counted.ctx, tarn::test::HostFit());
    counted.calls = 0;
    const int n = counted.ctx.n;
    double y[tarn::kOdeMaxEquations + 1] = {};
    const tarn::ModelResults &r = tarn::Results();
    for (int yr = 1; yr <= tarn::Settings().n_years; ++yr) {
        int nok, nbad;
        tarn::odeint(y, 3 * n + 6, r.year[yr] + tarn::kSolveOffset, r.year[yr + 1] - tarn::kSolveOffset,
                     tarn::kSolveEps, tarn::kSolveFirstStep, nok, nbad, CountingDerivs, &counted);
        if (steps) *steps += nok + nbad;
    }
    return counted.calls;
}

model_test::ScenarioFixture &Scenario() {
    static model_test::ScenarioFixture *f = [] {
        auto *s = new model_test::ScenarioFixture;
        s->Load("realistic");
        return s;
    }();
    return *f;
}

void BM_ModelSolve(benchmark::State &state) {
    Scenario();
    long steps = 0;
    const long rhs = RhsPerSolution(&steps);
    for (auto _ : state) {
        tarn::Model_Solve(tarn::test::HostFit());
        benchmark::DoNotOptimize(tarn::Results().N_HIV_M[10]);
    }
    state.counters["rhs_per_solution"] = double(rhs);
    state.counters["refused_trials"] = RefusedTrials(rhs, steps);
    state.counters["ns_per_rhs_in_solve"] =
        benchmark::Counter(double(rhs) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ModelSolve)->Unit(benchmark::kMicrosecond);

void BM_ModelDerivs(benchmark::State &state) {
    Scenario();
    tarn::Model_Solve(tarn::test::HostFit());
    tarn::ModelContext ctx;
    tarn::Model_PrepareContext(ctx, tarn::test::HostFit());
    double y[tarn::kOdeMaxEquations + 1] = {}, dydt[tarn::kOdeMaxEquations + 1];
    const tarn::ModelResults &r = tarn::Results();
    const int n = ctx.n, slot = 21;  // state at the end of 2000
    y[1] = r.N_Und_PrimInf[slot];
    for (int k = 1; k <= n; ++k) {
        y[1 + k] = r.N_Und_CD4_M[slot][k];
        y[n + 1 + k] = r.n_diag_alive[slot][k];
        y[2 * n + 1 + k] = r.cum_diag_cd4[slot][k];
    }
    double t = 2001.3;
    for (auto _ : state) {
        benchmark::DoNotOptimize(t);
        tarn::Model_Derivs(t, y, dydt, &ctx);
        benchmark::DoNotOptimize(dydt[3 * n + 5]);
    }
}
BENCHMARK(BM_ModelDerivs)->Unit(benchmark::kNanosecond);

void BM_ModelSolveCohorts(benchmark::State &state) {
    Scenario();
    tarn::Model_Solve(tarn::test::HostFit());
    for (auto _ : state) {
        tarn::Model_SolveCohorts(tarn::test::HostFit());
        benchmark::DoNotOptimize(tarn::Results().D_Avg_Time[20]);
    }
}
BENCHMARK(BM_ModelSolveCohorts)->Unit(benchmark::kMillisecond);

void BM_ModelGetDiagQuartiles(benchmark::State &state) {
    Scenario();
    double p50, p25, p75;
    for (auto _ : state) {
        tarn::Model_GetDiagQuartiles(tarn::test::HostFit(), p50, p25, p75, 2000.0);
        benchmark::DoNotOptimize(p75);
    }
    state.counters["p75_years"] = p75;
}
BENCHMARK(BM_ModelGetDiagQuartiles)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The fast solver's right-hand-side evaluations per solution, counted by the solver itself;
// steps receives its accepted steps (fixed and adaptive).
long FastRhsPerSolution(long *steps = nullptr) {
    tarn::ModelContext ctx;
    tarn::Model_PrepareContext(ctx, tarn::test::HostFit());
    static tarn::FastModel m;
    tarn::Fast_Prepare(m, ctx);
    double y[tarn::kOdeMaxEquations + 1] = {};
    const tarn::ModelResults &r = tarn::Results();
    for (int yr = 1; yr <= tarn::Settings().n_years; ++yr)
        tarn::Fast_Integrate(m, y, r.year[yr] + tarn::kSolveOffset, r.year[yr + 1] - tarn::kSolveOffset);
    if (steps) *steps = m.stats.fixed_steps + m.stats.adaptive_steps;
    return m.stats.rhs;
}

// Model_Solve with the fast solver (tarnSetSolver(1)), same scenario as BM_ModelSolve.
void BM_ModelSolveFast(benchmark::State &state) {
    Scenario();
    tarn::Settings().solver = tarn::kSolverFast;
    long steps = 0;
    const long rhs = FastRhsPerSolution(&steps);
    for (auto _ : state) {
        tarn::Model_Solve(tarn::test::HostFit());
        benchmark::DoNotOptimize(tarn::Results().N_HIV_M[10]);
    }
    tarn::Settings().solver = tarn::kSolverDefault;
    state.counters["rhs_per_solution"] = double(rhs);
    state.counters["refused_trials"] = RefusedTrials(rhs, steps);
}
BENCHMARK(BM_ModelSolveFast)->Unit(benchmark::kMicrosecond);

// The cohort outputs of the results writer with the fast solver.
void BM_ModelGetDiagQuartilesFast(benchmark::State &state) {
    Scenario();
    tarn::Settings().solver = tarn::kSolverFast;
    double p50, p25, p75;
    for (auto _ : state) {
        tarn::Model_GetDiagQuartiles(tarn::test::HostFit(), p50, p25, p75, 2000.0);
        benchmark::DoNotOptimize(p75);
    }
    tarn::Settings().solver = tarn::kSolverDefault;
    state.counters["p75_years"] = p75;
}
BENCHMARK(BM_ModelGetDiagQuartilesFast)->Unit(benchmark::kMicrosecond);

void BM_ModelSolveCohortsFast(benchmark::State &state) {
    Scenario();
    tarn::Settings().solver = tarn::kSolverFast;
    tarn::Model_Solve(tarn::test::HostFit());
    for (auto _ : state) {
        tarn::Model_SolveCohorts(tarn::test::HostFit());
        benchmark::DoNotOptimize(tarn::Results().D_Avg_Time[20]);
    }
    tarn::Settings().solver = tarn::kSolverDefault;
}
BENCHMARK(BM_ModelSolveCohortsFast)->Unit(benchmark::kMillisecond);

}  // namespace
