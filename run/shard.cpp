#include "shard.h"
#include "say.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#define TOML_EXCEPTIONS 1
#include <toml++/toml.h>

#include "exit_codes.h"
#include "folder_files.h"
#include "staging.h"

namespace fs = std::filesystem;

namespace tarn_host {
namespace {

// The library's files of a bootstrap series, as one run leaves them.
constexpr const char *kResultBs = "Result_BS.csv";
constexpr const char *kParamBs = "Param_BS.csv";
constexpr const char *kConfIntervals = "Result_main_ConfIntervals.csv";
constexpr const char *kResultCi = "Result_CI.csv";
constexpr const char *kResultMain = "Result_main.csv";
// The library's record of a series at full precision: the main fit, then per run the
// generators' states ("run i ...") and, once the run is written, its run-store values
// ("done i ... values", the last n_years x 23 numbers of the line, hexadecimal floats).
constexpr const char *kResume = "Resume_BS.txt";
constexpr int kStoreValues = 23;   // per year: the quantities of Result_main_ConfIntervals.csv

// The 25 quantities of Result_CI.csv, in its column order.
constexpr const char *kCiNames[] = {
    "N_HIV_Obs_M", "N_CD4_1_Obs_M", "N_CD4_2_Obs_M", "N_CD4_3_Obs_M", "N_CD4_4_Obs_M",
    "N_HIVAIDS_Obs_M", "N_AIDS_M", "N_Diag_Dead_M", "N_Und_Dead_M", "N_Inf_M", "Cum_Inf_M",
    "delta1", "delta2", "delta3", "delta4", "t_diag", "D_Avg_Time", "N_Alive",
    "N_Alive_Diag_M", "N_Und", "N_Und_T_1", "N_Und_T_2", "N_Und_T_3", "N_Und_500", "N_Und_350"};

bool ReadBytes(const fs::path &p, std::string &out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

// The complete lines of a file (a last line without its "\n" was cut off mid-write and is
// left out).
bool ReadLines(const fs::path &p, std::vector<std::string> &lines) {
    std::string text;
    if (!ReadBytes(p, text)) return false;
    lines.clear();
    std::size_t from = 0;
    for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
        lines.push_back(text.substr(from, at - from));
    return true;
}

int RunOf(const std::string &line) { return std::atoi(line.c_str()); }

bool IsRunRecord(const std::string &line) {
    return line.rfind("run ", 0) == 0 || line.rfind("done ", 0) == 0;
}

// The resume file's record of the main fit: every line before the first run record.
std::string ResumeMainPart(const std::vector<std::string> &lines) {
    std::string main;
    for (const std::string &l : lines) {
        if (IsRunRecord(l)) break;
        main += l + "\n";
    }
    return main;
}

// One file into a folder, complete or not at all, never through a symlink.
bool WriteFileAtomically(const fs::path &p, const std::string &text) {
    FileSet files(p.parent_path());
    std::string error;
    return files.Add(p.filename().string(), text, error) && files.Commit(error);
}

std::string TomlText(const std::string &s) {
    std::string r = "\"";
    for (char ch : s) {
        if (ch == '"' || ch == '\\') r += '\\';
        if (static_cast<unsigned char>(ch) < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", static_cast<unsigned char>(ch));
            r += b;
            continue;
        }
        r += ch;
    }
    return r + "\"";
}

// A double as TOML text that reads back as the same double.
std::string Exact(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    std::string t = b;
    if (t.find_first_of(".eEn") == std::string::npos) t += ".0";
    return t;
}

std::string RangeText(int a, int b) {
    return a == b ? std::to_string(a) : std::to_string(a) + "-" + std::to_string(b);
}

// The main fit a folder holds, read once: what a shard copies of it and what its hash is
// made of.
struct MainFit {
    std::string results;               // Result_main.csv
    std::vector<std::string> params;   // the lines of Param_BS.csv (0: header, 1: the main fit)
    std::string resume;                // Resume_BS.txt
    std::string resume_main;           // its record of the main fit

    std::string Hash() const {
        return Shard_Hash(results + "\n" + params[0] + "\n" + params[1] + "\n" + resume_main);
    }
};

bool ReadMainFit(const fs::path &dir, MainFit &m, std::string &why) {
    if (!ReadBytes(dir / kResultMain, m.results) || m.results.empty()) {
        why = "there is no " + std::string(kResultMain);
        return false;
    }
    if (!ReadLines(dir / kParamBs, m.params) || m.params.size() < 2) {
        why = "there is no main-fit line in " + std::string(kParamBs);
        return false;
    }
    std::vector<std::string> resume;
    if (!ReadBytes(dir / kResume, m.resume) || !ReadLines(dir / kResume, resume) ||
        (m.resume_main = ResumeMainPart(resume)).empty()) {
        why = "there is no " + std::string(kResume) + " with the main fit at full precision";
        return false;
    }
    return true;
}

// What says that `dir` holds another main fit than `series`: each part of a main fit the
// folder has (its results, the main-fit line of its parameter file, the resume file's record
// of it) against the series' own.  Empty when the folder holds none of them, or the same.
std::string OtherMainFit(const fs::path &dir, const MainFit &series) {
    std::vector<std::string> found;
    std::string bytes;
    std::vector<std::string> lines;
    if (ReadBytes(dir / kResultMain, bytes) && bytes != series.results)
        found.push_back(std::string("its ") + kResultMain + " is another fit's");
    if (ReadLines(dir / kParamBs, lines) && !lines.empty() &&
        (lines[0] != series.params[0] || lines.size() < 2 || lines[1] != series.params[1]))
        found.push_back(std::string("the main-fit line of its ") + kParamBs + " differs");
    if (ReadLines(dir / kResume, lines) && ResumeMainPart(lines) != series.resume_main)
        found.push_back(std::string("its ") + kResume + " records another main fit");
    std::string text;
    for (const std::string &f : found) text += (text.empty() ? "" : ", ") + f;
    return text;
}

// The data rows of one shard's results and parameter files, by run.
struct ShardRows {
    std::string results_header;
    std::map<int, std::vector<std::string>> results;   // run -> its yearly rows
    std::string params_header, params_main;
    std::map<int, std::string> params;                  // run -> its line
    std::string resume_main;                            // the main fit's record
    std::map<int, std::string> resume_start, resume_done;   // run -> its records
    std::string conf_header;                            // when the file starts at run 1
};

bool ReadShardRows(const fs::path &dir, ShardRows &s, std::string &error) {
    std::vector<std::string> lines;
    if (!ReadLines(dir / kResultBs, lines)) {
        error = (dir / kResultBs).string() + " is missing or empty";
        return false;
    }
    // A series that starts at run 1 begins its results file with the header; one that starts
    // later appends to the file of the earlier runs, so a later shard's file has none.
    std::size_t from = 0;
    if (lines.front().rfind("run,", 0) == 0) s.results_header = lines[from++];
    for (std::size_t i = from; i < lines.size(); ++i) s.results[RunOf(lines[i])].push_back(lines[i]);
    if (!ReadLines(dir / kParamBs, lines) || lines.size() < 2) {
        error = (dir / kParamBs).string() + " is missing or has no main-fit line";
        return false;
    }
    s.params_header = lines[0];
    s.params_main = lines[1];
    for (std::size_t i = 2; i < lines.size(); ++i) s.params[RunOf(lines[i])] = lines[i];
    if (!ReadLines(dir / kResume, lines) || ResumeMainPart(lines).empty()) {
        error = (dir / kResume).string() + " is missing or holds no main fit";
        return false;
    }
    s.resume_main = ResumeMainPart(lines);
    for (const std::string &l : lines) {
        if (l.rfind("run ", 0) == 0) s.resume_start[std::atoi(l.c_str() + 4)] = l;
        if (l.rfind("done ", 0) == 0) s.resume_done[std::atoi(l.c_str() + 5)] = l;
    }
    if (ReadLines(dir / kConfIntervals, lines) && !lines.empty() && lines[0].rfind("run,", 0) == 0)
        s.conf_header = lines[0];
    return true;
}

int YearRows(const fs::path &dir) {
    std::vector<std::string> lines;
    if (!ReadLines(dir / kResultMain, lines) || lines.empty()) return 0;
    return static_cast<int>(lines.size()) - 1;
}

// The last run r such that runs first..r all have their yearly rows, their parameter line
// and their record in the resume file (the library writes that record last).
int FinishedThrough(const ShardRows &s, int first, int last, int years) {
    int r = first - 1;
    while (r < last) {
        auto res = s.results.find(r + 1);
        if (!s.params.count(r + 1) || !s.resume_done.count(r + 1) || res == s.results.end() ||
            static_cast<int>(res->second.size()) != years)
            break;
        ++r;
    }
    return r;
}

std::vector<std::string> SplitCommas(const std::string &line) {
    std::vector<std::string> f;
    std::size_t from = 0;
    while (true) {
        std::size_t at = line.find(',', from);
        f.push_back(line.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
        from = at + 1;
    }
    return f;
}

// The k-th smallest of v[1..n] by the library's own selection (Hoare's, median of three),
// swap for swap.  Any selection finds the k-th smallest value, but among equal values it
// matters which element comes back: 0 and -0 compare equal and print as "0.000000" and
// "-0.000000", and the file must be the library's byte for byte.
double SelectLikeTheLibrary(long k, long n, double *v) {
    long l = 1, r = n;
    for (;;) {
        if (r <= l + 1) {
            if (r == l + 1 && v[r] < v[l]) std::swap(v[l], v[r]);
            return v[k];
        }
        const long mid = (l + r) / 2;
        std::swap(v[mid], v[l + 1]);
        if (v[l + 1] > v[r]) std::swap(v[l + 1], v[r]);
        if (v[l] > v[r]) std::swap(v[l], v[r]);
        if (v[l + 1] > v[l]) std::swap(v[l + 1], v[l]);
        const double a = v[l];
        long i = l + 1, j = r;
        for (;;) {
            do ++i; while (i < r && v[i] < a);
            do --j; while (j > l && v[j] > a);
            if (j < i) break;
            std::swap(v[i], v[j]);
        }
        v[l] = v[j];
        v[j] = a;
        if (j >= k) r = j - 1;
        if (j <= k) l = i;
    }
}

// Result_CI.csv for a whole series, from its results file: the empirical 2.5 % and 97.5 %
// limits over all n runs of the 25 quantities, year by year.  The values are read back
// from the file's six-decimal text, as the library itself reads them back after each run,
// so the limits are the same numbers.
bool BuildResultCi(const std::string &header, const std::vector<std::string> &rows, int n,
                   int years, std::string &out, std::string &error) {
    const std::vector<std::string> columns = SplitCommas(header);
    std::vector<int> col;
    for (const char *name : kCiNames) {
        auto it = std::find(columns.begin(), columns.end(), name);
        if (it == columns.end()) {
            error = std::string("the results files have no column ") + name;
            return false;
        }
        col.push_back(static_cast<int>(it - columns.begin()));
    }
    if (static_cast<int>(rows.size()) != n * years) {
        error = "the results files do not hold " + std::to_string(years) + " rows per run";
        return false;
    }
    // values[k][q][r]: year row k, quantity q, run r.
    std::vector<std::vector<std::vector<double>>> values(
        years, std::vector<std::vector<double>>(col.size(), std::vector<double>(n)));
    std::vector<double> year(years);
    for (int r = 0; r < n; ++r)
        for (int k = 0; k < years; ++k) {
            const std::vector<std::string> f = SplitCommas(rows[r * years + k]);
            if (f.size() < columns.size()) {
                error = "a row of the results files is short: " + rows[r * years + k].substr(0, 40);
                return false;
            }
            year[k] = std::strtod(f[1].c_str(), nullptr);
            for (std::size_t q = 0; q < col.size(); ++q)
                values[k][q][r] = std::strtod(f[col[q]].c_str(), nullptr);
        }
    // Ranks as the library computes them: floor(n x fraction) + 1, in double precision.
    const int lo = static_cast<int>(std::floor(n * 0.025)) + 1;
    const int hi = static_cast<int>(std::floor(n * 0.975)) + 1;
    std::string s = "run,year";
    for (const char *name : kCiNames) s += std::string(",") + name + "_lcl," + name + "_ucl";
    s += "\n";
    char b[128];
    for (int k = 0; k < years; ++k) {
        std::snprintf(b, sizeof b, "%d,%lf", n, year[k]);
        s += b;
        for (std::size_t q = 0; q < col.size(); ++q) {
            // Runs in order, one-based; the upper limit first, then the lower one on the vector
            // as the first selection left it, as the library does.
            std::vector<double> v(1, 0.0);
            v.insert(v.end(), values[k][q].begin(), values[k][q].end());
            const double ucl = SelectLikeTheLibrary(hi, n, v.data());
            const double lcl = SelectLikeTheLibrary(lo, n, v.data());
            std::snprintf(b, sizeof b, ",%lf,%lf", lcl, ucl);
            s += b;
        }
        s += "\n";
    }
    out = std::move(s);
    return true;
}

// Result_main_ConfIntervals.csv for a whole series: the library's run store replayed run by
// run from each run's stored values.  Every run's row holds the limits over runs 1..i, so a
// shard of runs 11..25 cannot write its own rows; the values it stored at full precision
// give the same lists, ranks and limits as one run over the whole series.
bool BuildConfIntervals(const std::string &header, const std::vector<const std::string *> &done,
                        const std::vector<double> &year, double lower, double upper,
                        std::string &out, std::string &error) {
    const int years = static_cast<int>(year.size());
    if (SplitCommas(header).size() != 2 + 2 * static_cast<std::size_t>(kStoreValues)) {
        error = "Result_main_ConfIntervals.csv of the first shard has an unexpected header";
        return false;
    }
    // Halves round away from zero; for 0 <= f < 1 this is floor(i f) + 1, within 1..i.
    auto rank = [](int i, double f) {
        double r = std::round(static_cast<double>(i) * f + 0.5);
        return r < 1 ? 1 : (r > i ? i : static_cast<int>(r));
    };
    std::vector<std::vector<std::vector<double>>> lists(
        years, std::vector<std::vector<double>>(kStoreValues));
    std::string s = header + "\n";
    char b[128];
    for (std::size_t run = 0; run < done.size(); ++run) {
        const int i = static_cast<int>(run) + 1;
        std::vector<double> v;
        std::istringstream tokens(*done[run]);
        for (std::string t; tokens >> t;) v.push_back(std::strtod(t.c_str(), nullptr));
        const std::size_t need = static_cast<std::size_t>(years) * kStoreValues;
        if (v.size() < need + 2) {
            error = "the record of run " + std::to_string(i) + " in " + kResume + " is short";
            return false;
        }
        const double *values = v.data() + (v.size() - need);
        const int rl = rank(i, lower), ru = rank(i, upper);
        for (int k = 0; k < years; ++k) {
            std::snprintf(b, sizeof b, "%d,%lf", i, year[k]);
            s += b;
            for (int q = 0; q < kStoreValues; ++q) {
                std::vector<double> &list = lists[k][q];
                const double x = values[k * kStoreValues + q];
                // A new value goes before the values equal to it.
                auto at = std::find_if(list.begin(), list.end(), [x](double y) { return x <= y; });
                list.insert(at, x);
                std::snprintf(b, sizeof b, ",%lf,%lf", list[rl - 1], list[ru - 1]);
                s += b;
            }
            s += "\n";
        }
    }
    out = std::move(s);
    return true;
}

}  // namespace

bool Shard_ParseRange(const std::string &text, RunRange &range, std::string &error) {
    int a = 0, b = 0;
    char dash = 0, extra = 0;
    int got = std::sscanf(text.c_str(), "%d%c%d%c", &a, &dash, &b, &extra);
    if (got == 1) b = a;
    if (!(got == 1 || (got == 3 && dash == '-')) || a < 1 || b < a) {
        error = "--runs " + text + ": give the bootstrap runs as FIRST-LAST, e.g. 11-25 "
                "(1 <= FIRST <= LAST)";
        return false;
    }
    range = RunRange{a, b};
    return true;
}

std::string Shard_Hash(const std::string &bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char ch : bytes) {
        h ^= ch;
        h *= 1099511628211ull;
    }
    char b[24];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(h));
    return b;
}

std::string Shard_ConfigHash(const std::string &config_text) { return Shard_Hash(config_text); }

std::string Shard_MainFitHash(const fs::path &main_dir, std::string &why) {
    MainFit m;
    return ReadMainFit(main_dir, m, why) ? m.Hash() : "";
}

bool Shard_WriteManifest(const fs::path &dir, const ShardManifest &m) {
    std::ostringstream s;
    s << "# A shard of a bootstrap series: written by `tarn run --runs A-B --shard-dir`, read by\n"
         "# `tarn merge`, which checks that its shards make up exactly one series.\n"
      << "format = " << m.format << "\n"
      << "configuration = " << TomlText(m.configuration) << "\n"
      << "configuration_hash = " << TomlText(m.configuration_hash) << "\n"
      << "main_fit_folder = " << TomlText(m.main_fit_folder) << "\n"
      << "main_fit_hash = " << TomlText(m.main_fit_hash) << "\n"
      << "series_runs = " << m.series_runs << "\n"
      << "ci_lower = " << Exact(m.ci_lower) << "\n"
      << "ci_upper = " << Exact(m.ci_upper) << "\n"
      << "first_run = " << m.runs.first << "\n"
      << "last_run = " << m.runs.last << "\n"
      << "finished_through = " << m.finished_through << "\n"
      << "complete = " << (m.complete ? "true" : "false") << "\n";
    return WriteFileAtomically(dir / kShardManifest, s.str());
}

bool Shard_ReadManifest(const fs::path &dir, ShardManifest &m, std::string &error) {
    const fs::path file = dir / kShardManifest;
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        error = dir.string() + ": not a shard folder (it has no " + kShardManifest + ")";
        return false;
    }
    try {
        toml::table t = toml::parse_file(file.string());
        m = ShardManifest{};
        m.format = t["format"].value_or(0);
        m.configuration = t["configuration"].value_or(std::string());
        m.configuration_hash = t["configuration_hash"].value_or(std::string());
        m.main_fit_folder = t["main_fit_folder"].value_or(std::string());
        m.main_fit_hash = t["main_fit_hash"].value_or(std::string());
        m.series_runs = t["series_runs"].value_or(0);
        m.ci_lower = t["ci_lower"].value_or(0.0);
        m.ci_upper = t["ci_upper"].value_or(0.0);
        m.runs.first = t["first_run"].value_or(0);
        m.runs.last = t["last_run"].value_or(0);
        m.finished_through = t["finished_through"].value_or(0);
        m.complete = t["complete"].value_or(false);
    } catch (const toml::parse_error &e) {
        error = file.string() + ": cannot be read (" + std::string(e.description()) + ")";
        return false;
    }
    if (m.format != 1 || m.configuration_hash.empty() || m.main_fit_hash.empty() ||
        m.series_runs < 1 || m.runs.first < 1 || m.runs.last < m.runs.first) {
        error = file.string() + ": is not a manifest this version of tarn wrote";
        return false;
    }
    return true;
}

bool Shard_Prepare(const RunConfig &c, const std::string &config_text, const RunRange &range,
                   const fs::path &main_dir, const fs::path &shard_dir,
                   std::vector<std::string> &errors) {
    if (!c.BootstrapOn()) {
        errors.push_back(c.source + ": a shard computes bootstrap runs; set [bootstrap] enabled = true");
        return false;
    }
    if (range.last > c.BootstrapRuns()) {
        errors.push_back("--runs " + RangeText(range.first, range.last) + ": the series has " +
                         std::to_string(c.BootstrapRuns()) + " runs ([bootstrap] runs)");
        return false;
    }
    std::error_code ec;
    if (fs::weakly_canonical(shard_dir, ec) == fs::weakly_canonical(main_dir, ec)) {
        errors.push_back("--shard-dir " + shard_dir.string() +
                         ": is the main fit's own folder; give each shard a folder of its own");
        return false;
    }
    std::string why;
    MainFit main;
    if (!ReadMainFit(main_dir, main, why)) {
        errors.push_back("no finished main fit in " + main_dir.string() + " (" + why +
                         "): run `tarn run " + c.source + " --main-only` first; every shard "
                         "takes the main fit from it");
        return false;
    }
    if (fs::exists(shard_dir, ec)) {
        ShardManifest old;
        std::string e;
        bool is_shard = Shard_ReadManifest(shard_dir, old, e);
        bool empty = fs::is_directory(shard_dir, ec) && fs::is_empty(shard_dir, ec);
        if (!is_shard && !empty) {
            errors.push_back("--shard-dir " + shard_dir.string() +
                             ": exists and is not a shard folder; give an empty or new folder");
            return false;
        }
    }
    fs::create_directories(shard_dir, ec);
    if (ec) {
        errors.push_back("cannot create the shard folder " + shard_dir.string() + ": " + ec.message());
        return false;
    }
    // An earlier shard's files in the folder would be taken for this one's.
    for (const char *f : {kResultBs, kParamBs, kConfIntervals, kResultCi, kResultMain, kResume,
                          kShardManifest})
        fs::remove(shard_dir / f, ec);

    // The main fit the shard continues from, as it was read for its hash.
    FileSet files(shard_dir);
    std::string error;
    if (!files.Add(kResultMain, main.results, error) || !files.Add(kResume, main.resume, error) ||
        !files.Add(kParamBs, main.params[0] + "\n" + main.params[1] + "\n", error) ||
        !files.Commit(error)) {
        errors.push_back("cannot copy the main fit into " + shard_dir.string() + " (" + error + ")");
        return false;
    }
    ShardManifest m;
    m.configuration = c.source;
    m.configuration_hash = Shard_ConfigHash(config_text);
    m.main_fit_folder = fs::absolute(main_dir, ec).lexically_normal().string();
    m.main_fit_hash = main.Hash();
    m.series_runs = c.BootstrapRuns();
    m.ci_lower = c.ci_lower;
    m.ci_upper = c.ci_upper;
    m.runs = range;
    m.finished_through = range.first - 1;
    if (!Shard_WriteManifest(shard_dir, m)) {
        errors.push_back("cannot write " + (shard_dir / kShardManifest).string());
        return false;
    }
    return true;
}

bool Shard_Finish(const fs::path &shard_dir) {
    ShardManifest m;
    std::string error;
    if (!Shard_ReadManifest(shard_dir, m, error)) return false;
    ShardRows rows;
    m.finished_through = m.runs.first - 1;
    if (ReadShardRows(shard_dir, rows, error))
        m.finished_through = FinishedThrough(rows, m.runs.first, m.runs.last, YearRows(shard_dir));
    m.complete = m.finished_through == m.runs.last;
    Shard_WriteManifest(shard_dir, m);
    return m.complete;
}

int Shard_Merge(const std::vector<std::string> &dirs, const std::string &out_dir) {
    std::vector<std::string> errors;
    struct Shard {
        fs::path dir;
        ShardManifest m;
    };
    std::vector<Shard> shards;
    for (const std::string &d : dirs) {
        Shard s{d, {}};
        std::string e;
        if (Shard_ReadManifest(s.dir, s.m, e)) shards.push_back(s);
        else errors.push_back(e);
    }
    if (dirs.empty()) errors.push_back("name the shard folders to merge");
    if (!errors.empty() || shards.empty()) {
        for (const std::string &e : errors) Say(2, "error: %s\n", e.c_str());
        return kExitMerge;
    }

    // One series: the same configuration, the same main fit, the same length.
    const Shard &ref = shards.front();
    for (const Shard &s : shards) {
        if (s.m.configuration_hash != ref.m.configuration_hash)
            errors.push_back(s.dir.string() + " was run with another configuration than " +
                             ref.dir.string() + " (" + s.m.configuration + " vs " +
                             ref.m.configuration + ", contents differ)");
        else if (s.m.main_fit_hash != ref.m.main_fit_hash)
            errors.push_back(s.dir.string() + " continues another main fit than " + ref.dir.string() +
                             " (from " + s.m.main_fit_folder + " vs " + ref.m.main_fit_folder + ")");
        else if (s.m.series_runs != ref.m.series_runs)
            errors.push_back(s.dir.string() + " belongs to a series of " + std::to_string(s.m.series_runs) +
                             " runs, " + ref.dir.string() + " to one of " + std::to_string(ref.m.series_runs));
        if (!s.m.complete)
            errors.push_back(s.dir.string() + ": the shard of runs " + RangeText(s.m.runs.first, s.m.runs.last) +
                             " is incomplete (" +
                             (s.m.finished_through >= s.m.runs.first
                                  ? "runs " + RangeText(s.m.runs.first, s.m.finished_through) + " finished"
                                  : std::string("no run finished")) +
                             "); run it again");
    }
    // Exactly runs 1..n, each once.
    std::vector<const Shard *> order;
    for (const Shard &s : shards) order.push_back(&s);
    std::stable_sort(order.begin(), order.end(),
                     [](const Shard *a, const Shard *b) { return a->m.runs.first < b->m.runs.first; });
    int covered = 0;
    const Shard *prev = nullptr;
    for (const Shard *s : order) {
        if (s->m.runs.first > covered + 1)
            errors.push_back("runs " + RangeText(covered + 1, s->m.runs.first - 1) +
                             " are missing: no shard holds them");
        else if (s->m.runs.first <= covered)
            errors.push_back("runs " + RangeText(s->m.runs.first, std::min(covered, s->m.runs.last)) +
                             " are in two shards: " + prev->dir.string() + " and " + s->dir.string());
        if (s->m.runs.last > covered) {
            covered = s->m.runs.last;
            prev = s;
        }
    }
    if (covered < ref.m.series_runs)
        errors.push_back("runs " + RangeText(covered + 1, ref.m.series_runs) + " of the series of " +
                         std::to_string(ref.m.series_runs) + " are missing: no shard holds them");

    fs::path out = out_dir.empty() ? fs::path(ref.m.main_fit_folder) : fs::path(out_dir);
    std::error_code ec;
    // The rows of every shard, checked against its manifest.
    std::vector<ShardRows> rows(order.size());
    const int years = errors.empty() ? YearRows(order.front()->dir) : 0;
    for (std::size_t i = 0; errors.empty() && i < order.size(); ++i) {
        std::string e;
        const Shard &s = *order[i];
        if (!ReadShardRows(s.dir, rows[i], e)) {
            errors.push_back(e);
            continue;
        }
        if (FinishedThrough(rows[i], s.m.runs.first, s.m.runs.last, years) != s.m.runs.last)
            errors.push_back(s.dir.string() + ": its files do not hold every run of " +
                             RangeText(s.m.runs.first, s.m.runs.last) + " although its manifest says so");
        else if ((i == 0 && rows[0].results_header.empty()) ||
                 (!rows[i].results_header.empty() && rows[i].results_header != rows[0].results_header) ||
                 rows[i].params_header != rows[0].params_header ||
                 rows[i].params_main != rows[0].params_main ||
                 rows[i].resume_main != rows[0].resume_main)
            errors.push_back(s.dir.string() + ": its files' headers or main-fit line differ from " +
                             order.front()->dir.string() + "'s");
    }
    // The main fit the shards continue, as the first shard holds it (its manifest's hash says
    // it is the one the shard was run from).
    MainFit series_main;
    if (errors.empty()) {
        std::string why;
        if (!ReadMainFit(order.front()->dir, series_main, why))
            errors.push_back(order.front()->dir.string() + ": " + why);
        else if (series_main.Hash() != ref.m.main_fit_hash)
            errors.push_back(order.front()->dir.string() + ": its copy of the main fit is not the one "
                             "its manifest names");
    }
    // Writing beside another main fit would mix two series: every part of a main fit the
    // target folder holds must be the series' own.
    if (errors.empty()) {
        const std::string differs = OtherMainFit(out, series_main);
        if (!differs.empty())
            errors.push_back(out.string() + " holds another main fit than the one the shards "
                             "continue (" + differs + "); merge into a new folder with -o");
    }
    if (!errors.empty()) {
        for (const std::string &e : errors) Say(2, "error: %s\n", e.c_str());
        Say(2, "tarn merge: the shards do not make up one series; nothing was written\n");
        return kExitMerge;
    }

    std::string result_bs = rows[0].results_header + "\n";
    std::string param_bs = rows[0].params_header + "\n" + rows[0].params_main + "\n";
    std::string resume = rows[0].resume_main;
    std::vector<std::string> all_rows;
    std::vector<const std::string *> done;
    for (std::size_t i = 0; i < order.size(); ++i)
        for (int r = order[i]->m.runs.first; r <= order[i]->m.runs.last; ++r) {
            for (const std::string &line : rows[i].results[r]) {
                result_bs += line + "\n";
                all_rows.push_back(line);
            }
            param_bs += rows[i].params[r] + "\n";
            auto start = rows[i].resume_start.find(r);
            if (start != rows[i].resume_start.end()) resume += start->second + "\n";
            resume += rows[i].resume_done[r] + "\n";
            done.push_back(&rows[i].resume_done[r]);
        }
    std::vector<double> year;
    for (int k = 0; k < years && k < static_cast<int>(all_rows.size()); ++k)
        year.push_back(std::strtod(SplitCommas(all_rows[k])[1].c_str(), nullptr));
    std::string result_ci, conf, error;
    if (!BuildResultCi(rows[0].results_header, all_rows, ref.m.series_runs, years, result_ci, error) ||
        !BuildConfIntervals(rows[0].conf_header, done, year, ref.m.ci_lower, ref.m.ci_upper, conf,
                            error)) {
        Say(2, "error: %s\ntarn merge: nothing was written\n", error.c_str());
        return kExitMerge;
    }

    // Every file of the merge reaches the folder together, or none does and the earlier ones
    // stay as they were; and not while a run writes into the folder (its lock).
    const bool created = !fs::exists(out, ec) && fs::create_directories(out, ec);
    FileSet files(out);
    error.clear();
    bool ok = !ec;
    if (!ok) error = "cannot create " + out.string() + ": " + ec.message();
    if (ok && !Staging_LockOutput(out, error)) {
        Say(2, "error: %s\ntarn merge: nothing was written\n", error.c_str());
        return kExitMerge;
    }
    // The main fit's results, when the folder has none (a link to nothing is replaced).
    if (ok && !fs::exists(out / kResultMain, ec)) ok = files.Add(kResultMain, series_main.results, error);
    ok = ok && files.Add(kResultBs, result_bs, error) && files.Add(kConfIntervals, conf, error) &&
         files.Add(kParamBs, param_bs, error) && files.Add(kResultCi, result_ci, error) &&
         files.Add(kResume, resume, error) && files.Commit(error);
    if (!ok) {
        files.Discard();
        if (created) fs::remove(out, ec);
        Say(2, "error: %s\ntarn merge: cannot write the merged files into %s; nothing "
                             "was written\n", error.c_str(), out.string().c_str());
        return kExitMerge;
    }
    Say(1, "Merged %zu shard%s: bootstrap runs 1-%d of %s into %s\n", order.size(),
                order.size() == 1 ? "" : "s", ref.m.series_runs, ref.m.configuration.c_str(),
                out.string().c_str());
    return kExitOk;
}

}  // namespace tarn_host
