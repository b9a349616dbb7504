// tarn select and tarn combine as a user runs them: the ranking of a small grid with models
// that cannot be fitted, the parameter count against the library's own degrees of freedom,
// the best model's configuration, and totals checked against sums computed here from the
// populations' own files.
#include <gtest/gtest.h>

#ifdef TARN_EXE
#include <algorithm>
#include <cmath>
#include <map>
#include <regex>

#include "../common/csv_table.h"
#include "tarn_process.h"

namespace {

using namespace tarn::test;

class Select : public Tarn {
protected:
    // A copy of the example with the fast solver and `extra` appended to its configuration.
    std::string Config(const std::string &name, const std::string &extra) {
        fs::path d = CopyExample(name);
        std::string cfg = ReadFile(d / "tarn.toml");
        cfg.replace(cfg.find("[fit]\n"), 6, "[fit]\nsolver = \"fast\"\n");
        std::ofstream(d / "tarn.toml") << cfg << "\n" << extra;
        return (d / "tarn.toml").string();
    }

    // The library's count of estimated parameters: fitted points less the residual degrees
    // of freedom behind X2_Total.
    static int LibraryParameters(const fs::path &model) {
        const CsvTable p = ReadCsvTable((model / "Param_BS.csv").string());
        double points = 0;
        for (const std::string &c : p.header)
            if (c.rfind("N_LL_", 0) == 0) points += p.Number(0, c);
        return static_cast<int>(std::lround(points - p.Number(0, "LL_Total") / p.Number(0, "X2_Total")));
    }
};

TEST_F(Select, RanksTheGridShowsTheModelsThatFailedAndWritesTheBest) {
    // Spline type 3 fits nothing on this example (the run fails): it must be listed, not ranked.
    const std::string cfg = Config("grid", "[select]\nknots = [3, 5]\nspline_types = [2, 3]\n"
                                           "distributions = [\"poisson\", \"negative_binomial\"]\n");
    Result r = Run({"select", cfg, "-o", "sel", "--best", "best.toml"});
    ASSERT_EQ(r.code, 0) << r.out;
    const CsvTable t = ReadCsvTable((dir_ / "sel" / "selection.csv").string());
    ASSERT_EQ(t.rows.size(), 8u) << r.out;
    int ranked = 0;
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
        const std::string model = t.rows[i][t.Col("model")], state = t.rows[i][t.Col("state")];
        SCOPED_TRACE(model);
        if (t.rows[i][t.Col("spline_type")] == "3") {
            EXPECT_EQ(state.rfind("failed", 0), 0u) << state;
            EXPECT_EQ(t.rows[i][t.Col("rank_bic")], "");
            continue;
        }
        ASSERT_EQ(state, "ranked");
        // Ranked rows come first, in the order of the criterion (BIC by default).
        EXPECT_EQ(t.rows[i][t.Col("rank_bic")], std::to_string(++ranked));
        const bool nb = t.rows[i][t.Col("distribution")] == "negative_binomial";
        EXPECT_EQ(t.Number(i, "n_params"), LibraryParameters(t.rows[i][t.Col("output_dir")]) + (nb ? 2 : 0));
        EXPECT_EQ(t.Number(i, "n_dispersions"), nb ? 2 : 0);
        const double k = t.Number(i, "n_params"), n = t.Number(i, "n_points"), ll = t.Number(i, "log_likelihood");
        EXPECT_NEAR(t.Number(i, "aic"), -2 * ll + 2 * k, 1e-5);
        EXPECT_NEAR(t.Number(i, "bic"), -2 * ll + std::log(n) * k, 1e-5);
    }
    EXPECT_EQ(ranked, 4);
    const std::string report = ReadFile(dir_ / "sel" / "select-report.html");
    EXPECT_NE(report.find("k5-s3-p1-nb"), std::string::npos);
    EXPECT_NE(report.find("<svg"), std::string::npos);

    // The best model's configuration is the given one with the best model's keys.
    const std::string best = ReadFile(dir_ / "best.toml");
    EXPECT_NE(best.find("knots = " + t.rows[0][t.Col("knots")] + "\n"), std::string::npos) << best;
    EXPECT_NE(best.find("spline_type = 2\n"), std::string::npos) << best;
    EXPECT_EQ(best.find("models"), std::string::npos) << "the output folder is the configuration's own";
    Result check = Run({"check", "best.toml"});
    EXPECT_EQ(check.code, 0) << check.out;
}

// The exact count where the set-up fixes weights: the first (first_weight_zero), the last
// (last_weight_fixed with spline type 2), and with neither.
TEST_F(Select, TheParameterCountIsTheLibrarysWithFixedWeights) {
    struct Case {
        const char *first_weight_zero, *last_weight_fixed;
    };
    int i = 0;
    for (const Case &c : {Case{"true", "false"}, Case{"true", "true"}, Case{"false", "false"}}) {
        SCOPED_TRACE(std::string("first_weight_zero ") + c.first_weight_zero + ", last_weight_fixed " +
                     c.last_weight_fixed);
        const std::string name = "fixed" + std::to_string(i++);
        const std::string cfg = Config(name, "[select]\nknots = [3, 4]\ndistributions = [\"poisson\"]\n");
        std::string text = ReadFile(cfg);
        text = std::regex_replace(text, std::regex("first_weight_zero = \\w+"),
                                  std::string("first_weight_zero = ") + c.first_weight_zero);
        text = std::regex_replace(text, std::regex("last_weight_fixed = \\w+"),
                                  std::string("last_weight_fixed = ") + c.last_weight_fixed);
        std::ofstream(cfg) << text;
        Result r = Run({"select", cfg, "-o", name + "-sel"});
        ASSERT_EQ(r.code, 0) << r.out;
        const CsvTable t = ReadCsvTable((dir_ / (name + "-sel") / "selection.csv").string());
        ASSERT_EQ(t.rows.size(), 2u);
        for (std::size_t row = 0; row < t.rows.size(); ++row) {
            ASSERT_EQ(t.rows[row][t.Col("state")], "ranked") << r.out;
            EXPECT_EQ(t.Number(row, "n_params"), LibraryParameters(t.rows[row][t.Col("output_dir")]));
        }
    }
}

class Combine : public Select {
protected:
    // A population: the example bootstrapped with `runs` runs from `seed`.
    fs::path Population(const std::string &name, int runs, int seed) {
        const std::string cfg = Config(name, "");
        std::string text = ReadFile(cfg);
        text.replace(text.find("[bootstrap]\nenabled = false"), 27,
                     "[bootstrap]\nenabled = true\nruns = " + std::to_string(runs) + "\nseed = " +
                         std::to_string(seed));
        text.replace(text.find("strategy = \"robust\""), 19, "strategy = \"gradient\"");
        std::ofstream(cfg) << text;
        Result r = Run({"run", cfg, "-o", name + "-out", "--no-report", "-q"});
        EXPECT_EQ(r.code, 0) << r.out;
        return dir_ / (name + "-out");
    }
};

TEST_F(Combine, TotalsAreTheSumsOfThePopulationsRunByRun) {
    const fs::path a = Population("a", 20, 11), b = Population("b", 20, 12);
    Result r = Run({"combine", a.string(), b.string(), "-o", "total"});
    ASSERT_EQ(r.code, 0) << r.out;

    const CsvTable ma = ReadCsvTable((a / "Result_main.csv").string()), mb = ReadCsvTable((b / "Result_main.csv").string());
    const CsvTable total = ReadCsvTable((dir_ / "total" / "Result_main.csv").string());
    ASSERT_EQ(total.rows.size(), ma.rows.size());
    for (std::size_t i = 0; i < total.rows.size(); ++i)
        for (const char *c : {"N_Inf_M", "N_Und", "Cum_Inf_M"})
            EXPECT_NEAR(total.Number(i, c), ma.Number(i, c) + mb.Number(i, c), 2e-6) << c << " row " << i;

    // The limits: run i of a plus run i of b, the values of ranks floor(0.025 n) + 1 and
    // floor(0.975 n) + 1 (1 and 20 of 20 runs: the smallest and the largest sum).
    const CsvTable ba = ReadCsvTable((a / "Result_BS.csv").string()), bb = ReadCsvTable((b / "Result_BS.csv").string());
    const CsvTable ci = ReadCsvTable((dir_ / "total" / "Result_CI.csv").string());
    const std::size_t years = ma.rows.size();
    ASSERT_EQ(ba.rows.size(), 20 * years);
    for (const char *q : {"N_Inf_M", "N_Und"}) {
        for (std::size_t y = 0; y < years; ++y) {
            std::vector<double> sums;
            for (std::size_t run = 0; run < 20; ++run)
                sums.push_back(ba.Number(run * years + y, q) + bb.Number(run * years + y, q));
            std::sort(sums.begin(), sums.end());
            EXPECT_NEAR(ci.Number(y, std::string(q) + "_lcl"), sums.front(), 2e-6) << q << " year " << y;
            EXPECT_NEAR(ci.Number(y, std::string(q) + "_ucl"), sums.back(), 2e-6) << q << " year " << y;
        }
    }
    // The shares of the last year add up to the whole.
    const CsvTable shares = ReadCsvTable((dir_ / "total" / "Combine_shares.csv").string());
    ASSERT_EQ(shares.rows.size(), 2u);
    EXPECT_NEAR(shares.Number(0, "N_Und_share_p") + shares.Number(1, "N_Und_share_p"), 100.0, 1e-5);
    // The totals are a run's folder: the report draws them.
    Result rep = Run({"report", "total"});
    EXPECT_EQ(rep.code, 0) << rep.out;
}

TEST_F(Combine, RefusesRunsThatDoNotAddUp) {
    const fs::path a = Population("a", 20, 11), fewer = Population("fewer", 10, 13);
    const fs::path same = dir_ / "same-seed";
    fs::copy(a, same, fs::copy_options::recursive);
    struct Case {
        fs::path other;
        const char *says;
    } cases[] = {{fewer, "fewer-out has 10"}, {same, "the same seed"}};
    for (const Case &c : cases) {
        Result r = Run({"combine", a.string(), c.other.string(), "-o", "total"});
        EXPECT_EQ(r.code, 6) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(dir_ / "total" / "Result_main.csv"));
    }
}

}  // namespace
#endif
