/*
 * Loads one population's output folder into a PopulationRun and refuses what could not be added up
 * by position later. Result_BS.csv arrives as one long table and is cut into one table per run,
 * each with as many rows as the main fit has years. The seed is read only when Result_BS.csv
 * exists.
 */
#include "series.h"

#include <cmath>
#include <fstream>

namespace fs = std::filesystem;

namespace tarn_host {

using tarn_report::Table;

bool Combine_ReadRun(const fs::path &dir, PopulationRun &out, std::string &error) {
    out = PopulationRun{};
    std::error_code ec;
    out.dir = fs::absolute(dir, ec).lexically_normal();
    if (!fs::is_directory(dir, ec)) {
        error = dir.string() + ": no such folder";
        return false;
    }
    if (!tarn_report::Table_Read(dir / "Result_main.csv", out.main, error)) {
        error = dir.string() + ": " + error;
        return false;
    }
    if (!out.main.Has("year") || out.main.rows.empty()) {
        error = (dir / "Result_main.csv").string() + ": no yearly rows";
        return false;
    }
    // A run without a bootstrap is complete as it is: runs and seed stay empty.
    if (!fs::exists(dir / "Result_BS.csv", ec)) return true;

    Table bs;
    if (!tarn_report::Table_Read(dir / "Result_BS.csv", bs, error)) {
        error = dir.string() + ": " + error;
        return false;
    }
    if (bs.columns != out.main.columns) {
        error = (dir / "Result_BS.csv").string() + ": its columns are not those of Result_main.csv";
        return false;
    }
    const std::size_t years = out.main.rows.size();
    const int run_col = bs.Column("run"), year_col = bs.Column("year");
    if (run_col < 0 || year_col < 0) {
        error = (dir / "Result_BS.csv").string() + ": no run or year column";
        return false;
    }
    // years is not zero, as an empty main table was refused above. With 40 years, 120 rows are 3
    // runs and 119 are refused.
    if (bs.rows.size() % years != 0) {
        error = (dir / "Result_BS.csv").string() + ": " + std::to_string(bs.rows.size()) +
                " rows are not whole runs of " + std::to_string(years) + " years";
        return false;
    }
    for (std::size_t first = 0; first < bs.rows.size(); first += years) {
        Table run;
        run.name = bs.name;
        run.columns = bs.columns;
        const double number = static_cast<double>(out.runs.size() + 1);
        for (std::size_t i = 0; i < years; ++i) {
            const std::vector<double> &row = bs.rows[first + i];
            // Run numbers and years are whole numbers, which a double holds exactly, so they can
            // be compared with !=.
            if (row[run_col] != number || row[year_col] != out.main.rows[i][year_col]) {
                error = (dir / "Result_BS.csv").string() + ": run " + std::to_string(out.runs.size() + 1) +
                        " is not where it should be (runs 1..n in order, each with the years of "
                        "Result_main.csv)";
                return false;
            }
            run.rows.push_back(row);
        }
        out.runs.push_back(std::move(run));
    }
    // A missing file leaves the seed empty, which Combine_Check refuses if there are runs. The
    // first matching line counts: "seed 42" gives 42.
    std::ifstream resume(dir / "Resume_BS.txt");
    for (std::string line; std::getline(resume, line);)
        if (line.rfind("seed ", 0) == 0) {
            out.seed = line.substr(5);
            break;
        }
    return true;
}

}  // namespace tarn_host
