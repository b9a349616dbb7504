/*
 * Finds the adjustment files that belong to a data folder and reads them into the rows the charts
 * are drawn from. The search settles on one folder, then reads whichever of the two files is
 * there, each independently of the other. Both readers check that the named columns exist before
 * looking up their positions, and refuse the whole file at the first unusable year. A reader's
 * failure becomes a line in the caller's problem list and does not end the search.
 */
#include "adjust_files.h"

#include <cmath>
#include <regex>

#include "table.h"

namespace fs = std::filesystem;

namespace tarn_report {

namespace {

constexpr const char *kDelayFile = "reporting-delay.csv", *kCd4File = "cd4-imputation.csv";

// The error_code overload makes a path that cannot be examined count as no file, where the other
// overload would throw.
bool IsFile(const fs::path &p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Must succeed before the column positions are used as indexes into a row.
bool Need(const Table &t, const std::vector<std::string> &columns, std::string &error) {
    const std::string m = Table_Missing(t, columns);
    if (m.empty()) return true;
    error = t.name + ": no column \"" + m + "\"";
    return false;
}

}  // namespace

bool AdjustFiles_ReadDelay(const fs::path &file, DelayChartData &out, std::string &error) {
    out = DelayChartData{};
    std::vector<Table> blocks;
    if (!Table_ReadBlocks(file, blocks, error)) return false;
    // Relies on a successful read giving at least one block.
    const Table &y = blocks[0];
    if (!Need(y, {"year", "notified", "adjusted", "factor", "factor_lower", "factor_upper"}, error)) return false;
    const int c[6] = {y.Column("year"), y.Column("notified"), y.Column("adjusted"),
                      y.Column("factor"), y.Column("factor_lower"), y.Column("factor_upper")};
    for (const std::vector<double> &r : y.rows) {
        // Checked before rounding, since NaN or a huge value has no valid int. Only the year is
        // tested; the other cells are passed on as read.
        if (!std::isfinite(r[c[0]]) || std::fabs(r[c[0]]) > 1e6) {
            error = y.name + ": a year that is not one";
            return false;
        }
        // The values follow the field order of DelayRow, so reordering its members would silently
        // mix them up.
        out.years.push_back({static_cast<int>(std::lround(r[c[0]])), r[c[1]], r[c[2]], r[c[3]], r[c[4]], r[c[5]]});
    }
    // The delay distribution follows in a table of its own; the file does not say the unit.
    if (blocks.size() > 1) {
        // A file without a second table is accepted and leaves the distribution empty, but a
        // second table lacking these columns fails the whole read.
        if (!Need(blocks[1], {"delay", "probability"}, error)) return false;
        out.distribution = blocks[1].Values("probability");
    }
    out.delay_label = "Delay (in the preparation's delay unit)";
    return true;
}

bool AdjustFiles_ReadCd4(const fs::path &file, std::vector<Cd4Row> &out, std::string &error) {
    out.clear();
    Table t;
    if (!Table_Read(file, t, error)) return false;
    std::vector<std::string> names = {"year", "with_cd4", "without_cd4"};
    // The order of names fixes the positions in c: 0 to 2 are the year and the two counts, 3 to 6
    // the observed shares, 7 to 10 the imputed ones. The file's own column order does not matter.
    for (const char *kind : {"observed_", "imputed_"})
        for (int k = 1; k <= 4; ++k) names.push_back(kind + std::to_string(k));
    if (!Need(t, names, error)) return false;
    std::vector<int> c;
    for (const std::string &n : names) c.push_back(t.Column(n));
    for (const std::vector<double> &r : t.rows) {
        if (!std::isfinite(r[c[0]]) || std::fabs(r[c[0]]) > 1e6) {
            error = t.name + ": a year that is not one";
            return false;
        }
        Cd4Row row;
        row.year = static_cast<int>(std::lround(r[c[0]]));
        row.with = r[c[1]];
        row.without = r[c[2]];
        // The file writes a share of none as 0; the charts leave such a year out.
        for (int k = 0; k < 4; ++k) {
            row.observed[k] = row.with > 0 ? r[c[3 + k]] : NAN;
            row.imputed[k] = row.without > 0 ? r[c[7 + k]] : NAN;
        }
        out.push_back(row);
    }
    return true;
}

std::optional<AdjustFiles> AdjustFiles_Find(const std::string &data_dir, std::vector<std::string> &problems) {
    if (data_dir.empty()) return std::nullopt;
    std::error_code ec;
    fs::path dir = fs::absolute(fs::path(data_dir), ec);
    if (ec) return std::nullopt;
    dir = dir.lexically_normal();
    // A trailing slash leaves an empty last component, as in "out/imputation-03/"; dropping it
    // lets the name be matched below.
    if (dir.filename().empty()) dir = dir.parent_path();
    static const std::regex completed("imputation-[0-9]+");
    fs::path folder;
    // The folder itself comes first, and one of the two files is enough. The parent is tried only
    // when the whole folder name fits the pattern, so "imputation-03" qualifies and
    // "imputation-03b" does not.
    if (IsFile(dir / kDelayFile) || IsFile(dir / kCd4File)) folder = dir;
    else if (std::regex_match(dir.filename().string(), completed) &&
             (IsFile(dir.parent_path() / kDelayFile) || IsFile(dir.parent_path() / kCd4File)))
        folder = dir.parent_path();
    else
        return std::nullopt;

    AdjustFiles out;
    out.folder = folder;
    std::string error;
    if (IsFile(folder / kDelayFile)) {
        DelayChartData d;
        // Read into a local first, so a file that fails halfway leaves no partial rows in the
        // result.
        if (AdjustFiles_ReadDelay(folder / kDelayFile, d, error)) out.delay = std::move(d);
        else problems.push_back(error + "; the reporting delay is not shown.");
    }
    if (IsFile(folder / kCd4File)) {
        std::vector<Cd4Row> rows;
        if (AdjustFiles_ReadCd4(folder / kCd4File, rows, error)) out.cd4 = std::move(rows);
        else problems.push_back(error + "; the imputation of the CD4 counts is not shown.");
    }
    // When every file present failed to read, the result is empty as if none existed; only the
    // lines in problems tell the difference.
    if (!out.delay && !out.cd4) return std::nullopt;
    return out;
}

}  // namespace tarn_report
