// The library reads each count file as: one header word (no blanks), then up to 49 lines
// "year,value"; a year outside the 50 slots from the first model year is dropped, a later
// line for a year overwrites an earlier one, a malformed value counts as 0 and a missing
// file as all zeros.  None of that is reported by the library beyond "Cannot open", so
// the reader below follows the same rules and says what they did to the data.
#include "data_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace tarn_host {
namespace {

// Lines that hold nothing but blanks do not count towards this limit. ReadSeries goes on counting
// past it, so the table shows the file's real number of data lines.
constexpr int kMaxDataLines = 49;
constexpr int kYearSlots = 50;

struct SeriesFile {
    const char *name;
    const char *label;   // column heading
};

// The incidence-method files in the order of the table.
const SeriesFile kFiles[] = {
    {"HIV.csv", "HIV"},         {"HIV_CD4_1.csv", "CD4_1"}, {"HIV_CD4_2.csv", "CD4_2"},
    {"HIV_CD4_3.csv", "CD4_3"}, {"HIV_CD4_4.csv", "CD4_4"}, {"HIVAIDS.csv", "HIV/AIDS"},
    {"AIDS.csv", "AIDS"},       {"Inf.csv", "Inf"},         {"Dead.csv", "Dead"},
    {"Dead_Und.csv", "DeadUnd"}, {"Emig.csv", "Emig"},
};
// Positions in kFiles, so the two must change together: 0 is HIV, 1 to 4 are the CD4 categories, 5
// and 6 the two AIDS series. The last four files have no name here because no check below singles
// them out.
enum { kHiv, kCd4First, kCd4Last = 4, kHivAids, kAids, kFileCount = 11 };

struct Series {
    bool present = false;
    int lines = 0;                     // data lines in the file
    // Being ordered, the map gives the table the first and last year from its two ends. A year
    // without an entry is a missing line, printed as "-" and summed as 0.
    std::map<int, double> by_year;     // what the library keeps, by calendar year
};

std::string Fmt(const char *f, double v) {
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

// Shows the first eight entries and then ", ...": the nine years 1980 to 1988 end in "1987, ...".
// ReadSeries also uses it for line numbers.
std::string YearList(const std::vector<int> &years) {
    std::string s;
    std::size_t shown = 0;
    for (int y : years) {
        if (shown == 8) { s += ", ..."; break; }
        s += (s.empty() ? "" : ", ") + std::to_string(y);
        ++shown;
    }
    return s;
}

// Returns what the library would keep of one file and appends to warn what it would drop or
// misread. A file that cannot be opened gives a Series with present false and no warning;
// Data_Check decides whether that matters.
Series ReadSeries(const fs::path &path, int first_year, std::vector<std::string> &warn) {
    Series s;
    std::ifstream in(path, std::ios::binary);
    if (!in) return s;
    s.present = true;
    const std::string name = path.filename().string();
    std::string header;
    in >> header;   // the library discards the first word, whatever it is
    // isdigit needs a value in the range of unsigned char, so a header that starts with a UTF-8
    // byte must be cast first. A file that begins straight away with "1996,312" triggers the
    // warning.
    if (!header.empty() && std::isdigit(static_cast<unsigned char>(header[0])))
        warn.push_back(name + ": the first line \"" + header +
                       "\" looks like data; the first word of a file is always taken as its "
                       "header, so this line is lost");
    std::string line;
    // Without this read the loop would take the remainder of the header line, even an empty one,
    // as its first line, and the reported line numbers would be one too high.
    std::getline(in, line);   // rest of the header line
    std::vector<int> outside, duplicates, bad;
    // Exports of spreadsheets that the reader cannot take: another separator (the value
    // after the missing comma reads as 0) or quoted fields (the year reads as 0).
    int semicolon = 0, tab = 0, quoted = 0;
    int line_no = 1;
    while (std::getline(in, line)) {
        ++line_no;
        // getline leaves the carriage return of a Windows line end in place; it would fail the
        // trailing-text test below and mark good lines as malformed.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Also makes sure that the search for the first non-blank character further down finds
        // one.
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        ++s.lines;
        if (s.lines > kMaxDataLines) {
            if (s.lines == kMaxDataLines + 1)
                warn.push_back(name + ": only the first 49 data lines are read; line " +
                               std::to_string(line_no) + " and later are ignored");
            continue;
        }
        // atoi skips leading blanks and stops at the first character that is no digit: "1996,312"
        // gives 1996. A line that starts with a quote gives 0, which then counts as a year outside
        // the slots.
        int year = std::atoi(line.c_str());
        std::size_t comma = line.find(',');
        // Each line counts for one cause at most, quotes before separators. A semicolon or tab
        // counts only when the line has no comma at all.
        if (line[line.find_first_not_of(" \t")] == '"') ++quoted;
        else if (comma == std::string::npos && line.find(';') != std::string::npos) ++semicolon;
        else if (comma == std::string::npos && line.find('\t') != std::string::npos) ++tab;
        double v = 0;
        bool ok = false;
        if (comma != std::string::npos) {
            const char *text = line.c_str() + comma + 1;
            char *end = nullptr;
            v = std::strtod(text, &end);
            // strtod leaves end at text when it finds no number. The loop then accepts only blanks
            // and tabs up to the end of the line: "312 " passes, "312x" does not.
            ok = end != text;
            while (ok && *end) ok = (*end == ' ' || *end == '\t'), ++end;
        }
        if (!ok) {
            bad.push_back(line_no);
            // atof keeps the leading number, so "1996,312x" is listed as malformed but still
            // enters the series as 312.
            v = std::atof(comma != std::string::npos ? line.c_str() + comma + 1 : "");
        }
        if (year < first_year || year >= first_year + kYearSlots) {
            if (std::find(outside.begin(), outside.end(), year) == outside.end())
                outside.push_back(year);
            continue;
        }
        // Has to come before the assignment; after it the year would already be present and look
        // like a duplicate.
        if (s.by_year.count(year)) duplicates.push_back(year);
        s.by_year[year] = v;
        if (v < 0) warn.push_back(name + ": negative count " + Fmt("%g", v) + " in " +
                                  std::to_string(year));
    }
    // The separator and quote counters saw only lines up to the limit, so the "of N" in the
    // messages must use the same base.
    const int data_lines = std::min(s.lines, kMaxDataLines);
    // A quoted line also lands among the outside years, and one with a wrong separator among the
    // malformed lines. Returning once the cause is named keeps those follow-on messages out; the
    // Series still holds what was parsed.
    if (quoted > 0) {
        warn.push_back(name + ": " + std::to_string(quoted) + " of " + std::to_string(data_lines) +
                       " data lines have their fields in quotes (\"1996\",\"312\"); such a "
                       "line is read as year 0 and ignored. Save the file without quotes: "
                       "1996,312");
        return s;
    }
    if (semicolon + tab > 0) {
        warn.push_back(name + ": " + std::to_string(semicolon + tab) + " of " +
                       std::to_string(data_lines) + " data lines separate year and value by " +
                       (semicolon >= tab ? "a semicolon" : "a tab") +
                       " instead of a comma; their value is read as 0. Save the file as "
                       "comma-separated text: 1996,312");
        return s;
    }
    if (!bad.empty())
        warn.push_back(name + ": line(s) " + YearList(bad) +
                       " are not \"year,number\"; their value is read as " +
                       "the number it starts with, or 0");
    if (!outside.empty())
        warn.push_back(name + ": year(s) " + YearList(outside) + " lie outside " +
                       std::to_string(first_year) + ".." + std::to_string(first_year + kYearSlots - 1) +
                       " and are ignored");
    if (!duplicates.empty())
        warn.push_back(name + ": year(s) " + YearList(duplicates) +
                       " appear more than once; the last line counts");
    return s;
}

// Ties a configuration key to its window and to positions in kFiles. The pointer borrows from the
// RunConfig, so a WindowDef must not outlive it.
struct WindowDef {
    const char *key;
    const std::optional<Window> *window;
    std::vector<int> files;   // series fitted inside the window
};

}  // namespace

// Works in stages: folder, count files, London files, table, then the checks on counts, windows
// and periods for the incidence method. Only a missing folder, or incidence without a single count
// file, is an error; other findings are warnings.
DataReport Data_Check(const RunConfig &c) {
    DataReport r;
    const int first = c.FirstYear();
    const int last = c.LastYear();
    const int last_modelled = last - 1;   // results and fit cover first .. last - 1
    // With an error code the filesystem calls return false instead of throwing, so a folder that
    // cannot be examined is treated like one that does not exist.
    std::error_code ec;

    if (c.incidence != 1 && c.london.value_or(0) != 1)
        r.warnings.push_back("neither the incidence method nor the London method is enabled: "
                             "the run would only prepare the configuration");

    if (!fs::is_directory(c.input_dir, ec)) {
        r.errors.push_back("input folder " + c.input_dir.string() + " does not exist");
        return r;
    }

    std::vector<Series> series(kFileCount);
    int present = 0;
    for (int f = 0; f < kFileCount; ++f) {
        series[f] = ReadSeries(c.input_dir / kFiles[f].name, first, r.warnings);
        if (series[f].present) ++present;
    }
    if (c.incidence == 1) {
        // One error replaces eleven warnings when nothing is there; the loop below is then skipped
        // by its present > 0 condition.
        if (present == 0)
            r.errors.push_back("none of the input files (HIV.csv, HIV_CD4_1.csv, ...) is in " +
                               c.input_dir.string());
        for (int f = 0; f < kFileCount && present > 0; ++f)
            if (!series[f].present)
                r.warnings.push_back(std::string(kFiles[f].name) + " is missing in " +
                                     c.input_dir.string() + ": its counts are taken as zero");
    }
    if (c.london.value_or(0) == 1) {
        // Slot 0 is a filler so that the data type number, 1 or 2, serves as the index.
        const bool type_on[3] = {false, c.london_aids.value_or(0) != 0,
                                 c.london_symptoms.value_or(0) != 0};
        if (!type_on[1] && !type_on[2])
            r.warnings.push_back("[london] enabled = true, but neither aids_data nor symptom_data "
                                 "is true: the London method has no data type to estimate");
        for (int t = 1; t <= 2; ++t) {
            if (!type_on[t]) continue;
            // Ten bands per type, for type 1 from HIV_CD4_LM_1_0.csv to HIV_CD4_LM_1_9.csv. Only
            // their existence is tested; their content is not read.
            for (int band = 0; band <= 9; ++band) {
                std::string name = "HIV_CD4_LM_" + std::to_string(t) + "_" + std::to_string(band) + ".csv";
                if (!fs::exists(c.input_dir / name, ec))
                    r.warnings.push_back("London method data type " + std::to_string(t) + ": " +
                                         name + " is missing");
            }
        }
    }

    // Per file: lines, years and total within the model period.
    std::ostringstream t;
    t << "Input folder: " << c.input_dir.string() << "\n";
    t << "Model period: " << first << " to " << last << " (results for " << first << ".."
      << last_modelled << ")\n\n";
    for (int f = 0; f < kFileCount; ++f) {
        const Series &s = series[f];
        char line[160];
        if (!s.present) {
            std::snprintf(line, sizeof line, "  %-14s missing\n", kFiles[f].name);
        } else if (s.by_year.empty()) {
            std::snprintf(line, sizeof line, "  %-14s %2d lines, no year in the model period\n",
                          kFiles[f].name, s.lines);
        } else {
            double total = 0;
            // The 50 slots can reach past the model period, so years after the last modelled one
            // are left out of the total.
            for (auto &[y, v] : s.by_year)
                if (y <= last_modelled) total += v;
            std::snprintf(line, sizeof line, "  %-14s %2d lines, years %d-%d, total %.0f\n",
                          kFiles[f].name, s.lines, s.by_year.begin()->first,
                          s.by_year.rbegin()->first, total);
        }
        t << line;
    }

    const WindowDef windows[] = {
        {"hiv", &c.win_hiv, {kHiv}},
        {"cd4", &c.win_cd4, {1, 2, 3, 4}},
        {"hiv_aids", &c.win_hiv_aids, {kHivAids}},
        {"aids", &c.win_aids, {kAids}},
    };
    // Both ends belong to the window; an unset window holds no year.
    auto in_window = [](const std::optional<Window> &w, int y) {
        return w && y >= (*w)[0] && y <= (*w)[1];
    };

    // Per year: what the library will hold.
    t << "\n  year";
    for (const SeriesFile &f : kFiles) {
        char h[16];
        std::snprintf(h, sizeof h, " %8s", f.label);
        t << h;
    }
    t << "  fitted\n";
    // A period whose last year is not after its first prints no rows. The last year gets a row to
    // show its data, though it is not fitted.
    for (int y = first; y <= last && last > first; ++y) {
        char cell[32];
        std::snprintf(cell, sizeof cell, "  %4d", y);
        t << cell;
        for (int f = 0; f < kFileCount; ++f) {
            auto it = series[f].by_year.find(y);
            if (it == series[f].by_year.end()) std::snprintf(cell, sizeof cell, " %8s", "-");
            else std::snprintf(cell, sizeof cell, " %8.6g", it->second);
            t << cell;
        }
        std::string fitted;
        if (y <= last_modelled)
            for (const WindowDef &w : windows)
                if (in_window(*w.window, y)) fitted += (fitted.empty() ? "" : " ") + std::string(w.key);
        if (y == last) fitted = "(end of period, not modelled)";
        t << "  " << fitted << "\n";
    }
    // Set before the remaining checks, so the early return below still delivers the table.
    r.table = t.str();

    if (c.incidence != 1) return r;

    // Counts that must add up, year by year.
    auto value = [&](int f, int y) {
        auto it = series[f].by_year.find(y);
        return it == series[f].by_year.end() ? 0.0 : it->second;
    };
    std::vector<int> cd4_over, hivaids_over;
    for (int y = first; y <= last_modelled; ++y) {
        double hiv = value(kHiv, y), ha = value(kHivAids, y);
        double cd4 = 0;
        for (int k = kCd4First; k <= kCd4Last; ++k) cd4 += value(k, y);
        // Tested first because hiv - ha is then negative and even a CD4 sum of 0 would exceed it,
        // giving two warnings for one cause. With 100 diagnoses, 20 of them with AIDS, a CD4 sum
        // of 81 is reported and 80 is not; 1e-9 absorbs rounding in fractional counts.
        if (ha > hiv) hivaids_over.push_back(y);
        else if (cd4 > hiv - ha + 1e-9) cd4_over.push_back(y);
    }
    if (!cd4_over.empty())
        r.warnings.push_back("CD4 categories 1-4 together exceed the HIV diagnoses without AIDS "
                             "(HIV.csv minus HIVAIDS.csv) in " + YearList(cd4_over) +
                             ": the share with a CD4 count comes out above 1");
    if (!hivaids_over.empty())
        r.warnings.push_back("HIVAIDS.csv exceeds HIV.csv in " + YearList(hivaids_over) +
                             ": more diagnoses with AIDS than diagnoses");

    // Fit windows.
    int fitted_windows = 0;
    for (const WindowDef &w : windows) {
        const std::string name = std::string("[fit_windows] ") + w.key;
        if (!*w.window) continue;
        double lo = (**w.window)[0], hi = (**w.window)[1];
        // Must come before the overlap test, which a reversed window such as [2000, 1995] would
        // pass in a period from 1980 to 2016.
        if (hi < lo) {
            r.warnings.push_back(name + " = [" + Fmt("%g", lo) + ", " + Fmt("%g", hi) +
                                 "] is empty (last before first): the series is not fitted");
            continue;
        }
        if (hi < first || lo > last_modelled) {
            r.warnings.push_back(name + " = [" + Fmt("%g", lo) + ", " + Fmt("%g", hi) +
                                 "] has no modelled year (" + std::to_string(first) + ".." +
                                 std::to_string(last_modelled) + "): the series is not fitted");
            continue;
        }
        // There is no continue here: a window that is partly covered is still checked over its
        // modelled years.
        if (lo < first || hi > last_modelled)
            r.warnings.push_back(name + " = [" + Fmt("%g", lo) + ", " + Fmt("%g", hi) +
                                 "] reaches outside the modelled years " + std::to_string(first) +
                                 ".." + std::to_string(last_modelled) + "; only those are fitted");
        std::vector<int> no_line;
        double total = 0;
        for (int y = first; y <= last_modelled; ++y) {
            if (!in_window(*w.window, y)) continue;
            for (int f : w.files) {
                if (!series[f].present) continue;
                if (!series[f].by_year.count(y)) no_line.push_back(y);
                total += value(f, y);
            }
        }
        bool any_file = false;
        for (int f : w.files) any_file = any_file || series[f].present;
        if (!any_file || total <= 0) {
            r.warnings.push_back(name + ": no counts in the window (files missing or all zero): "
                                 "the fit sees only zeros there");
            continue;
        }
        // Reached only with a positive total, so the message after the loop also appears when
        // windows are set but hold no counts.
        ++fitted_windows;
        if (!no_line.empty())
            r.warnings.push_back(name + ": no data line for " + YearList(no_line) +
                                 " inside the window: those years are fitted as zero counts");
    }
    if (fitted_windows == 0)
        r.warnings.push_back("no fit window holds any data: the incidence method has nothing to fit");

    // Diagnosis-rate periods.
    if (!c.breakpoints.empty()) {
        if (c.breakpoints[0].year != first)
            r.warnings.push_back("[diagnosis_rates] breakpoints: the first period always starts at "
                                 "first_year (" + std::to_string(first) + "); " +
                                 Fmt("%g", c.breakpoints[0].year) + " is replaced");
        for (const Breakpoint &b : c.breakpoints)
            if (b.year < first || b.year > last)
                r.warnings.push_back("[diagnosis_rates] breakpoints: " + Fmt("%g", b.year) +
                                     " lies outside the model period");
    }
    // An unset spline type is taken as 2 and gives no warning.
    if (c.spline_type.value_or(2) == 0)
        r.warnings.push_back("[incidence] spline_type = 0 evaluates no incidence curve: the model "
                             "has no infections");
    if (c.matrix.empty())
        r.warnings.push_back("[diagnosis_rates] matrix is not set: no diagnosis rate is estimated");
    return r;
}

}  // namespace tarn_host
