/*
 * Turns one population's yearly tallies into a folder of year,count files and the text of a
 * configuration for fitting them. Folders_ConfigText merges defaults derived from the period and
 * the tallies with the user's keys; Folders_Write stores the text it is given beside the count
 * files, in a directory that must already exist. The table of series drives both the writing and
 * the list of file names, so a series added there reaches both. The period has to lie within the
 * tallied years, because the lookup by year does not check it.
 */
#include "folders.h"

#include <algorithm>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "config.h"

namespace tarn_linelist {

namespace fs = std::filesystem;

namespace {

// A plain function pointer is enough here because the lambdas in the table capture nothing; the
// London bands capture their number, which is why WriteSeries takes a std::function.
struct Series {
    const char *file;
    double (*value)(const YearTally &);
};

const Series kSeries[] = {
    {"HIV.csv", [](const YearTally &y) { return y.hiv; }},
    {"HIV_CD4_1.csv", [](const YearTally &y) { return y.cd4[1]; }},
    {"HIV_CD4_2.csv", [](const YearTally &y) { return y.cd4[2]; }},
    {"HIV_CD4_3.csv", [](const YearTally &y) { return y.cd4[3]; }},
    {"HIV_CD4_4.csv", [](const YearTally &y) { return y.cd4[4]; }},
    {"HIVAIDS.csv", [](const YearTally &y) { return y.hiv_aids; }},
    {"AIDS.csv", [](const YearTally &y) { return y.aids; }},
    // Infections and deaths before diagnosis are never seen in a line list.
    {"Inf.csv", [](const YearTally &) { return 0.0; }},
    {"Dead.csv", [](const YearTally &y) { return y.dead; }},
    {"Dead_Und.csv", [](const YearTally &) { return 0.0; }},
    {"Emig.csv", [](const YearTally &y) { return y.emig; }},
};

std::string LondonName(int band) { return "HIV_CD4_LM_1_" + std::to_string(band) + ".csv"; }

const YearTally &At(const Population &p, int year) { return p.years[year - kFirstYear]; }

bool WriteSeries(const fs::path &file, const Population &p, const Period &period,
                 const std::function<double(const YearTally &)> &value, std::string &error) {
    // Binary mode keeps the line ends as \n on every platform; an existing file is overwritten.
    std::FILE *f = std::fopen(file.c_str(), "wb");
    if (!f) {
        error = "cannot write " + file.string() + ": " + std::strerror(errno);
        return false;
    }
    bool ok = std::fputs("year,count\n", f) >= 0;
    // Counts are whole numbers, written as such; a count inflated for the reporting delay
    // ([adjust]) is fractional and keeps six decimals (the library reads decimals).
    for (int y = period.first_year; ok && y <= period.last_year; ++y) {
        const double v = value(At(p, y));
        // A count of 12 is written as 12 and one of 12.5 as 12.500000.
        ok = std::fprintf(f, v == std::floor(v) ? "%d,%.0f\n" : "%d,%.6f\n", y, v) > 0;
    }
    // Closing flushes the buffer, so a write error may appear only at this point.
    if (std::fclose(f) != 0) ok = false;
    if (!ok) error = "cannot write " + file.string() + ": " + std::strerror(errno);
    return ok;
}

std::string Pair(int a, int b) { return "[" + std::to_string(a) + ", " + std::to_string(b) + "]"; }

}  // namespace

std::vector<std::string> Folders_FileNames() {
    std::vector<std::string> names;
    for (const Series &s : kSeries) names.emplace_back(s.file);
    // The same ten bands, 0 to 9, are written by Folders_Write; the two loops have to change
    // together.
    for (int b = 0; b <= 9; ++b) names.push_back(LondonName(b));
    names.emplace_back("tarn.toml");
    return names;
}

// Finds the first year in which at least half of the diagnoses without AIDS have a CD4 category,
// or 0 if there is none. With 100 diagnoses, 20 of them with AIDS, 80 remain and 40 categorised
// cases are enough. The last year is not tried, because the fit windows end the year before it.
// Years after the one found are not looked at, even if their coverage falls again.
int Folders_Cd4FirstYear(const Population &p, const Period &period) {
    for (int y = period.first_year; y < period.last_year; ++y) {
        const YearTally &t = At(p, y);
        double cd4 = 0;
        for (int k = 1; k <= 4; ++k) cd4 += t.cd4[k];
        const double without_aids = t.hiv - t.hiv_aids;
        // A year without such diagnoses is passed over; otherwise 0 >= 0 would let an empty year
        // qualify.
        if (without_aids > 0 && cd4 >= 0.5 * without_aids) return y;
    }
    return 0;
}

std::string Folders_ConfigText(const Population &p, const Period &period, const KeyTexts &user) {
    const int f = period.first_year, l = period.last_year;
    // section -> ordered (key, value) of the set-up; the user's keys replace or join them.
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> s;
    // Finds a section or appends it. The reference points into s and may dangle once a later call
    // appends another section, so it must be used up before the next call, as win is below.
    auto Section = [&](const std::string &name) -> std::vector<std::pair<std::string, std::string>> & {
        for (auto &e : s)
            if (e.first == name) return e.second;
        s.push_back({name, {}});
        return s.back().second;
    };
    Section("period") = {{"first_year", std::to_string(f)}, {"last_year", std::to_string(l)}};
    Section("data") = {{"input_dir", "\".\""}};
    auto &win = Section("fit_windows");
    win.push_back({"hiv", Pair(f, l - 1)});
    // A result of 0 leaves both windows out.
    if (int c = Folders_Cd4FirstYear(p, period)) {
        win.push_back({"cd4", Pair(c, l - 1)});
        win.push_back({"hiv_aids", Pair(c, l - 1)});
    }
    // A period of 1980 to 2020 gives [1980, 1995]; one that ends in 1990 gives [1980, 1989].
    if (f <= 1995) win.push_back({"aids", Pair(f, l - 1 < 1995 ? l - 1 : 1995)});
    Section("incidence") = {{"enabled", "true"}, {"knots", "4"}, {"spline_type", "2"},
                            {"first_weight_zero", "true"}};
    const int span = l - f;
    // Splits the period into near thirds: for 1980 to 2020 the span is 40, 13.3 rounds to 13 and
    // 26.7 to 27, giving 1993 and 2007.
    int b2 = f + static_cast<int>(std::lround(span / 3.0)), b3 = f + static_cast<int>(std::lround(2 * span / 3.0));
    // Three years is the shortest span with distinct breakpoints; with a span of 2 both b2 and b3
    // would be f + 1. The matrix has one column per interval, so intervals, breakpoints and matrix
    // have to change together.
    if (span >= 3) {
        Section("diagnosis_rates") = {{"intervals", "3"},
                                      {"breakpoints", "[" + std::to_string(f) + ", " + std::to_string(b2) +
                                                          ", " + std::to_string(b3) + "]"},
                                      {"matrix", "[[1, 5, 7], [2, 5, 7], [3, 5, 7], [4, 6, 8], [0, 0, 0]]"}};
    } else {
        Section("diagnosis_rates") = {{"intervals", "1"},
                                      {"breakpoints", "[" + std::to_string(f) + "]"},
                                      {"matrix", "[[1], [2], [3], [4], [0]]"}};
    }
    Section("progression") = {{"preset", "2"}};
    Section("output") = {{"dir", "\"results\""}};

    // The user's diagnosis_rates replace the defaults as a whole, since a user's number of
    // intervals beside the default matrix would not fit together.
    if (auto it = user.find("diagnosis_rates"); it != user.end() && !it->second.empty())
        Section("diagnosis_rates").clear();
    for (const auto &[section, keys] : user) {
        // The adjustments are made here, once: a run of the folder must not make them again.
        if (section == "linelist" || section == "period" || section == "adjust") continue;
        auto &sec = Section(section);
        for (const auto &[key, value] : keys) {
            // These two stay fixed so that a run reads the count files beside its own
            // configuration and writes its results below them.
            if ((section == "data" && key == "input_dir") || (section == "output" && key == "dir")) continue;
            bool replaced = false;
            for (auto &kv : sec)
                if (kv.first == key) {
                    kv.second = value;
                    replaced = true;
                }
            // A key that has no default is added at the end; the sort below puts it in its place.
            if (!replaced) sec.push_back({key, value});
        }
    }

    // In the order of the key table (docs/configuration.md), as a configuration is read.
    auto Rank = [](const std::string &section, const std::string &key) {
        const int i = tarn_host::Config_FindKey(section, key);
        // Unknown keys rank after all known ones, and the stable sort keeps them in the order they
        // were added.
        return i < 0 ? tarn_host::Config_KeyCount() : i;
    };
    for (auto &[name, keys] : s)
        std::stable_sort(keys.begin(), keys.end(),
                         [&](const auto &a, const auto &b) { return Rank(name, a.first) < Rank(name, b.first); });
    // Sections are ordered by the rank of their first key, so the keys within each section have to
    // be sorted before this.
    std::stable_sort(s.begin(), s.end(), [&](const auto &a, const auto &b) {
        auto First = [&](const auto &sec) { return sec.second.empty() ? Rank(sec.first, "") : Rank(sec.first, sec.second.front().first); };
        return First(a) < First(b);
    });

    std::string out = "# Prepared by tarn prepare from a line list: the population " + p.name +
                      ".\n# The count files beside this file hold one line per year " + std::to_string(f) +
                      " to " + std::to_string(l) + "; every key is described in docs/configuration.md.\n";
    for (const auto &[name, keys] : s) {
        // A section the user named without giving any keys would otherwise print a bare heading.
        if (keys.empty()) continue;
        out += "\n[" + name + "]\n";
        for (const auto &[k, v] : keys) out += k + " = " + v + "\n";
    }
    return out;
}

bool Folders_Write(const fs::path &dir, const Population &p, const Period &period,
                   const std::string &config_text, std::string &error) {
    // Stops at the first failure and leaves the files already written in place.
    for (const Series &s : kSeries)
        if (!WriteSeries(dir / s.file, p, period, s.value, error)) return false;
    for (int b = 0; b <= 9; ++b)
        if (!WriteSeries(dir / LondonName(b), p, period, [b](const YearTally &y) { return y.london[b]; }, error))
            return false;
    std::FILE *f = std::fopen((dir / "tarn.toml").c_str(), "wb");
    // If the file could not be opened, f is null and both the write and the close are skipped.
    bool ok = f && std::fwrite(config_text.data(), 1, config_text.size(), f) == config_text.size();
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) error = "cannot write " + (dir / "tarn.toml").string() + ": " + std::strerror(errno);
    return ok;
}

}  // namespace tarn_linelist
