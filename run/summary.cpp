/*
 * Turns the results files of a run's output folder back into numbers and prints them as a short
 * text through Say. Csv_Read loads a file into a CsvTable, and Cell looks values up by column
 * name, so the order of the columns does not matter. Summary_Print joins these figures with the
 * RunOutcome, which tells what the files cannot: convergence, resumption, cancellation and
 * warnings. A results file that is absent or has no rows drops its part of the summary or changes
 * the wording, and does not stop the rest.
 */
#include "summary.h"
#include "say.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace tarn_host {

// The match is exact, case included, and the first of two equal names wins.
int CsvTable::Column(const std::string &name) const {
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i] == name) return static_cast<int>(i);
    return -1;
}

// True needs only a header line, so callers also test rows.empty() before they touch a row. When
// the file cannot be opened, out keeps its earlier content; from then on it is emptied first.
bool Csv_Read(const fs::path &file, CsvTable &out) {
    std::ifstream in(file);
    if (!in) return false;
    out = CsvTable{};
    std::string line;
    if (!std::getline(in, line)) return false;
    // Cuts at every comma and knows no quoting. An empty cell in the middle is kept, one after a
    // last comma is not: "a,,b" gives three cells, "a,b," gives two. Rows can therefore be shorter
    // than the header, which Cell allows for.
    auto split = [](const std::string &l) {
        std::vector<std::string> f;
        std::stringstream ss(l);
        std::string cell;
        while (std::getline(ss, cell, ',')) f.push_back(cell);
        return f;
    };
    out.columns = split(line);
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::vector<double> row;
        // strtod without an end pointer accepts anything: an empty cell or a word becomes 0, while
        // "nan" becomes a NaN that the isfinite tests of Summary_Print sort out.
        for (const std::string &cell : split(line)) row.push_back(std::strtod(cell.c_str(), nullptr));
        out.rows.push_back(std::move(row));
    }
    return true;
}

namespace {

// A missing column and a row too short for it both give NAN instead of an error, so one absent
// column costs only its own figure.
double Cell(const CsvTable &t, const std::vector<double> &row, const char *name) {
    int c = t.Column(name);
    return (c >= 0 && c < static_cast<int>(row.size())) ? row[c] : NAN;
}

// Looked up by the exact name, so "report-*.svg" is a plain key and no pattern: Summary_FileList
// forms that very name for the charts. The two spellings must stay the same.
const std::map<std::string, std::string> &FileNotes() {
    static const std::map<std::string, std::string> notes = {
        {"Result_main.csv", "yearly results of the main fit"},
        {"Param_BS.csv", "parameters and fit statistics (line 0: main fit)"},
        {"Result_BS.csv", "yearly results of every bootstrap run"},
        {"Result_CI.csv", "bootstrap confidence limits"},
        {"Result_main_ConfIntervals.csv", "main results with confidence intervals"},
        {"Resume_BS.txt", "what tarn run --resume needs to continue the series"},
        {"tarn-series.txt", "the configuration of this folder's run"},
        {"Result_LM_1.csv", "London method, AIDS data"},
        {"Result_LM_2.csv", "London method, symptom data"},
        {"tarn.log", "every message of the library"},
        {"tarn-console.txt", "what tarn run printed (tarn batch)"},
        {"tarn-shard.toml", "which series and runs this shard holds"},
        {"report.html", "the report: charts and tables of the run (open in a browser)"},
        {"report-*.svg", "the report's charts, one file each"},
    };
    return notes;
}

}  // namespace

// The map puts the lines in name order, whatever order the folder is read in. A folder that cannot
// be opened gives an empty text, since the iterator then starts at its end.
std::string Summary_FileList(const fs::path &out_dir) {
    std::ostringstream s;
    std::error_code ec;
    std::map<std::string, std::uintmax_t> files;
    for (const fs::directory_entry &e : fs::directory_iterator(out_dir, ec)) {
        if (!e.is_regular_file(ec)) continue;
        std::string name = e.path().filename().string();
        // The report's charts take one line together.
        if (name.rfind("report-", 0) == 0 && e.path().extension() == ".svg") name = "report-*.svg";
        // Adds instead of assigning because several charts share one name: two of 10240 bytes each
        // show as one line of 20.0 KB.
        files[name] += e.file_size(ec);
    }
    for (const auto &[name, size] : files) {
        char b[200];
        auto note = FileNotes().find(name);
        std::snprintf(b, sizeof b, "  %-30s %8.1f KB  %s\n", name.c_str(), size / 1024.0,
                      note == FileNotes().end() ? "" : note->second.c_str());
        s << b;
    }
    return s.str();
}

// Prints the total first, then the texts that were kept, which can be fewer than the total.
void Summary_Warnings(int to, const RunOutcome &o) {
    if (o.warnings == 0) return;
    Say(to, "  Library warnings:  %d (every one is in tarn.log)\n", o.warnings);
    for (const std::string &t : o.warning_texts) Say(to, "    %s\n", t.c_str());
    // With 12 warnings and 3 kept texts, the three are followed by "..."; with 3 and 3 the list
    // ends without it.
    if (o.warnings > static_cast<int>(o.warning_texts.size()))
        Say(to, "    ...\n");
}

// The result depends on Result_main.csv alone: it is false as well when that file holds a header
// but no rows. Everything else is printed either way.
bool Summary_Print(int to, const fs::path &out_dir, const RunOutcome &o, int years) {
    CsvTable main, params;
    bool have_main = Csv_Read(out_dir / "Result_main.csv", main) && !main.rows.empty();
    bool have_params = Csv_Read(out_dir / "Param_BS.csv", params) && !params.rows.empty();

    Say(to, "\nSummary\n");
    // The order of the cases matters: a reported convergence wins over what the files hold, and a
    // resumed series is told apart before the warning about a missing convergence, because its
    // main results come from the earlier fit.
    if (o.fit_converged) {
        Say(to, "  Main fit:          converged");
        // A negative knots_now leaves the line at "converged". With failed_fits 1 and knots_now 4
        // it goes on " after 1 failed attempt, with 4 internal knots".
        if (o.knots_now >= 0)
            Say(to, " after %d failed attempt%s, with %d internal knots", o.failed_fits,
                         o.failed_fits == 1 ? "" : "s", o.knots_now);
        Say(to, "\n");
    } else if (have_main && o.resumed) {
        Say(to, "  Main fit:          not refitted (the series was resumed); the figures "
                         "below are those of the earlier main fit in this folder\n");
    } else if (have_main) {
        Say(to, "  Main fit:          results written, but no convergence was reported "
                         "(see tarn.log)\n");
    } else {
        Say(to, "  Main fit:          no results%s\n",
                     o.cancelled ? " (cancelled)" : " (see tarn.log)");
    }

    if (have_params) {
        // The first row is the main fit; see the note on Param_BS.csv in FileNotes.
        const std::vector<double> &row0 = params.rows.front();
        double ll = Cell(params, row0, "LL_Total");
        double per_df = Cell(params, row0, "X2_Total");
        double pearson = Cell(params, row0, "X2_Pearson_n");
        // The degrees of freedom are not read but derived from the two figures: a deviance of 150
        // at 1.25 per degree gives 150 / 1.25 = 120. A zero or non-finite ratio cannot be divided
        // by and takes the next branch, which prints the deviance alone.
        if (std::isfinite(ll) && std::isfinite(per_df) && per_df != 0) {
            Say(to, "  Deviance:          %.2f on %.0f degrees of freedom, %.3f per degree "
                             "of freedom\n", ll, std::round(ll / per_df), per_df);
        } else if (std::isfinite(ll)) {
            Say(to, "  Deviance:          %.2f (no degrees of freedom left)\n", ll);
        }
        if (std::isfinite(pearson))
            Say(to, "  Pearson X2 per df: %.3f\n", pearson);
        if (per_df > 2 && std::isfinite(per_df))
            Say(to, "  Note: a deviance well above 1 per degree of freedom points to "
                             "overdispersion or a poor fit.\n");
    }
    Summary_Warnings(to, o);

    // The bootstrap's limits of the last block of Result_main_ConfIntervals.csv (all runs).
    CsvTable ci;
    // Holds pointers into ci.rows, so ci must outlive the map and its rows must not change once
    // the map is filled.
    std::map<long, const std::vector<double> *> limits;   // by year
    int ci_runs = 0;
    if (Csv_Read(out_dir / "Result_main_ConfIntervals.csv", ci) && !ci.rows.empty()) {
        // The last row names the block to use, and its run number serves below as the number of
        // bootstrap runs. If the file has blocks for runs 100 and 200, only the rows of 200 enter
        // the map.
        ci_runs = static_cast<int>(Cell(ci, ci.rows.back(), "run"));
        for (const std::vector<double> &r : ci.rows)
            if (static_cast<int>(Cell(ci, r, "run")) == ci_runs)
                limits[std::lround(Cell(ci, r, "year"))] = &r;
    }

    if (have_main) {
        const bool with_ci = !limits.empty();
        if (with_ci)
            Say(to, "\n  %-6s %27s %29s %10s\n", "Year", "New infections (limits)",
                         "Undiagnosed (limits)", "% undiag.");
        else
            Say(to, "\n  %-6s %16s %16s %22s\n", "Year", "New infections", "Undiagnosed",
                         "% of PLHIV undiagnosed");
        std::size_t n = main.rows.size();
        // The subtraction is done only when there are more rows than wanted, as an unsigned result
        // would wrap: 40 rows and 5 years start at row 35, 3 rows start at 0. A negative years
        // converts to a huge number and shows the whole table.
        std::size_t from = n > static_cast<std::size_t>(years) ? n - years : 0;
        for (std::size_t i = from; i < n; ++i) {
            const std::vector<double> &r = main.rows[i];
            const double year = Cell(main, r, "year");
            // Both sides round the year to a whole number, so the lookup does not hang on exact
            // equality of doubles.
            auto it = limits.find(std::lround(year));
            if (with_ci && it != limits.end()) {
                const std::vector<double> &l = *it->second;
                Say(to, "  %-6.0f %8.1f (%7.1f - %7.1f) %8.1f (%8.1f - %8.1f) %9.1f%%\n",
                             year, Cell(main, r, "N_Inf_M"), Cell(ci, l, "N_Inf_M_LB"),
                             Cell(ci, l, "N_Inf_M_UB"), Cell(main, r, "N_Und"),
                             Cell(ci, l, "N_Und_LB"), Cell(ci, l, "N_Und_UB"),
                             Cell(main, r, "N_Und_Alive_p"));
            } else if (with_ci) {
                // A year outside the limits block still gets its estimates, with blanks in place
                // of the limits.
                Say(to, "  %-6.0f %8.1f %18s %8.1f %20s %9.1f%%\n", year,
                             Cell(main, r, "N_Inf_M"), "", Cell(main, r, "N_Und"), "",
                             Cell(main, r, "N_Und_Alive_p"));
            } else {
                Say(to, "  %-6.0f %16.1f %16.1f %21.1f%%\n", year, Cell(main, r, "N_Inf_M"),
                             Cell(main, r, "N_Und"), Cell(main, r, "N_Und_Alive_p"));
            }
        }
        Say(to, "  (model estimates; PLHIV = people living with HIV, diagnosed or not)\n");
        // The limits are fractions: 0.025 and 0.975 print as 2.5 % to 97.5 %, a 95 % interval.
        if (with_ci)
            Say(to, "  (limits: %g %% to %g %% of %d bootstrap run%s, a %g %% interval; "
                             "Result_main_ConfIntervals.csv)\n",
                         100.0 * o.ci_lower, 100.0 * o.ci_upper, ci_runs, ci_runs == 1 ? "" : "s",
                         100.0 * (o.ci_upper - o.ci_lower));
    }

    Say(to, "\nFiles in %s:\n%s", out_dir.string().c_str(), Summary_FileList(out_dir).c_str());
    if (to == 1) Say_Flush();
    return have_main;
}

}  // namespace tarn_host
