// A high-accuracy solution of the incidence model, to measure the solvers against: the
// default right-hand side (Model_Derivs, with the spline recursion and the rate lookup as
// they stand) integrated by the classical fourth-order Runge-Kutta method in many equal
// steps, over the same year intervals as the solvers (year start + 1e-6 to year end - 1e-6).
// With 512 steps a year the step times the fastest rate (about 12.5 a year) is 0.025, and the
// error of the method is far below the solvers' tolerances (the test checks this by halving
// the step).  Shared by the model tests and the model benchmark.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "config/run_state.h"
#include "model/equations.h"
#include "model/ode.h"
#include "model/solve.h"
#include "../common/fit_context.h"

namespace model_test {

struct YearStates {
    int n = 0;       // stages
    int n_eq = 0;    // 3n + 6
    int years = 0;   // slots 1..years hold the state at the end of each model year
    double y[tarn::kYearSlots][tarn::kOdeMaxEquations + 1] = {};
};

// Integrates the full model over the model years of the run records.  Reads the records through the host fit context (the spline weights with their fixed
// ends, as the solution sees them).
inline YearStates ReferenceSolve(int steps_per_year = 512) {
    YearStates out;
    tarn::ModelContext ctx;
    tarn::Model_PrepareContext(ctx, tarn::test::HostFit());
    out.n = ctx.n;
    out.n_eq = 3 * ctx.n + 6;
    out.years = tarn::Settings().n_years;
    const tarn::ModelResults &r = tarn::Results();
    double y[tarn::kOdeMaxEquations + 1] = {};
    double k1[tarn::kOdeMaxEquations + 1], k2[tarn::kOdeMaxEquations + 1];
    double k3[tarn::kOdeMaxEquations + 1], k4[tarn::kOdeMaxEquations + 1];
    double yt[tarn::kOdeMaxEquations + 1];
    const int m = out.n_eq;
    for (int yr = 1; yr <= out.years; ++yr) {
        const double a = r.year[yr] + tarn::kSolveOffset;
        const double b = r.year[yr + 1] - tarn::kSolveOffset;
        const double h = (b - a) / steps_per_year;
        for (int s = 0; s < steps_per_year; ++s) {
            const double t = a + s * h;
            tarn::Model_Derivs(t, y, k1, &ctx);
            for (int i = 1; i <= m; ++i) yt[i] = y[i] + 0.5 * h * k1[i];
            tarn::Model_Derivs(t + 0.5 * h, yt, k2, &ctx);
            for (int i = 1; i <= m; ++i) yt[i] = y[i] + 0.5 * h * k2[i];
            tarn::Model_Derivs(t + 0.5 * h, yt, k3, &ctx);
            for (int i = 1; i <= m; ++i) yt[i] = y[i] + h * k3[i];
            tarn::Model_Derivs(t + h, yt, k4, &ctx);
            for (int i = 1; i <= m; ++i) y[i] += h / 6.0 * (k1[i] + 2.0 * k2[i] + 2.0 * k3[i] + k4[i]);
        }
        for (int i = 1; i <= m; ++i) out.y[yr][i] = y[i];
    }
    return out;
}

// The state that Model_Solve left in the results record, slot by slot.
inline YearStates StatesOfResults() {
    YearStates out;
    const tarn::ModelResults &r = tarn::Results();
    out.n = tarn::Params().n_stages;
    out.n_eq = 3 * out.n + 6;
    out.years = tarn::Settings().n_years;
    const int n = out.n;
    for (int s = 1; s <= out.years; ++s) {
        double *y = out.y[s];
        y[1] = r.N_Und_PrimInf[s];
        for (int k = 1; k <= n; ++k) {
            y[1 + k] = r.N_Und_CD4_M[s][k];
            y[n + 1 + k] = r.n_diag_alive[s][k];
            y[2 * n + 1 + k] = r.cum_diag_cd4[s][k];
        }
        y[3 * n + 2] = r.cum_aids_m[s];
        y[3 * n + 3] = r.Cum_Diag_Dead_M[s];
        y[3 * n + 4] = r.Cum_Und_Dead_M[s];
        y[3 * n + 5] = r.Cum_Inf_M[s];
        y[3 * n + 6] = r.roughness[s];
    }
    return out;
}

// The yearly quantities a fit and the results file use: the counts of each year (new
// diagnoses by stage, AIDS diagnoses, infections, deaths) and the stocks at each year's end
// (undiagnosed and diagnosed by stage, primary infection).
struct Quantity {
    std::string name;
    int year_slot;
    double value;
};

inline std::vector<Quantity> YearlyQuantities(const YearStates &st) {
    std::vector<Quantity> q;
    const int n = st.n;
    auto diff = [&](int s, int i) { return st.y[s][i] - st.y[s - 1][i]; };
    for (int s = 1; s <= st.years; ++s) {
        for (int k = 1; k <= n; ++k) {
            q.push_back({"new diagnoses stage " + std::to_string(k), s, diff(s, 2 * n + 1 + k)});
            q.push_back({"undiagnosed stage " + std::to_string(k), s, st.y[s][1 + k]});
            q.push_back({"diagnosed stage " + std::to_string(k), s, st.y[s][n + 1 + k]});
        }
        q.push_back({"primary infection", s, st.y[s][1]});
        q.push_back({"AIDS diagnoses", s, diff(s, 3 * n + 2)});
        q.push_back({"deaths diagnosed", s, diff(s, 3 * n + 3)});
        q.push_back({"deaths undiagnosed", s, diff(s, 3 * n + 4)});
        q.push_back({"infections", s, diff(s, 3 * n + 5)});
        q.push_back({"roughness", s, st.y[s][3 * n + 6]});
    }
    return q;
}

// Largest difference between two solutions over all yearly quantities, relative to the
// reference value with one person as the floor of the scale (counts of a fraction of a
// person are compared absolutely).
struct Deviation {
    double rel = 0.0;
    std::string where;
};

inline Deviation LargestDeviation(const YearStates &got, const YearStates &ref) {
    const std::vector<Quantity> a = YearlyQuantities(got), b = YearlyQuantities(ref);
    Deviation d;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const double rel = std::fabs(a[i].value - b[i].value) / std::max(std::fabs(b[i].value), 1.0);
        if (!(rel <= d.rel)) {
            d.rel = rel;
            d.where = b[i].name + ", year slot " + std::to_string(b[i].year_slot) + ": " +
                      std::to_string(a[i].value) + " against " + std::to_string(b[i].value);
        }
    }
    return d;
}

}  // namespace model_test
