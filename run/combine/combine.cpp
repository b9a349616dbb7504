/*
 * Adds the finished runs of several populations into one set of totals. Combine_Run reads the
 * folders side by side into PopulationRun records, refuses those that do not fit together through
 * Combine_Check, and then calls Combine_Sum once for the main fits and once per bootstrap run. The
 * summed runs form Result_BS.csv, and their percentiles, year by year, form the limits in
 * Result_CI.csv. Combine_Sum matches cells by row and column position, so it may be called only
 * after the checks of Combine_ReadRun and Combine_Check have passed.
 */
#include "combine.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <system_error>
#include <thread>

#include "exit_codes.h"
#include "folder_files.h"
#include "percentile.h"
#include "say.h"

namespace fs = std::filesystem;

namespace tarn_host {

using tarn_report::Table;

namespace {

// The percentages of the yearly results and the counts they are made of.
struct Share {
    const char *column, *part, *whole;
};
// A percentage column that is not listed here stays NaN in a total, because Combine_Sum can
// rebuild it only from a part and a whole. An entry is skipped when one of its three columns is
// missing from the table.
constexpr Share kShares[] = {
    {"N_Und_Inf_p", "N_Und", "Cum_Inf_M"},   {"N_Und_Alive_p", "N_Und", "N_Alive"},
    {"N_Und_T_1_p", "N_Und_T_1", "N_Und"},   {"N_Und_T_2_p", "N_Und_T_2", "N_Und"},
    {"N_Und_T_3_p", "N_Und_T_3", "N_Und"},
};

// The quantities of Result_CI.csv, in the library's order.
const char *const kLimited[] = {
    "N_HIV_Obs_M", "N_CD4_1_Obs_M", "N_CD4_2_Obs_M", "N_CD4_3_Obs_M", "N_CD4_4_Obs_M",
    "N_HIVAIDS_Obs_M", "N_AIDS_M", "N_Diag_Dead_M", "N_Und_Dead_M", "N_Inf_M", "Cum_Inf_M",
    "delta1", "delta2", "delta3", "delta4", "t_diag", "D_Avg_Time", "N_Alive", "N_Alive_Diag_M",
    "N_Und", "N_Und_T_1", "N_Und_T_2", "N_Und_T_3", "N_Und_500", "N_Und_350"};

// The lower and upper fractions of Result_CI.csv, whatever the runs were configured with.
constexpr double kLower = 0.025, kUpper = 0.975;

// What each population contributes to the total: the main fit's counts in the last year.
const char *const kShareColumns[] = {"N_Inf_M", "N_Und", "N_Alive", "N_HIV_Obs_M"};

// "%lf": six decimals, fixed notation (to_chars rounds exactly as printf does, at a fraction
// of its time over the millions of cells of the runs' totals).
std::string Fixed(double v) {
    // The largest double has 309 digits before the point; with a sign, the point and six decimals
    // that makes 317 characters, so 400 are enough.
    char b[400];
    const auto [end, ec] = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed, 6);
    if (ec != std::errc()) {
        std::snprintf(b, sizeof b, "%lf", v);
        return b;
    }
    // to_chars writes no terminating zero, so the string has to stop at the end it returned.
    return std::string(b, end);
}

// A table as the library writes its results: a header, then "%lf" numbers (the keys run and
// year as whole numbers).
std::string TableText(const Table &t) {
    std::string out;
    for (std::size_t c = 0; c < t.columns.size(); ++c) out += (c ? "," : "") + t.columns[c];
    out += '\n';
    for (const auto &row : t.rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c) out += ',';
            if (t.columns[c] == "run" || t.columns[c] == "year") out += std::to_string(static_cast<int>(row[c]));
            else out += Fixed(row[c]);
        }
        out += '\n';
    }
    return out;
}

// A path that ends in a slash has an empty filename, so the parent's is taken: /data/msm/ gives
// msm.
std::string Name(const PopulationRun &p) {
    return p.dir.filename().empty() ? p.dir.parent_path().filename().string() : p.dir.filename().string();
}

}  // namespace

// The first rule that matches decides, and a name that matches none is taken as a count, so a new
// rate or time column must be added here or it would be summed. N_Und_T_1_p is a percentage by its
// ending, delta3 a rate by its beginning, N_Und_T_1 a count.
ColumnKind Combine_ColumnKind(const std::string &c) {
    if (c == "run" || c == "year") return ColumnKind::kKey;
    if (c.size() > 2 && c.compare(c.size() - 2, 2, "_p") == 0) return ColumnKind::kPercent;
    if (c.rfind("delta", 0) == 0 || c.rfind("t_diag", 0) == 0 || c == "D_Avg_Time" || c == "p_cd4")
        return ColumnKind::kNone;
    return ColumnKind::kCount;
}

// parts must not be empty, and each table needs the first one's columns and at least its rows.
// Counts are added up from zero out of parts, so the first table's values, copied in for the shape
// and the keys, are not added twice.
Table Combine_Sum(const std::vector<const Table *> &parts) {
    Table sum;
    sum.name = parts.front()->name;
    sum.columns = parts.front()->columns;
    sum.rows = parts.front()->rows;
    std::vector<ColumnKind> kind;
    for (const std::string &c : sum.columns) kind.push_back(Combine_ColumnKind(c));
    for (std::size_t i = 0; i < sum.rows.size(); ++i) {
        for (std::size_t c = 0; c < sum.columns.size(); ++c) {
            if (kind[c] == ColumnKind::kKey) continue;
            if (kind[c] != ColumnKind::kCount) {
                sum.rows[i][c] = NAN;
                continue;
            }
            // In the order of the populations, as named: a total repeats exactly.
            double v = 0;
            for (const Table *p : parts) v += p->rows[i][c];
            sum.rows[i][c] = v;
        }
        for (const Share &s : kShares) {
            const int c = sum.Column(s.column), a = sum.Column(s.part), b = sum.Column(s.whole);
            if (c < 0 || a < 0 || b < 0) continue;
            const double whole = sum.rows[i][b];
            // 30 of 100 in one population and 10 of 300 in another give 40 of 400, that is 10
            // percent, where the mean of the two percentages would be 16.7. A whole of zero or NaN
            // gives 0.
            sum.rows[i][c] = whole > 0 ? 100.0 * sum.rows[i][a] / whole : 0.0;
        }
    }
    return sum;
}

// values comes by copy because it is sorted here. The rank counts from 1, hence the - 1: by the
// rule in the header, 100 values and f = 0.025 give floor(2.5) + 1 = 3, so index 2.
double Combine_Percentile(std::vector<double> values, double f) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    return values[Percentile_Rank(values.size(), f) - 1];
}

// Comparing with the first population is enough, because equality carries over to the others.
// error holds the first mismatch found, and pops must not be empty.
bool Combine_Check(const std::vector<PopulationRun> &pops, std::string &error) {
    const PopulationRun &a = pops.front();
    for (std::size_t i = 1; i < pops.size(); ++i) {
        const PopulationRun &b = pops[i];
        if (b.main.columns != a.main.columns) {
            error = Name(b) + " and " + Name(a) + " have different columns in Result_main.csv (runs of "
                    "different versions of the program?)";
            return false;
        }
        if (b.main.Values("year") != a.main.Values("year")) {
            error = Name(b) + " and " + Name(a) + " cover different years: the totals add year by year, "
                    "so every population needs the same [period]";
            return false;
        }
        if (b.runs.size() != a.runs.size()) {
            error = Name(a) + " has " + std::to_string(a.runs.size()) + " bootstrap runs and " + Name(b) +
                    " has " + std::to_string(b.runs.size()) + ": the total adds run i of every population, "
                    "so all need the same [bootstrap] runs";
            return false;
        }
    }
    // The run counts are equal by now, so no runs in the first population means none anywhere, and
    // the seeds do not matter.
    if (a.runs.empty()) return true;
    std::map<std::string, std::string> seen;
    for (const PopulationRun &p : pops) {
        if (p.seed.empty()) {
            error = Name(p) + " has bootstrap runs but no Resume_BS.txt with their seed: without it the "
                    "runs cannot be shown to be independent of the other populations'";
            return false;
        }
        auto [it, fresh] = seen.emplace(p.seed, Name(p));
        if (!fresh) {
            error = it->second + " and " + Name(p) + " drew their bootstrap runs from the same seed (" + p.seed +
                    "): run i of each used the same random numbers, so their sums would not be "
                    "independent draws of the total; rerun one with another [bootstrap] seed";
            return false;
        }
    }
    return true;
}

int Combine_Run(const std::vector<std::string> &dirs, const std::string &out_dir) {
    if (dirs.size() < 2) {
        Say(2, "tarn combine: name at least two populations' output folders\n");
        return kExitConfig;
    }
    if (out_dir.empty()) {
        Say(2, "tarn combine: name the folder for the totals (-o OUT)\n");
        return kExitConfig;
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<PopulationRun> pops(dirs.size());
    std::error_code ec;
    const fs::path out = fs::absolute(out_dir, ec).lexically_normal();
    // The populations' files are read side by side: reading (millions of numbers for a
    // long series) is most of the work.
    std::vector<std::string> read_errors(dirs.size());
    // char and not bool: a vector<bool> packs its flags into shared bytes, and threads writing
    // neighbouring flags would race.
    std::vector<char> read_ok(dirs.size(), 0);
    {
        std::vector<std::thread> readers;
        for (std::size_t i = 0; i < dirs.size(); ++i) {
            // i is captured by value since the loop moves on while the thread runs. The rest is
            // shared by reference, but each reader writes only its own elements, and the vectors
            // already have their final size.
            auto read = [&, i] { read_ok[i] = Combine_ReadRun(dirs[i], pops[i], read_errors[i]); };
            try {
                readers.emplace_back(read);
            } catch (const std::system_error &) {
                read();   // no thread to be had: read it here
            }
        }
        for (std::thread &t : readers) t.join();
    }
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        if (!read_ok[i]) {
            Say(2, "tarn combine: %s\n", read_errors[i].c_str());
            return kExitData;
        }
        // The totals use the same file names as the runs, so writing there would replace that
        // population's own results. equivalent compares the real folders, so another spelling or a
        // symlink is noticed as well; an output folder that does not exist yet counts as
        // different.
        if (fs::equivalent(pops[i].dir, out, ec)) {
            Say(2, "tarn combine: the totals cannot go into %s, one of the populations' folders\n", out.c_str());
            return kExitConfig;
        }
        for (std::size_t j = 0; j < i; ++j)
            if (fs::equivalent(pops[i].dir, pops[j].dir, ec)) {
                Say(2, "tarn combine: %s is named twice\n", dirs[i].c_str());
                return kExitMerge;
            }
    }
    std::string why;
    if (!Combine_Check(pops, why)) {
        Say(2, "tarn combine: %s\n", why.c_str());
        return kExitMerge;
    }
    // Made only after the checks, so a refused merge does not leave an empty folder behind.
    fs::create_directories(out, ec);
    if (ec) {
        Say(2, "tarn combine: cannot create %s: %s\n", out.c_str(), ec.message().c_str());
        return kExitRun;
    }

    std::vector<const Table *> parts;
    for (const PopulationRun &p : pops) parts.push_back(&p.main);
    const Table main = Combine_Sum(parts);
    // The files reach the folder together or not at all, never through a symlink there.
    FileSet files(out);
    bool written = files.Add("Result_main.csv", TableText(main), why);
    const std::size_t n = pops.front().runs.size();
    if (n > 0) {
        Table bs;
        bs.columns = main.columns;
        std::vector<Table> totals;
        for (std::size_t r = 0; r < n; ++r) {
            std::vector<const Table *> run;
            for (const PopulationRun &p : pops) run.push_back(&p.runs[r]);
            totals.push_back(Combine_Sum(run));
            bs.rows.insert(bs.rows.end(), totals.back().rows.begin(), totals.back().rows.end());
        }
        Table ci;
        ci.columns = {"run", "year"};
        for (const char *q : kLimited) {
            ci.columns.push_back(std::string(q) + "_lcl");
            ci.columns.push_back(std::string(q) + "_ucl");
        }
        const int year = main.Column("year");
        for (std::size_t i = 0; i < main.rows.size(); ++i) {
            std::vector<double> row = {static_cast<double>(n), main.rows[i][year]};
            for (const char *q : kLimited) {
                const int c = main.Column(q);
                // Row i is the same year in every total because Combine_ReadRun held each run to
                // the main fit's years. Rates and times are NaN in the totals, so their limits
                // come out as NaN.
                std::vector<double> values;
                for (const Table &t : totals)
                    if (c >= 0) values.push_back(t.rows[i][c]);
                row.push_back(c < 0 ? NAN : Combine_Percentile(values, kLower));
                row.push_back(c < 0 ? NAN : Combine_Percentile(values, kUpper));
            }
            ci.rows.push_back(row);
        }
        written = written && files.Add("Result_BS.csv", TableText(bs), why) &&
                  files.Add("Result_CI.csv", TableText(ci), why);
    }

    // Each population's share of the total in the last year.
    std::string shares = "population,year";
    for (const char *c : kShareColumns) shares += std::string(",") + c + "," + c + "_share_p";
    shares += ",folder\n";
    // Combine_ReadRun refuses a main table without rows, so this does not wrap below zero.
    const std::size_t last = main.rows.size() - 1;
    for (const PopulationRun &p : pops) {
        shares += Name(p) + "," + std::to_string(static_cast<int>(p.main.rows[last][p.main.Column("year")]));
        for (const char *c : kShareColumns) {
            const int k = main.Column(c);
            const double v = k < 0 ? NAN : p.main.rows[last][k], total = k < 0 ? NAN : main.rows[last][k];
            shares += "," + Fixed(v) + "," + Fixed(total > 0 ? 100.0 * v / total : 0.0);
        }
        shares += "," + p.dir.string() + "\n";
    }
    written = written && files.Add("Combine_shares.csv", shares, why);
    if (!written || !files.Commit(why)) {
        Say(2, "tarn combine: %s\n", why.c_str());
        return kExitRun;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Say(1, "tarn combine: %zu populations, %zu bootstrap runs each, totals in %s (%.2f s)\n", pops.size(), n,
        out.c_str(), seconds);
    Say_Flush();
    return kExitOk;
}

}  // namespace tarn_host
