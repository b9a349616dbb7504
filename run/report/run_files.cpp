#include "run_files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>

#include "percentile.h"

namespace fs = std::filesystem;

namespace tarn_report {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Years are written with six decimals (1984.000000); they are matched as whole years.
long YearKey(double y) { return std::lround(y); }

std::vector<double> Align(const Table &t, const std::string &column, const std::vector<double> &years) {
    std::vector<double> out;
    int c = t.Column(column), yc = t.Column("year");
    if (c < 0 || yc < 0) return out;
    std::map<long, double> by_year;
    for (const std::vector<double> &r : t.rows) by_year[YearKey(r[yc])] = r[c];
    out.reserve(years.size());
    for (double y : years) {
        auto it = by_year.find(YearKey(y));
        out.push_back(it == by_year.end() ? kNaN : it->second);
    }
    return out;
}

bool Exists(const fs::path &p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Limits read from a file with one (lower, upper) pair of columns per quantity: the pair
// NAME + lo_suffix, NAME + hi_suffix.  Only the rows of `rows` are used (one per year).
void TakeBands(const Table &t, const std::vector<std::size_t> &rows, const std::string &lo_suffix,
               const std::string &hi_suffix, const std::string &note, const std::vector<double> &years,
               std::map<std::string, Band> &bands) {
    int yc = t.Column("year");
    std::map<long, std::size_t> row_of_year;
    for (std::size_t r : rows) row_of_year[YearKey(t.rows[r][yc])] = r;
    for (std::size_t c = 0; c < t.columns.size(); ++c) {
        const std::string &name = t.columns[c];
        if (name.size() <= lo_suffix.size() ||
            name.compare(name.size() - lo_suffix.size(), lo_suffix.size(), lo_suffix) != 0)
            continue;
        std::string quantity = name.substr(0, name.size() - lo_suffix.size());
        int hc = t.Column(quantity + hi_suffix);
        if (hc < 0 || bands.count(quantity)) continue;
        Band b;
        b.source = t.name;
        b.note = note;
        for (double y : years) {
            auto it = row_of_year.find(YearKey(y));
            b.lo.push_back(it == row_of_year.end() ? kNaN : t.rows[it->second][c]);
            b.hi.push_back(it == row_of_year.end() ? kNaN : t.rows[it->second][hc]);
        }
        bands[quantity] = std::move(b);
    }
}

// The empirical 2.5 % and 97.5 % limits over all bootstrap runs of every column of the
// bootstrap results, by the ranks the library uses for its own table of limits
// (floor(n * 0.025) + 1 and floor(n * 0.975) + 1 of n runs), for the quantities that have no
// limits yet: all of them when that table is missing, and those it lacks in a pooled result.
int BandsFromRuns(const Table &bs, const std::vector<double> &years, std::map<std::string, Band> &bands) {
    int rc = bs.Column("run"), yc = bs.Column("year");
    std::map<long, int> runs;
    for (const std::vector<double> &r : bs.rows) runs[std::lround(r[rc])] = 1;
    const int n = static_cast<int>(runs.size());
    if (n == 0) return 0;
    const int lo_rank = static_cast<int>(tarn_host::Percentile_Rank(static_cast<std::size_t>(n), 0.025));
    const int hi_rank = static_cast<int>(tarn_host::Percentile_Rank(static_cast<std::size_t>(n), 0.975));
    std::map<long, std::vector<std::size_t>> rows_of_year;
    for (std::size_t i = 0; i < bs.rows.size(); ++i) rows_of_year[YearKey(bs.rows[i][yc])].push_back(i);
    for (std::size_t c = 0; c < bs.columns.size(); ++c) {
        if (static_cast<int>(c) == rc || static_cast<int>(c) == yc || bands.count(bs.columns[c])) continue;
        Band b;
        b.source = bs.name;
        b.note = "95 % bootstrap interval";
        for (double y : years) {
            auto it = rows_of_year.find(YearKey(y));
            std::vector<double> v;
            if (it != rows_of_year.end())
                for (std::size_t i : it->second) v.push_back(bs.rows[i][c]);
            if (static_cast<int>(v.size()) < hi_rank) {
                b.lo.push_back(kNaN);
                b.hi.push_back(kNaN);
                continue;
            }
            std::sort(v.begin(), v.end());
            b.lo.push_back(v[lo_rank - 1]);
            b.hi.push_back(v[hi_rank - 1]);
        }
        bands[bs.columns[c]] = std::move(b);
    }
    return n;
}

// A pooled result's account of itself: Result_pool.csv and the folders it pooled.
void LoadPool(const fs::path &dir, RunFiles &out) {
    PoolFiles pool;
    std::string why;
    Table t;
    if (!Table_Read(dir / "Result_pool.csv", t, why)) out.problems.push_back(why + "; the variance by year is not shown.");
    else if (std::string m = Table_Missing(t, {"sets", "year"}); !m.empty())
        out.problems.push_back("Result_pool.csv: no column \"" + m + "\"; the variance by year is not shown.");
    else {
        const double sets = t.rows.front()[t.Column("sets")];
        if (sets >= 1 && sets <= 1e6) pool.sets = static_cast<int>(std::lround(sets));
        pool.variance = std::move(t);
    }
    std::ifstream in(dir / "pooled-folders.txt", std::ios::binary);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) pool.folders.push_back(line);
    if (pool.sets == 0) pool.sets = static_cast<int>(pool.folders.size());
    out.fit_name = "mean of the " + std::to_string(pool.sets) + " main fits";
    out.pool = std::move(pool);
}

}  // namespace

std::vector<double> RunFiles::Main(const std::string &column) const {
    return main ? main->Values(column) : std::vector<double>{};
}

std::vector<double> RunFiles::Truth(const std::string &column) const {
    return truth ? Align(*truth, column, years) : std::vector<double>{};
}

std::string RunFiles::RunsText() const {
    std::string s = std::to_string(bootstrap_runs) + " bootstrap runs";
    if (pool) s += " of " + std::to_string(pool->sets) + " data sets, pooled";
    return s;
}

const Band *RunFiles::BandOf(const std::string &quantity) const {
    auto it = bands.find(quantity);
    return it == bands.end() ? nullptr : &it->second;
}

bool RunFiles_Load(const fs::path &dir, const fs::path &truth, RunFiles &out, std::string &error) {
    out = RunFiles{};
    out.dir = dir;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        error = dir.string() + ": no such folder";
        return false;
    }
    std::string why;
    Table t;
    if (Exists(dir / "Result_pool.csv")) LoadPool(dir, out);

    // The main fit.  Without it there are no incidence charts; a file that is there but
    // cannot be read stops the report rather than drawing a part of it.
    if (Exists(dir / "Result_main.csv")) {
        if (!Table_Read(dir / "Result_main.csv", t, why)) {
            error = why;
            return false;
        }
        std::string missing = Table_Missing(t, {"year"});
        if (!missing.empty()) {
            error = "Result_main.csv: no column \"" + missing + "\"";
            return false;
        }
        out.main = std::move(t);
        out.years = out.main->Values("year");
    } else {
        out.notes.push_back("No Result_main.csv in this folder: the run did not fit the incidence "
                            "method, so only the London method can be shown.");
    }

    if (Exists(dir / "Param_BS.csv")) {
        if (!Table_Read(dir / "Param_BS.csv", t, why)) out.problems.push_back(why + "; the fit statistics are left out.");
        else out.params = std::move(t);
    } else if (out.main && !out.pool) {
        out.notes.push_back("No Param_BS.csv: the fit statistics are left out.");
    }

    RunLog log;
    if (Exists(dir / "tarn.log")) {
        if (!RunLog_Read(dir / "tarn.log", log, why)) out.problems.push_back(why);
        else out.log = std::move(log);
    } else if (!out.pool) {
        out.notes.push_back("No tarn.log: the settings, the warnings of the run and the fit "
                            "windows are not shown.");
    }
    // The data folder is the one the library read; a pooled result has that of its first
    // data set (the others are its siblings).
    RunLog first;
    if (out.log) out.adjust = AdjustFiles_Find(out.log->input_dir, out.problems);
    else if (out.pool && !out.pool->folders.empty() &&
             RunLog_Read(fs::path(out.pool->folders.front()) / "tarn.log", first, why))
        out.adjust = AdjustFiles_Find(first.input_dir, out.problems);

    // Bootstrap limits: the library's table of 2.5 % and 97.5 % limits first, then the
    // last block of the per-run limits (the configured percentiles) for the quantities
    // that table lacks; the bootstrap results themselves only when neither is there.
    if (out.main) {
        bool have_ci = false;
        if (Exists(dir / "Result_CI.csv")) {
            if (!Table_Read(dir / "Result_CI.csv", t, why)) {
                out.problems.push_back(why + "; its limits are not drawn.");
            } else if (std::string m = Table_Missing(t, {"run", "year"}); !m.empty()) {
                out.problems.push_back("Result_CI.csv: no column \"" + m + "\"; its limits are not drawn.");
            } else {
                std::vector<std::size_t> rows(t.rows.size());
                for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = i;
                TakeBands(t, rows, "_lcl", "_ucl", "95 % bootstrap interval", out.years, out.bands);
                out.bootstrap_runs = static_cast<int>(std::lround(t.rows.back()[t.Column("run")]));
                out.band_note = "95 % bootstrap interval";
                have_ci = true;
            }
        }
        const char *ci_file = "Result_main_ConfIntervals.csv";
        if (Exists(dir / ci_file)) {
            if (!Table_Read(dir / ci_file, t, why)) {
                out.problems.push_back(why + "; its limits are not drawn.");
            } else if (std::string m = Table_Missing(t, {"run", "year"}); !m.empty()) {
                out.problems.push_back(std::string(ci_file) + ": no column \"" + m + "\"; its limits are not drawn.");
            } else {
                // The file grows by one block of rows per run; the last block holds the
                // limits over all runs.
                int rc = t.Column("run");
                double last = t.rows.back()[rc];
                std::vector<std::size_t> rows;
                for (std::size_t i = 0; i < t.rows.size(); ++i)
                    if (t.rows[i][rc] == last) rows.push_back(i);
                // These limits are at the percentiles the run was given (in the log).
                std::string note = "bootstrap interval";
                if (out.log && std::isfinite(out.log->ci_lower) && std::isfinite(out.log->ci_upper)) {
                    char b[96];
                    if (out.log->ci_lower == 0.025 && out.log->ci_upper == 0.975)
                        std::snprintf(b, sizeof b, "95 %% bootstrap interval");
                    else
                        std::snprintf(b, sizeof b, "bootstrap interval (%g %% to %g %%)", 100 * out.log->ci_lower,
                                      100 * out.log->ci_upper);
                    note = b;
                }
                TakeBands(t, rows, "_LB", "_UB", note, out.years, out.bands);
                if (!have_ci) {
                    out.bootstrap_runs = static_cast<int>(std::lround(last));
                    out.band_note = note;
                    have_ci = true;
                }
            }
        }
        if (!have_ci && Exists(dir / "Result_BS.csv")) {
            if (!Table_Read(dir / "Result_BS.csv", t, why)) {
                out.problems.push_back(why + "; no bootstrap limits are drawn.");
            } else if (std::string m = Table_Missing(t, {"run", "year"}); !m.empty()) {
                out.problems.push_back("Result_BS.csv: no column \"" + m + "\"; no bootstrap limits are drawn.");
            } else {
                out.bootstrap_runs = BandsFromRuns(t, out.years, out.bands);
                out.band_note = "95 % bootstrap interval";
                have_ci = out.bootstrap_runs > 0;
                out.notes.push_back("No Result_CI.csv: the 95 % limits were computed from the " +
                                    std::to_string(out.bootstrap_runs) + " runs in Result_BS.csv.");
            }
        }
        // A pooled result's runs are all there, pooled: the quantities its table of limits
        // lacks (the share undiagnosed) get theirs from the runs, at the same ranks.
        if (have_ci && out.pool && Exists(dir / "Result_BS.csv")) {
            if (!Table_Read(dir / "Result_BS.csv", t, why)) out.problems.push_back(why);
            else if (Table_Missing(t, {"run", "year"}).empty()) BandsFromRuns(t, out.years, out.bands);
        }
        if (!have_ci)
            out.notes.push_back("This run has no bootstrap results (Result_CI.csv): the charts show "
                                "the main fit without uncertainty bands. Switch the bootstrap on "
                                "([bootstrap] enabled = true) to get them.");
    }

    const char *lm_files[2] = {"Result_LM_1.csv", "Result_LM_2.csv"};
    for (int i = 0; i < 2; ++i) {
        if (!Exists(dir / lm_files[i])) continue;
        if (!Table_Read(dir / lm_files[i], t, why)) {
            // A London file with its header only (no year in its window) is empty, not broken.
            if (why.find("header but no rows") != std::string::npos)
                out.notes.push_back(std::string(lm_files[i]) + " holds no year (the London method's year window is empty).");
            else
                out.problems.push_back(why + "; the London method chart leaves it out.");
        } else if (!t.Has("year")) {
            out.problems.push_back(std::string(lm_files[i]) + ": no column \"year\"; left out.");
        } else {
            out.lm[i] = std::move(t);
        }
    }

    if (!out.main && !out.lm[0] && !out.lm[1]) {
        error = (dir / "Result_main.csv").string() +
                ": not found, nor a London method file (Result_LM_1.csv, Result_LM_2.csv): "
                "this folder holds no results of a finished run";
        return false;
    }

    if (!truth.empty()) {
        if (!Table_Read(truth, t, why)) {
            error = why + " (the --truth file " + truth.string() + ")";
            return false;
        }
        if (!t.Has("year")) {
            error = truth.string() + ": no column \"year\" (the --truth file)";
            return false;
        }
        out.truth = std::move(t);
        out.truth_name = truth.filename().string();
    }
    return true;
}

}  // namespace tarn_report
