// Bootstrap samples, the checks before a run, the main-fit import, the start run and what a
// series leaves behind.
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../common/csv_table.h"
#include "../common/log_capture.h"
#include "boot_fixture.h"
#include "config/main_fit_import.h"
#include "output/params.h"
#include "../common/fit_context.h"
#include "uncertainty/bootstrap.h"
#include "uncertainty/deviates.h"
#include "base/rand_seeded.h"
#include "uncertainty/resume_file.h"
#include "uncertainty/streams.h"

namespace tarn {
namespace {

using test::BootFixture;

class BootSampleTest : public BootFixture {
protected:
    void SetUp() override {
        BootFixture::SetUp();
        // Observed data with a different share of CD4 counts in each year: none, all, and
        // shares in between.
        ObsData &o = Obs();
        const double shares[] = {0.0, 1.0, 0.5, 0.25, 0.9, 0.6, 0.0, 1.0, 0.3, 0.7, 0.95, 0.05};
        for (int k = 1; k <= Years(); ++k) {
            o.p_cd4[k] = shares[k - 1];
            o.inf[k] = 10 + k;
            o.cum_inf[k] = 100 + k;
            o.emig[k] = 1 + k;
            o.cum_emig[k] = 20 + k;
            o.dead[k] = 3 + k;
            o.cum_dead[k] = 30 + k;
            o.dead_und[k] = 9;   // not copied: a sample has none
            o.hiv[k] = 99;       // drawn, not copied
        }
        // Means of every size, a zero among them.
        ModelResults &r = Results();
        for (int k = 1; k <= Years(); ++k) {
            r.N_AIDS_M[k] = k == 3 ? 0.0 : 2.5 * k;
            for (int j = 1; j <= 5; ++j) r.N_CD4_Obs_M_NoW[k][j] = (k == 4 && j == 2) ? 0.0 : 4.0 * k + 30.0 * j;
        }
        Params().r_AIDS.value = 7.0;
        Params().r_Pos.value = 40.0;
    }

    // The same sample, drawn again by hand in the documented order from the same states.
    ObsData Recompute(int fit_dist, std::int32_t seed, const GeneratorState &start) {
        Resume_RestoreGenerators(start);
        const ObsData &o = Obs();
        const ModelResults &r = Results();
        ObsData x{};
        for (int k = 1; k <= Years(); ++k) {
            x.p_cd4[k] = o.p_cd4[k];
            x.inf[k] = o.inf[k];
            x.cum_inf[k] = o.cum_inf[k];
            x.emig[k] = o.emig[k];
            x.cum_emig[k] = o.cum_emig[k];
            x.dead[k] = o.dead[k];
            x.cum_dead[k] = o.cum_dead[k];
            auto nb = [](double mu, double size) {
                const double p = size / (size + 1e-6 + mu);
                const double g = Dev_Gamma(size);
                return static_cast<double>(Dev_Poisson(g / (p / (1 - p))));
            };
            if (fit_dist == 1) {
                x.aids[k] = Rand_Poisson(r.N_AIDS_M[k], seed);
                for (int j = 1; j <= 5; ++j) x.cd4[k][j] = Rand_Poisson(r.N_CD4_Obs_M_NoW[k][j], seed);
            } else if (fit_dist == 2) {
                x.aids[k] = nb(r.N_AIDS_M[k], 7.0);
                for (int j = 1; j <= 5; ++j) x.cd4[k][j] = nb(r.N_CD4_Obs_M_NoW[k][j], 40.0);
            }
            for (int j = 1; j <= 5; ++j) x.hiv[k] += x.cd4[k][j];
            const double v = x.p_cd4[k];
            for (int j = 1; j <= 4; ++j) {
                if (v > 0 && v < 1) x.cd4[k][j] = Dev_Binomial(static_cast<int>(x.cd4[k][j]), v);
                if (v == 0) x.cd4[k][j] = 0;
            }
            // The proportions of the sample itself.
            const double h = x.hiv[k], a = x.cd4[k][5];
            x.p_cd4[k] = 0;
            x.p_hivaids[k] = 1;
            if (h - a > 0) {
                x.p_cd4[k] = (x.cd4[k][1] + x.cd4[k][2] + x.cd4[k][3] + x.cd4[k][4]) / (h - a);
                x.p_hivaids[k] = a / h;
            }
        }
        return x;
    }

    void ExpectSame(const ObsData &a, const ObsData &b, const char *what) {
        for (int k = 0; k < kYearSlots; ++k) {
            EXPECT_EQ(a.aids[k], b.aids[k]) << what << " year " << k;
            EXPECT_EQ(a.hiv[k], b.hiv[k]) << what << " year " << k;
            for (int j = 0; j < kStageCols; ++j) EXPECT_EQ(a.cd4[k][j], b.cd4[k][j]) << what << k << j;
            EXPECT_EQ(a.p_cd4[k], b.p_cd4[k]) << what << " year " << k;
            EXPECT_EQ(a.p_hivaids[k], b.p_hivaids[k]) << what << " year " << k;
            EXPECT_EQ(a.cum_dead[k], b.cum_dead[k]) << what;
            EXPECT_EQ(a.cum_emig[k], b.cum_emig[k]) << what;
            EXPECT_EQ(a.inf[k], b.inf[k]) << what;
            EXPECT_EQ(a.dead_und[k], 0.0) << what;
            EXPECT_EQ(a.year[k], 0.0) << what;
        }
    }
};

TEST_F(BootSampleTest, DrawOrderOfBothDistributionsFromAFixedState) {
    for (int fit_dist : {1, 2, 3}) {
        Settings().fit_dist = fit_dist;
        std::int32_t seed = -4711;
        R4_UNI_01();   // the stream package started, wherever it stands
        const GeneratorState start = Resume_CaptureGenerators(seed);
        ObsData sample{};
        Boot_DrawSample(tarn::test::HostFit(), Obs(), Results(), seed, sample);
        const ObsData expected = Recompute(fit_dist, -4711, start);
        ExpectSame(sample, expected, fit_dist == 1 ? "Poisson" : "negative binomial");
        if (fit_dist == 3) {
            // Another distribution draws nothing: no counts at all.
            for (int k = 1; k <= Years(); ++k) EXPECT_EQ(sample.hiv[k] + sample.aids[k], 0.0);
        }
    }
}

TEST_F(BootSampleTest, ThinningByTheShareOfCd4Counts) {
    Settings().fit_dist = 1;
    std::int32_t seed = -99;
    ObsData sample{};
    Boot_DrawSample(tarn::test::HostFit(), Obs(), Results(), seed, sample);
    struct Case {
        int year_row;
        const char *what;
    };
    for (const Case c : {Case{1, "p_cd4 0"}, Case{7, "p_cd4 0"}}) {
        for (int j = 1; j <= 4; ++j) EXPECT_EQ(sample.cd4[c.year_row][j], 0.0) << c.what;
        EXPECT_GT(sample.hiv[c.year_row], 0.0) << c.what;   // keeps every diagnosis
        EXPECT_GT(sample.cd4[c.year_row][5], 0.0) << c.what;
    }
    for (int row : {2, 8}) {   // p_cd4 1: no thinning, the CD4 columns add up with AIDS
        double sum = 0;
        for (int j = 1; j <= 5; ++j) sum += sample.cd4[row][j];
        EXPECT_EQ(sum, sample.hiv[row]);
        EXPECT_EQ(sample.p_cd4[row], 1.0);
    }
    EXPECT_EQ(sample.aids[3], 0.0);     // mean 0
    EXPECT_EQ(sample.cd4[4][2], 0.0);   // mean 0 (p_cd4 0.25 thins nothing of nothing)
}

// Many samples of the year rows with the largest means, for their moments.
struct YearMoments {
    double mean_total = 0, var_total = 0, mean_aids = 0;
    double corr_aids_rest = 0;   // correlation of the AIDS-at-diagnosis column with the rest
};

YearMoments DrawMoments(int row, int draws) {
    std::int32_t seed = -17;
    std::vector<double> total, at_aids, aids;
    for (int i = 0; i < draws; ++i) {
        ObsData sample{};
        Boot_DrawSample(tarn::test::HostFit(), Obs(), Results(), seed, sample);
        total.push_back(sample.hiv[row]);
        at_aids.push_back(sample.cd4[row][5]);
        aids.push_back(sample.aids[row]);
    }
    auto mean = [](const std::vector<double> &v) {
        double m = 0;
        for (double x : v) m += x;
        return m / static_cast<double>(v.size());
    };
    YearMoments m;
    m.mean_total = mean(total);
    m.mean_aids = mean(aids);
    const double ma = mean(at_aids);
    double sxy = 0, sxx = 0, syy = 0;
    for (int i = 0; i < draws; ++i) {
        const double x = at_aids[i] - ma, y = (total[i] - at_aids[i]) - (m.mean_total - ma);
        sxy += x * y;
        sxx += x * x;
        syy += y * y;
        m.var_total += (total[i] - m.mean_total) * (total[i] - m.mean_total);
    }
    m.var_total /= draws - 1;
    m.corr_aids_rest = sxy / std::sqrt(sxx * syy);
    return m;
}

// The samples have the main fit's expected totals (nothing added by draws from impossible
// means) and the spread each scheme claims for the yearly total: with one multiplier shared
// by the stages mu + mu^2 / r, with a multiplier per stage mu + sum of mu_j^2 / r; only the
// shared one makes the stages of a year move together.
TEST_F(BootSampleTest, EachSchemeDrawsTheFittedMeansWithTheSpreadItClaims) {
    Settings().fit_dist = 2;
    const int row = 12;   // means 78, 108, ... 198: total 690
    const ModelResults &r = Results();
    double mu = 0, mu_sq = 0;
    for (int j = 1; j <= 5; ++j) {
        mu += r.N_CD4_Obs_M_NoW[row][j];
        mu_sq += r.N_CD4_Obs_M_NoW[row][j] * r.N_CD4_Obs_M_NoW[row][j];
    }
    struct Case {
        int scheme;
        double r;
    } cases[] = {{2, 5.0}, {2, 40.0}, {2, 400.0}, {1, 5.0}, {1, 40.0}};
    const int draws = 4000;
    for (const Case &c : cases) {
        SCOPED_TRACE("scheme " + std::to_string(c.scheme) + ", r " + std::to_string(c.r));
        Params().bs_scheme_used = c.scheme;
        Params().r_draw = c.r;
        const YearMoments m = DrawMoments(row, draws);
        const double claimed = c.scheme == 2 ? mu + mu * mu / c.r : mu + mu_sq / c.r;
        EXPECT_NEAR(m.mean_total, mu, 4.0 * std::sqrt(claimed / draws));
        EXPECT_NEAR(m.mean_aids, r.N_AIDS_M[row], 4.0 * std::sqrt(r.N_AIDS_M[row] * (1 + r.N_AIDS_M[row] / 7.0) / draws));
        EXPECT_NEAR(m.var_total / claimed, 1.0, 0.12);
        if (c.scheme == 2 && c.r <= 40.0) { EXPECT_GT(m.corr_aids_rest, 0.3); }
        if (c.scheme == 1) { EXPECT_NEAR(m.corr_aids_rest, 0.0, 0.1); }
    }
}

struct FractionCase {
    double lower, upper;
    bool runs;
    const char *message;   // start of the warning, or "" for none
};

TEST_F(BootFixture, PercentileFractionsAreCheckedBeforeTheRun) {
    const FractionCase cases[] = {
        {0.025, 0.975, true, ""},
        {0.0, 0.0, true, "### WARNING ###: the confidence-interval percentiles are not set"},
        {2.5, 97.5, false, "### WARNING ###: the confidence-interval percentiles must be"},
        {-0.01, 0.9, false, "### WARNING ###: the confidence-interval percentiles must be"},
        {0.5, 1.0, false, "### WARNING ###: the confidence-interval percentiles must be"},
        {NAN, 0.9, false, "### WARNING ###: the confidence-interval percentiles must be"},
    };
    ModelSettings &s = Settings();
    s.do_bs = 1;
    s.do_incidence = 1;
    for (const FractionCase &c : cases) {
        s.ci_lower_perc = c.lower;
        s.ci_upper_perc = c.upper;
        test::LogCapture log;
        EXPECT_EQ(Boot_CheckSettings(tarn::test::HostFit()), c.runs) << c.lower << " " << c.upper;
        EXPECT_EQ(log.CountPrefix("### WARNING ###"), c.message[0] ? 1 : 0);
        if (c.message[0]) {
            EXPECT_EQ(log.CountPrefix(c.message), 1) << c.lower;
        }
    }
    // Without the bootstrap the fractions are not used.
    s.do_bs = 0;
    s.ci_lower_perc = 2.5;
    EXPECT_TRUE(Boot_CheckSettings(tarn::test::HostFit()));
}

// --- Main-fit import ----------------------------------------------------------------------

class ImportTest : public BootFixture {
protected:
    void WriteParams(const std::string &header, const std::string &line) {
        test::WriteWholeFile(Path("Param_BS.csv"), header + "\n" + line + "\n9,9,9\n");
    }
};

TEST_F(ImportTest, TwentyLeadingColumnsAreSkipped) {
    ModelParams &p = Params();
    const int K = Settings().n_splines, B = p.n_beta;
    std::string header, line;
    for (int c = 1; c <= 20; ++c) {
        header += (c > 1 ? "," : "") + std::string("c") + std::to_string(c);
        line += (c > 1 ? "," : "") + std::to_string(c);
    }
    for (int i = 1; i <= K; ++i) {
        header += ",theta_" + std::to_string(i);
        line += "," + std::to_string(100 + i) + ".5";
    }
    for (int j = 1; j <= B; ++j) {
        header += ",beta_" + std::to_string(j);
        line += ",0." + std::to_string(j);
    }
    WriteParams(header, line + ",77");
    Params_ImportMainFit(test::HostFit());
    for (int i = 1; i <= K; ++i) EXPECT_EQ(p.theta[i].value, 100 + i + 0.5);
    for (int j = 1; j <= B; ++j) EXPECT_DOUBLE_EQ(p.beta[j].value, std::stod("0." + std::to_string(j)));
    // The rate table follows the parameters: stage 2, interval 1 uses beta 2; interval 2 beta 5.
    EXPECT_DOUBLE_EQ(p.delta_m[2][1].value, 0.2);
    EXPECT_DOUBLE_EQ(p.delta_m[3][2].value, 0.5);
}

TEST_F(ImportTest, SevenCharactersDecideTheFirstWeight) {
    // "theta_10" begins with "theta_1": placed first it is taken as the start.
    ModelParams &p = Params();
    WriteParams("run,theta_10,theta_1,theta_2", "0,1.25,2.5,3.75,4,5,6,7,8,9,10,11,12,13,14,15");
    Params_ImportMainFit(test::HostFit());
    EXPECT_EQ(p.theta[1].value, 1.25);
    EXPECT_EQ(p.theta[2].value, 2.5);
}

TEST_F(ImportTest, NoWeightColumnNoBetaOrNoFileImportNothingOrOnlyWeights) {
    ModelParams &p = Params();
    const double before = p.theta[2].value;
    WriteParams("run,runtime,mu,alphaP", "0,1,2,3");
    Params_ImportMainFit(test::HostFit());
    EXPECT_EQ(p.theta[2].value, before);
    EXPECT_EQ(p.beta[1].value, 0.2);

    // No file: delta_m rebuilt from the current beta values.
    std::remove(Path("Param_BS.csv").c_str());
    p.beta[4].value = 0.33;
    Params_ImportMainFit(test::HostFit());
    EXPECT_EQ(p.delta_m[4][1].value, 0.33);

    // n_beta = 0: the weights only.
    p.n_beta = 0;
    WriteParams("run,theta_1,theta_2", "0,5,6,7,8");
    Params_ImportMainFit(test::HostFit());
    EXPECT_EQ(p.theta[2].value, 6.0);
    EXPECT_EQ(p.beta[1].value, 0.2);
}

// --- Files of a resumed series ------------------------------------------------------------

struct TruncateCase {
    const char *text;
    int first_run;
    const char *kept;
    long dropped;
};

TEST_F(BootFixture, ResumeDropsTheRowsOfRunsFromItsFirstRunOn) {
    const TruncateCase cases[] = {
        {"run,x\n1,a\n1,b\n2,c\n", 3, "run,x\n1,a\n1,b\n2,c\n", 0},
        {"run,x\n1,a\n2,b\n3,c\n3,d\n", 3, "run,x\n1,a\n2,b\n", 2},
        {"run,x\n1,a\n2,b\n3,c", 3, "run,x\n1,a\n2,b\n", 1},        // killed mid-line
        {"run,x\n1,a\n2,b\n2,c", 3, "run,x\n1,a\n2,b\n", 1},        // a line cut short
        {"run,x\n0,main\n1,a\n", 1, "run,x\n0,main\n", 1},          // line 0 stays
        {"run,x\n", 2, "run,x\n", 0},
    };
    for (const TruncateCase &c : cases) {
        test::WriteWholeFile(Path("Result_BS.csv"), c.text);
        EXPECT_EQ(Resume_TruncateRuns(tarn::test::HostFit(), "Result_BS.csv", c.first_run), c.dropped) << c.text;
        EXPECT_EQ(test::ReadWholeFile(Path("Result_BS.csv")), c.kept) << c.text;
    }
    EXPECT_EQ(Resume_TruncateRuns(tarn::test::HostFit(), "Param_BS.csv", 2), 0);   // a missing file stays missing
}

// --- Whole series on the small model, with a cheap objective --------------------------------

double Bowl(double *p, void *) {
    double s = 0;
    for (int j = 1; j <= Params().n_beta + Params().n_theta_free; ++j) s += (p[j] - 0.5) * (p[j] - 0.5);
    return s + 1.0;
}

class SeriesTest : public BootFixture {
protected:
    void SetUp() override {
        BootFixture::SetUp();
        test::HostFit().objective = Bowl;
        ModelSettings &s = Settings();
        s.do_bs = 1;
        s.fit_dist = 1;
        s.random_seed = 5;
        s.ci_lower_perc = 0.025;
        s.ci_upper_perc = 0.975;
    }
    void TearDown() override {
        test::HostFit().objective = nullptr;
        BootFixture::TearDown();
    }
};

struct StartCase {
    int start_run, n_bootstrap, verbose_before;
    int first_written, last_written;   // 0, 0: no run
};

TEST_F(SeriesTest, StartRunAndTheVerboseSettingItLeaves) {
    const StartCase cases[] = {
        {0, 2, 0, 1, 2},
        {1, 2, 3, 1, 2},
        {5, 3, 0, 0, 0},   // beyond n_bootstrap: no run, no file
    };
    for (const StartCase &c : cases) {
        for (const char *f : {"Result_BS.csv", "Param_BS.csv", "Result_CI.csv",
                              "Result_main_ConfIntervals.csv", "Resume_BS.txt"})
            std::remove(Path(f).c_str());
        ModelSettings &s = Settings();
        s.bs_start_run = c.start_run;
        s.n_bootstrap = c.n_bootstrap;
        s.verbose = c.verbose_before;
        Obs().hiv[3] = 123.0;
        Boot_Run(test::HostRun());
        EXPECT_EQ(Obs().hiv[3], 123.0) << "observed data put back";
        // verbose is 1 afterwards whatever it was, even when no run was made.
        EXPECT_EQ(s.verbose, 1);
        const test::CsvTable bs = test::ReadCsvTable(Path("Result_BS.csv"));
        if (c.first_written == 0) {
            EXPECT_TRUE(bs.rows.empty());
            continue;
        }
        ASSERT_EQ(bs.rows.size(), static_cast<std::size_t>(Years() * c.n_bootstrap));
        EXPECT_EQ(bs.rows.front()[0], std::to_string(c.first_written));
        EXPECT_EQ(bs.rows.back()[0], std::to_string(c.last_written));
        EXPECT_EQ(test::ReadCsvTable(Path("Result_CI.csv")).rows.front()[0],
                  std::to_string(c.last_written));
        EXPECT_EQ(test::ReadCsvTable(Path("Result_main_ConfIntervals.csv")).rows.size(),
                  static_cast<std::size_t>(Years() * c.n_bootstrap));
        // Without line 0 the parameter file holds the runs only.
        EXPECT_EQ(test::FileLines(Path("Param_BS.csv")).size(), static_cast<std::size_t>(c.n_bootstrap));
    }
}

// A set seed seeds every generator of the bootstrap: the samples of negative binomial series
// (every draw from the stream generator) repeat with the same seed in the same process and
// differ with another, under either scheme; the resume file keeps the scheme in force.  The
// samples are seen through the generators' states before and after each run's draws.
TEST_F(SeriesTest, NegativeBinomialSeriesRepeatWithTheSeedAndDifferWithAnother) {
    ModelSettings &s = Settings();
    s.fit_dist = 2;
    s.n_bootstrap = 2;
    Params().r_AIDS.value = 7.0;
    Params().r_Pos.value = 40.0;
    auto streams = [](const GeneratorState &g) {
        return std::to_string(g.stream_seed1) + " " + std::to_string(g.stream_seed2);
    };
    for (int scheme : {1, 2}) {
        SCOPED_TRACE("scheme " + std::to_string(scheme));
        Params().bs_scheme_used = scheme;
        Params().r_draw = scheme == 2 ? 30.0 : 0.0;
        std::vector<std::string> draws;
        for (int seed : {5, 6, 5}) {
            std::remove(Path("Resume_BS.txt").c_str());
            s.random_seed = seed;
            Boot_Run(test::HostRun());
            ResumeData d;
            ASSERT_TRUE(Resume_Read(tarn::test::HostFit(), d));
            ASSERT_EQ(d.runs.size(), 2u);
            EXPECT_EQ(d.main.bs_scheme, scheme);
            EXPECT_EQ(d.main.r_draw, scheme == 2 ? 30.0 : 0.0);
            draws.push_back(streams(d.start) + " | " + streams(d.runs[0].after) + " | " +
                            streams(d.runs[1].after));
        }
        EXPECT_EQ(draws[0], draws[2]) << "the same seed repeats";
        EXPECT_NE(draws[0], draws[1]) << "another seed draws other samples";
    }
}

// A main fit with negative expected diagnoses (a negative rate of the standard procedure):
// the series warns, naming the stage and the years, that its limits are not valid.
TEST_F(SeriesTest, NegativeMeansAreReportedBeforeTheRuns) {
    ModelSettings &s = Settings();
    s.n_bootstrap = 1;
    ModelResults &r = Results();
    r.N_CD4_Obs_M_NoW[3][2] = -5.0;
    r.N_CD4_Obs_M_NoW[4][2] = -0.5;
    r.N_CD4_Obs_M_NoW[6][2] = -1e-3;
    test::LogCapture log;
    Boot_Run(test::HostRun());
    EXPECT_EQ(log.Count("### WARNING ###: negative expected diagnoses of stage 2 in 1982-1983, "
                        "1985: the bootstrap draws 0 for them, so its samples hold more "
                        "diagnoses than the fit and its limits are not valid\n"),
              1);
    EXPECT_EQ(log.CountPrefix("### WARNING ###: negative expected diagnoses"), 1);
}

// --- A continued series -------------------------------------------------------------------

// The files a series leaves in its folder.
const char *const kSeriesFiles[] = {"Result_BS.csv", "Param_BS.csv", "Result_main_ConfIntervals.csv",
                                    "Result_CI.csv", "Resume_BS.txt"};

// Lines of a file with their line ends ("" for a missing file), and the file from them.
std::vector<std::string> RawLines(const std::string &path) {
    const std::string text = test::ReadWholeFile(path);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t j = text.find('\n', i);
        const std::size_t e = j == std::string::npos ? text.size() : j + 1;
        lines.push_back(text.substr(i, e - i));
        i = e;
    }
    return lines;
}
void WriteLines(const std::string &path, const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &l : lines) text += l;
    test::WriteWholeFile(path, text);
}
// Keeps the lines for which keep(line number from 1, line) holds.
template <class Keep>
void FilterLines(const std::string &path, Keep keep) {
    std::vector<std::string> kept;
    const std::vector<std::string> lines = RawLines(path);
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (keep(static_cast<int>(i + 1), lines[i])) kept.push_back(lines[i]);
    WriteLines(path, kept);
}
bool RowOfRun(const std::string &line, int run) { return line.rfind(std::to_string(run) + ",", 0) == 0; }

// What decides the next draws: a seed of 0 or below refills the shuffle table from it.
std::string StateText(const GeneratorState &g) {
    std::string t = std::to_string(g.seed);
    if (g.seed > 0) {
        for (int j = 0; j < 32; ++j) t += " " + std::to_string(g.table.table[j]);
        t += " " + std::to_string(g.table.last_output);
    }
    return t + " | " + std::to_string(g.stream_initialized) +
           " " + std::to_string(g.stream_seed1) + " " + std::to_string(g.stream_seed2);
}

// A series in the folder as the library leaves it: the main fit's line 0 of Param_BS.csv
// (written by the main fit), then its runs.  Every series starts from the same main fit,
// which each refit overwrites: it is kept here and put back before each part.
class ContinuedSeriesTest : public SeriesTest {
protected:
    void SetUp() override {
        SeriesTest::SetUp();
        // Expected counts of every size for the samples, and every diagnosis with a CD4 count.
        for (int k = 1; k <= Years(); ++k) {
            Results().N_AIDS_M[k] = 2.5 * k;
            for (int j = 1; j <= 5; ++j) Results().N_CD4_Obs_M_NoW[k][j] = 4.0 * k + 30.0 * j;
            Obs().p_cd4[k] = 1.0;
        }
        params_ = Params();
        results_ = std::make_unique<ModelResults>(Results());
    }
    void PutMainFitBack() {
        Params() = params_;
        Results() = *results_;
    }
    void Clean() {
        for (const char *f : kSeriesFiles) std::remove(Path(f).c_str());
    }
    // Runs first..last of a series (first 1: a new series with its main fit's line 0).
    void Runs(int first, int last) {
        ModelSettings &s = Settings();
        PutMainFitBack();
        if (first == 1) Output_WriteParams(test::HostFit(), 0, 2);
        s.bs_start_run = first == 1 ? 0 : first;
        s.n_bootstrap = last;
        Boot_Run(test::HostRun());
    }
    std::string Snapshot() {
        std::string all;
        for (const char *f : kSeriesFiles) all += std::string(f) + ":\n" + test::ReadWholeFile(Path(f));
        return all;
    }
    ModelParams params_{};
    std::unique_ptr<ModelResults> results_;
};

// Without the resume file a series continued at run 3 starts the generators as a fresh
// series does and makes the draws of runs 1 and 2 again without fitting: run 3 draws what
// it draws in the series made in one go (here exactly: the main fit is the same in memory),
// not the sample of run 1, for both distributions; the rebuilt resume file holds every
// run's generator states, so a later resume is exact.
TEST_F(ContinuedSeriesTest, WithoutTheResumeFileTheLaterRunsDrawOnAfterTheEarlierOnes) {
    for (int fit_dist : {1, 2}) {
        SCOPED_TRACE(fit_dist == 1 ? "Poisson" : "negative binomial");
        Settings().fit_dist = fit_dist;
        params_.r_AIDS.value = 7.0;
        params_.r_Pos.value = 40.0;
        Clean();
        Runs(1, 3);
        ResumeData whole;
        ASSERT_TRUE(Resume_Read(tarn::test::HostFit(), whole));
        const std::string whole_bs = test::ReadWholeFile(Path("Result_BS.csv"));

        Clean();
        Runs(1, 2);
        ASSERT_EQ(std::remove(Path("Resume_BS.txt").c_str()), 0);
        test::LogCapture log;
        Runs(3, 3);
        EXPECT_EQ(log.CountPrefix("### WARNING ###: Resume_BS.txt is missing: the run store is "
                                  "rebuilt from Result_BS.csv (six decimals) and the draws of "
                                  "runs 1 to 2 are made again from seed 5"), 1);
        EXPECT_EQ(log.CountPrefix("### WARNING ###: the bootstrap series cannot continue"), 0);

        // Run 3's sample is the one of the whole series, and not run 1's.
        EXPECT_TRUE(test::ReadWholeFile(Path("Result_BS.csv")) == whole_bs);
        const test::CsvTable bs = test::ReadCsvTable(Path("Result_BS.csv"));
        const int col = bs.Col("N_HIV_D");
        ASSERT_GE(col, 0);
        std::vector<std::string> run1, run3;
        for (const auto &row : bs.rows) {
            if (row[0] == "1") run1.push_back(row[col]);
            if (row[0] == "3") run3.push_back(row[col]);
        }
        ASSERT_EQ(run3.size(), static_cast<std::size_t>(Years()));
        EXPECT_NE(run1, run3) << "run 3 repeats the sample of run 1";
        EXPECT_NE(run3, std::vector<std::string>(run3.size(), "0.000000"));

        ResumeData d;
        ASSERT_TRUE(Resume_Read(tarn::test::HostFit(), d));
        ASSERT_EQ(d.runs.size(), 3u);
        EXPECT_EQ(StateText(d.start), StateText(whole.start));
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(d.runs[i].done && d.runs[i].run == i + 1);
            EXPECT_EQ(StateText(d.runs[i].before), StateText(whole.runs[i].before)) << "run " << i + 1;
            EXPECT_EQ(StateText(d.runs[i].after), StateText(whole.runs[i].after)) << "run " << i + 1;
        }
        const test::CsvTable ci = test::ReadCsvTable(Path("Result_main_ConfIntervals.csv"));
        ASSERT_EQ(ci.rows.size(), static_cast<std::size_t>(3 * Years()));
        EXPECT_EQ(ci.rows.back()[0], "3");
        EXPECT_EQ(test::ReadCsvTable(Path("Result_CI.csv")).rows.front()[0], "3");
    }
}

// A series continued at run 3 needs runs 1 and 2 in its folder: in the resume file (when
// there is one) and in every per-run file, each with its header and exactly those runs.
// Anything else refuses the series with a warning naming the file and what differs, and no
// run is made and no file touched.  Rows of an interrupted run 3 are the one repair: they
// are dropped, and said so.
TEST_F(ContinuedSeriesTest, ContinuedSeriesChecksItsFilesBeforeItTouchesThem) {
    const std::string bs = Path("Result_BS.csv"), par = Path("Param_BS.csv"),
                      ci = Path("Result_main_ConfIntervals.csv"), resume = Path("Resume_BS.txt");
    const int years = Years();
    struct Case {
        const char *name;
        std::function<void()> change;
        std::string problem;   // in the warning; empty: the series goes on
    } cases[] = {
        {"a fresh folder", [this] { Clean(); }, "Result_BS.csv is missing"},
        {"neither the resume file nor the results",
         [&] {
             std::remove(resume.c_str());
             std::remove(bs.c_str());
         },
         "Result_BS.csv is missing"},
        {"no interval file", [&] { std::remove(ci.c_str()); }, "Result_main_ConfIntervals.csv is missing"},
        {"results without their header", [&] { FilterLines(bs, [](int n, const std::string &) { return n > 1; }); },
         "Result_BS.csv has no header (line 1 is a row)"},
        {"an empty parameter file", [&] { test::WriteWholeFile(par, ""); }, "Param_BS.csv is empty"},
        {"parameter rows wider than the header",
         [&] {
             std::vector<std::string> l = RawLines(par);
             l[2].insert(l[2].size() - 1, ",0.5");
             WriteLines(par, l);
         },
         "Param_BS.csv line 3 (run 1) has "},
        {"the parameters of a main fit alone (a run without the bootstrap)",
         [&] { FilterLines(par, [](int n, const std::string &) { return n <= 2; }); },
         "Param_BS.csv holds no rows of runs 1-2"},
        {"parameters without the main fit's line 0",
         [&] { FilterLines(par, [](int n, const std::string &) { return n != 2; }); },
         "Param_BS.csv holds no line 0 (the main fit)"},
        {"a run missing from the intervals",
         [&] { FilterLines(ci, [](int, const std::string &l) { return !RowOfRun(l, 2); }); },
         "Result_main_ConfIntervals.csv holds no rows of run 2"},
        {"a year row missing", [&] { FilterLines(bs, [](int n, const std::string &) { return n != 3; }); },
         "Result_BS.csv run 1 has " + std::to_string(years - 1) + " rows, not " + std::to_string(years)},
        {"the last row cut short",
         [&] {
             std::vector<std::string> l = RawLines(ci);
             l.back().resize(10);
             WriteLines(ci, l);
         },
         "Result_main_ConfIntervals.csv line " + std::to_string(2 * years + 1) + " (run 2) is cut short"},
        {"a row of run 1 after run 3's",
         [&] {
             std::vector<std::string> l = RawLines(bs);
             l.push_back("3" + l[1].substr(1));
             l.push_back(l[1]);
             WriteLines(bs, l);
         },
         "Result_BS.csv line " + std::to_string(2 * years + 3) + " holds run 1 after rows of run 3 or later"},
        {"a resume file one run short",
         [&] { FilterLines(resume, [](int, const std::string &l) { return l.rfind("done 2 ", 0) != 0; }); },
         "Resume_BS.txt records runs 1 to 1 as finished, not runs 1 to 2"},
        {"a resume file of another configuration",
         [&] {
             std::vector<std::string> l = RawLines(resume);
             for (std::string &x : l)
                 if (x.rfind("setting 1 ", 0) == 0) x[8] = '2';
             WriteLines(resume, l);
         },
         "Resume_BS.txt was written for another configuration (fit distribution 2 recorded, 1 now)"},
        {"a garbled resume file", [&] { test::WriteWholeFile(resume, "tarn\n"); },
         "Resume_BS.txt is not a resume file this version can read"},
        // The repair: an interrupted run 3 left rows in every file.
        {"rows of an interrupted run 3",
         [&] {
             for (const std::string &path : {bs, ci, par}) {
                 std::vector<std::string> l = RawLines(path);
                 l.push_back("3" + l.back().substr(1, 20));   // cut short, too
                 WriteLines(path, l);
             }
         },
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Clean();
        Runs(1, 2);
        c.change();
        const std::string before = Snapshot();
        test::LogCapture log;
        Runs(3, 4);
        if (c.problem.empty()) {
            EXPECT_EQ(log.CountPrefix("### WARNING ###"), 0);
            for (const char *f : {"Result_BS.csv", "Result_main_ConfIntervals.csv", "Param_BS.csv"})
                EXPECT_EQ(log.CountPrefix(std::string(f) + ": 1 lines of runs from 3 on (an "
                                          "interrupted run) were removed"), 1) << f;
            EXPECT_EQ(test::ReadCsvTable(bs).rows.size(), static_cast<std::size_t>(4 * years));
            EXPECT_EQ(test::FileLines(par).size(), 6u);   // header, line 0, runs 1 to 4
            continue;
        }
        EXPECT_EQ(log.CountPrefix("### WARNING ###: the bootstrap series cannot continue at "
                                  "run 3: " + c.problem), 1)
            << (test::Captured().empty() ? std::string("nothing logged") : test::Captured().back());
        EXPECT_EQ(log.Count("### WARNING ###: no bootstrap run is made; the files of the series "
                            "are left as they are\n"), 1);
        EXPECT_EQ(log.CountPrefix("   estimating parameters"), 0) << "a run was made";
        EXPECT_TRUE(Snapshot() == before) << "the files were changed";
    }
}

}  // namespace
}  // namespace tarn
