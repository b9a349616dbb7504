// Test support for the model tests: a loader (shared with the model benchmark) that puts an
// example scenario's settings and true parameters straight into the run records (no
// configuration code involved), with the scenario's truth table at hand.
#pragma once

#include <string>
#include <vector>

#include "../common/csv_table.h"
#include "../common/scenario_json.h"
#include "config/run_state.h"
#include "tarn.h"

namespace model_test {

using tarn::test::Json;

// Records of a fresh run state filled with one example scenario at its true parameters.
class ScenarioFixture {
public:
    Json scenario;
    tarn::test::CsvTable truth;  // row 0 = the first model year

    // Order matters: InitializeModelRun comes before the first write to the run records, and
    // p.n_stages and p.aids_diag_rate are read below without being set here, so they hold what the
    // run state already carries. Pair each call with Release.
    void Load(const std::string &name) {
        const std::string dir = std::string(TARN_TESTDATA_DIR) + "/" + name;
        const std::string text = tarn::test::ReadText(dir + "/scenario.json");
        scenario = tarn::test::JsonParser(text).Parse();
        truth = tarn::test::ReadCsvTable(dir + "/truth.csv");
        InitializeModelRun();

        const Json &st = scenario["settings"];
        const Json &pr = scenario["progression"];
        const Json &tr = scenario["truth"];
        tarn::ModelSettings &s = tarn::Settings();
        tarn::ModelParams &p = tarn::Params();
        tarn::ModelResults &r = tarn::Results();

        s.min_year = int(st["min_year"].num);
        s.max_year = int(st["max_year"].num);
        // Counts intervals, while n_eval_years counts their boundaries: 1980 to 2015 gives 35
        // years and 36 evaluation points.
        s.n_years = s.max_year - s.min_year;
        s.n_eval_years = s.n_years + 1;
        s.min_year_real = s.min_year;
        s.max_year_real = s.max_year;
        s.n_knots = int(st["n_knots"].num);
        s.spline_type = int(st["spline_type"].num);
        s.start_inc_zero = int(st["start_inc_zero"].num);
        s.max_inc_corr = int(st["max_inc_corr"].num);
        s.n_times = int(st["n_times"].num);
        // Fixed here, not read from the scenario. The spline count and the per-order knot table
        // derive from it, so it has to be set first; 14 internal knots give 18 splines.
        s.spline_order = 4;
        s.n_splines = s.n_knots + s.spline_order;
        s.fit_min_year = scenario["derived"]["fit_min_year"].num;
        const std::vector<double> knots = scenario["derived"]["knots"].nums();
        for (size_t m = 0; m < knots.size(); ++m) s.knots[m + 1] = knots[m];
        // n_knots internal knots cut the range into n_knots + 1 equal pieces; the cast keeps the
        // division from truncating.
        s.knots_distance = double(s.n_years) / (s.n_knots + 1);
        // Per-order knot tables: j copies of each end, the internal knots between.
        for (int j = 1; j <= s.spline_order + 1; ++j) {
            // Row j has n_knots + 2j entries. With j = 2 and 3 internal knots, slots 1-2 hold
            // min_year, 3-5 the internal knots and 6-7 max_year.
            for (int m = 1; m <= j; ++m) s.knots_by_order[j][m] = s.min_year;
            for (int e = 1; e <= s.n_knots; ++e)
                s.knots_by_order[j][j + e] = s.min_year + e * s.knots_distance;
            for (int m = j + s.n_knots + 1; m <= s.n_knots + 2 * j; ++m)
                s.knots_by_order[j][m] = s.max_year;
        }

        p.n_intervals = s.n_times;
        const std::vector<double> tc = st["tc"].nums();
        for (int j = 1; j <= int(tc.size()); ++j) p.tc[j].value = tc[j - 1];
        // Slots past the scenario's own list are set to the end of the model period, so no entry
        // up to kMaxTc is left unset.
        for (int j = int(tc.size()) + 1; j <= tarn::kMaxTc; ++j) p.tc[j].value = s.max_year;
        const std::vector<double> beta = tr["beta"].nums();
        for (size_t b = 0; b < beta.size(); ++b) p.beta[b + 1].value = beta[b];
        for (int j = 1; j <= p.n_intervals; ++j) {
            // Defaults for the first and last stage only; they must precede the loop below, which
            // overwrites them wherever delta_p names a parameter.
            p.delta_m[1][j].value = 0.0;
            p.delta_m[p.n_stages][j].value = p.aids_diag_rate.value;
        }
        for (int st_i = 1; st_i <= p.n_stages; ++st_i)
            for (int j = 1; j <= p.n_intervals; ++j) {
                const int b = int(st["delta_p"][st_i - 1][j - 1].num);
                // delta_p holds 1-based indices into beta: 3 picks beta[2], the value also stored
                // in p.beta[3]. Zero leaves the rate as it stands.
                if (b != 0) p.delta_m[st_i][j].value = beta[b - 1];
            }
        p.d4_fac.value = st["d4_fac"].num;
        p.alphaP.value = pr["alphaP"].num;
        p.mu.value = pr["mu"].num;
        const std::vector<double> q = pr["q"].nums(), f = pr["f"].nums();
        for (size_t k = 0; k < q.size(); ++k) p.q[k + 1].value = q[k];
        for (size_t k = 0; k < f.size(); ++k) p.f[k + 1].value = f[k];
        const std::vector<double> theta = tr["theta"].nums();
        for (size_t i = 0; i < theta.size(); ++i) p.theta[i + 1].value = theta[i];

        for (int y = 1; y < tarn::kYearSlots; ++y) {
            // Slot 1 is min_year, so slot n_years + 1 is max_year, which the solvers' loops read
            // as the end of the last year.
            r.year[y] = s.min_year + y - 1;
            for (int k = 1; k < tarn::kStageCols; ++k) r.stage_survival[y][k] = 1.0;
        }
        const std::vector<double> pcd4 = truth.Column("p_cd4");
        for (size_t y = 0; y < pcd4.size(); ++y) tarn::Obs().p_cd4[y + 1] = pcd4[y];
    }
    void Release() { FinalizeModelRun(); }
};

}  // namespace model_test
