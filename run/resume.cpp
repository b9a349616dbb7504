/*
 * Records what a bootstrap series was started from and later tells whether a configuration and its
 * data still match. Resume_NewNote renders the settings as text and digests the input files,
 * Resume_WriteRunNote stores the result as one line per item, and Resume_ReadRunNote parses it
 * back for Resume_Changes, which computes the same values afresh and compares them as strings. The
 * text form of a value is therefore part of the note format: formatting a setting differently
 * makes existing notes look changed. How far a series got and which main fit it belongs to are
 * read from the result files instead, without the note.
 */
#include "resume.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "shard.h"

namespace fs = std::filesystem;

namespace tarn_host {
namespace {

// Stands where a digest would and is written into notes, so with another word here a file absent
// both then and now would be reported as a change.
constexpr const char *kMissing = "missing";

// An empty file succeeds with an empty out, so it gets a digest of its own and is not confused
// with a missing one.
bool ReadBytes(const fs::path &p, std::string &out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Numbers exactly (17 significant digits read back to the same double), and as short as
// that allows: 1996 rather than 1996.0000.
std::string Number(double v) {
    char b[40];
    // 1996 prints as 1996, and 0.1 as 0.10000000000000001. The longest result, with sign, point
    // and a three-digit exponent, is 24 characters, well within the buffer.
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

// A text on one line of the note: quoted, with anything but printable ASCII escaped.
std::string Quoted(const std::string &s) {
    std::string q = "\"";
    // The unsigned type matters: as a negative char, a byte from 0x80 up would be widened with its
    // sign and print more than two hex digits. A line feed becomes \x0a, which keeps the value on
    // one line for the getline-based reader.
    for (unsigned char ch : s) {
        if (ch == '"' || ch == '\\') {
            q += '\\';
            q += static_cast<char>(ch);
        } else if (ch < 0x20 || ch >= 0x7f) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", ch);
            q += b;
        } else {
            q += static_cast<char>(ch);
        }
    }
    return q + "\"";
}

// An unset option is recorded as the bare word default. Quoted texts cannot collide with it: a
// country named default is written with its quotes. Setting an option explicitly thus counts as a
// change from leaving it unset, whatever value it is given.
template <class T, class F>
std::string Or(const std::optional<T> &v, F text) {
    return v ? text(*v) : std::string("default");
}
// std::to_string is overloaded and cannot be passed to Or by name, hence this wrapper.
std::string Int(int v) { return std::to_string(v); }
// Any nonzero value reads as true, so going from 1 to 2 is not a change.
std::string Bool(int v) { return v ? "true" : "false"; }
// A choice by the word the configuration gives it.
std::string Distribution(int v) { return v == 1 ? "\"poisson\"" : v == 2 ? "\"negative_binomial\"" : Int(v); }
// A code without a word falls back to its number, so it is still recorded and compared. The quoted
// "default" for 0 differs from the bare default that Or gives an unset option.
std::string Solver(int v) {
    return v == 0 ? "\"default\"" : v == 1 ? "\"fast\"" : v == 2 ? "\"implicit\"" : Int(v);
}
std::string Strategy(int v) {
    return v == 0 ? "\"standard\"" : v == 1 ? "\"robust\"" : v == 2 ? "\"gradient\"" : Int(v);
}
std::string Scheme(int v) {
    return v == 0 ? "\"auto\"" : v == 1 ? "\"independent\"" : v == 2 ? "\"shared\"" : Int(v);
}
std::string Years(const Window &w) {
    std::string s(1, '[');
    s += Number(w[0]);
    s += ", ";
    s += Number(w[1]);
    return s + "]";
}
// An empty list gives "[]"; otherwise the form is "[1, 0, 2]".
std::string Ints(const std::vector<int> &v) {
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
    return s + "]";
}

// The digest covers keys, values and their order. Renaming, reordering or adding a setting in
// Resume_Settings therefore changes it for every note already written, even if the configuration
// stayed the same.
std::string SettingsHash(const NamedValues &settings) {
    std::string text;
    for (const auto &[key, value] : settings) text += key + " = " + value + "\n";
    return Shard_Hash(text);
}

// The note's values, by name, for comparing.
std::map<std::string, std::string> ByName(const NamedValues &v) { return {v.begin(), v.end()}; }

}  // namespace

// Builds the list that is both hashed and written out line by line. The two lists of variable
// length are rendered first, each into a single value.
NamedValues Resume_Settings(const RunConfig &c) {
    std::string breakpoints = "[";
    for (std::size_t i = 0; i < c.breakpoints.size(); ++i) {
        const Breakpoint &b = c.breakpoints[i];
        breakpoints += (i ? ", " : "") + Number(b.year);
        // A fixed breakpoint is written as "1996", a sampled one as "1996 in [1994, 1998]". The
        // bounds of a fixed one are left out, so editing them is not a change.
        if (b.sample) breakpoints += " in [" + Number(b.lo) + ", " + Number(b.hi) + "]";
    }
    breakpoints += "]";
    std::string matrix = "[";
    // One inner list per row, as in "[[0, 1], [2, 2]]", so that moving an entry from one row to
    // the next alters the text.
    for (std::size_t s = 0; s < c.matrix.size(); ++s) matrix += (s ? ", " : "") + Ints(c.matrix[s]);
    matrix += "]";
    // The section is part of the key because names such as enabled occur in several sections. A
    // key must not contain " = ", since the reader ends the key at the first one.
    return {
        {"[period] first_year", Or(c.first_year, Int)},
        {"[period] last_year", Or(c.last_year, Int)},
        {"[data] country", Or(c.country, Quoted)},
        {"[data] population_group", Or(c.population_group, Int)},
        {"[data] model_version", Or(c.model_version, Quoted)},
        {"[data] list_separator", Or(c.list_separator, Quoted)},
        {"[data] decimal_separator", Or(c.decimal_separator, Quoted)},
        {"[fit_windows] hiv", Or(c.win_hiv, Years)},
        {"[fit_windows] cd4", Or(c.win_cd4, Years)},
        {"[fit_windows] hiv_aids", Or(c.win_hiv_aids, Years)},
        {"[fit_windows] aids", Or(c.win_aids, Years)},
        {"[fit] distribution", Or(c.fit_dist, Distribution)},
        {"[fit] dispersion", Or(c.dispersion, Number)},
        {"[fit] max_iterations", Or(c.max_iterations, Int)},
        {"[fit] random_start", Or(c.random_start, Bool)},
        {"[fit] solver", Or(c.solver, Solver)},
        {"[fit] strategy", Strategy(c.fit_strategy)},
        {"[incidence] enabled", Bool(c.incidence)},
        {"[incidence] knots", Or(c.knots, Int)},
        {"[incidence] spline_type", Or(c.spline_type, Int)},
        {"[incidence] first_weight_zero", Or(c.first_weight_zero, Bool)},
        {"[incidence] last_weight_fixed", Or(c.last_weight_fixed, Bool)},
        {"[incidence] auto_fix_leading", Or(c.auto_fix_leading, Bool)},
        {"[incidence] start_weight_reset", Ints(c.start_weight_reset)},
        {"[diagnosis_rates] intervals", Or(c.intervals, Int)},
        {"[diagnosis_rates] breakpoints", breakpoints},
        {"[diagnosis_rates] matrix", matrix},
        {"[diagnosis_rates] delta4_factor", Or(c.delta4_factor, Number)},
        {"[progression] preset", Or(c.preset, Int)},
        {"[bootstrap] enabled", Or(c.bootstrap, Bool)},
        {"[bootstrap] seed", Or(c.seed, Int)},
        {"[bootstrap] scheme", Or(c.bootstrap_scheme, Scheme)},
        {"[bootstrap] ci_lower", Number(c.ci_lower)},
        {"[bootstrap] ci_upper", Number(c.ci_upper)},
        {"[reestimation] enabled", Or(c.reestimation, Bool)},
        {"[london] enabled", Or(c.london, Bool)},
        {"[london] aids_data", Or(c.london_aids, Bool)},
        {"[london] symptom_data", Or(c.london_symptoms, Bool)},
        {"[london] data_type", Or(c.london_data_type, Int)},
        {"[london] rate_weight", Or(c.london_rate_weight, Number)},
        {"[london] draws", Or(c.london_draws, Int)},
        {"[london] years", Or(c.win_london, Years)},
    };
}

NamedValues Resume_DataDigests(const RunConfig &c) {
    // The files the library reads (docs/data.md): the eleven series of the incidence
    // method, and the band files of each London data type that is switched on.
    std::vector<std::string> names = {"HIV.csv",       "HIV_CD4_1.csv", "HIV_CD4_2.csv",
                                      "HIV_CD4_3.csv", "HIV_CD4_4.csv", "HIVAIDS.csv",
                                      "AIDS.csv",      "Inf.csv",       "Dead.csv",
                                      "Dead_Und.csv",  "Emig.csv"};
    // An unset switch counts as off, here and for the two data types below.
    if (c.london.value_or(0) == 1)
        for (int type = 1; type <= 2; ++type) {
            // Type 1 follows london_aids and type 2 london_symptoms. Each adds ten names, for
            // example HIV_CD4_LM_2_3.csv for type 2, band 3, so with both on the list grows from
            // 11 to 31.
            if ((type == 1 ? c.london_aids : c.london_symptoms).value_or(0) == 0) continue;
            for (int band = 0; band <= 9; ++band)
                names.push_back("HIV_CD4_LM_" + std::to_string(type) + "_" + std::to_string(band) + ".csv");
        }
    NamedValues digests;
    for (const std::string &name : names) {
        std::string bytes;
        std::error_code ec;
        // The error_code overload keeps a failed lookup from throwing. A directory of that name,
        // or a file that cannot be opened, is recorded as missing too.
        const bool there = fs::is_regular_file(c.input_dir / name, ec) && ReadBytes(c.input_dir / name, bytes);
        digests.emplace_back(name, there ? Shard_Hash(bytes) : kMissing);
    }
    return digests;
}

// The digests describe the input files at the moment of this call, so it belongs at the start of a
// series, before the data can change.
SeriesNote Resume_NewNote(const RunConfig &c, const fs::path &config_file) {
    SeriesNote note;
    note.example = config_file.empty();
    // Made absolute so that the note can be used from another working directory; the normalising
    // is purely textual and does not resolve links.
    if (!note.example) note.config_file = fs::absolute(config_file).lexically_normal();
    note.settings = Resume_Settings(c);
    note.settings_hash = SettingsHash(note.settings);
    note.data = Resume_DataDigests(c);
    return note;
}

bool Resume_WriteRunNote(const fs::path &out_dir, const SeriesNote &note) {
    std::ostringstream s;
    s << "# Written by tarn run: the configuration of the runs in this folder and what their\n"
         "# series started from (the settings as the library received them, a digest of each\n"
         "# input file), read by `tarn run --resume` to continue the series on the same.\n";
    if (note.example) s << "example\n";
    else s << "config " << note.config_file.string() << "\n";
    s << "settings " << note.settings_hash << "\n";
    for (const auto &[key, value] : note.settings) s << "setting " << key << " = " << value << "\n";
    for (const auto &[name, digest] : note.data) s << "data " << name << " " << digest << "\n";
    // The whole text is built before the file is opened, so its length is known and the write can
    // be checked against it.
    const std::string text = s.str();
    // Never through a link of that name to somewhere outside the folder.
    const int fd = ::open((out_dir / kRunNoteFile).c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Also the outcome when the name is a symbolic link, which O_NOFOLLOW refuses to open.
    if (fd < 0) return false;
    std::size_t done = 0;
    // write may take only part of the text, so the loop goes on from done. An interrupted call is
    // repeated; any other error, or no progress, ends the loop with done short of the size.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // close comes first in the condition so that it runs even after a short write. Its result
    // counts because some file systems report a failed write only then.
    return ::close(fd) == 0 && done == text.size();
}

bool Resume_ReadRunNote(const fs::path &out_dir, SeriesNote &note, std::string &why) {
    std::ifstream in(out_dir / kRunNoteFile);
    if (!in) {
        why = "no " + std::string(kRunNoteFile) + " in " + out_dir.string() +
              " (the folder of a tarn run names its configuration there)";
        return false;
    }
    // Starts from an empty note, so nothing the caller had in it mixes with what is read.
    note = SeriesNote{};
    bool named = false;
    // Each kind of line is known by its first word with the blank after it, which is what keeps
    // "setting " and "settings " apart. Lines of an unknown kind are ignored.
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        if (line == "example") {
            note.example = named = true;
        } else if (line.rfind("config ", 0) == 0) {
            note.config_file = line.substr(7);
            named = true;
        } else if (line.rfind("settings ", 0) == 0) {
            note.settings_hash = line.substr(9);
        } else if (line.rfind("setting ", 0) == 0) {
            // The search starts at 8, the length of "setting ". The first " = " ends the key, so a
            // value may itself contain one: a line for [fit] solver gives that key and everything
            // after the sign as the value.
            const std::size_t eq = line.find(" = ", 8);
            if (eq != std::string::npos)
                note.settings.emplace_back(line.substr(8, eq - 8), line.substr(eq + 3));
        } else if (line.rfind("data ", 0) == 0) {
            // For "data HIV.csv missing" the name starts at 5, the blank is found at 12 and the
            // rest from 13 is the digest. This works because the file names contain no blanks.
            const std::size_t blank = line.find(' ', 5);
            if (blank != std::string::npos)
                note.data.emplace_back(line.substr(5, blank - 5), line.substr(blank + 1));
        }
    }
    if (!named) why = std::string(kRunNoteFile) + " in " + out_dir.string() + " names no configuration";
    return named;
}

// Settings are compared first, then the data files. The path of the configuration file is not
// compared, so moving or renaming it is no change.
std::vector<std::string> Resume_Changes(const SeriesNote &note, const RunConfig &c) {
    std::vector<std::string> changes;
    // Without a settings digest the data are not compared either.
    if (note.settings_hash.empty()) return changes;
    const NamedValues now = Resume_Settings(c);
    // The digest decides whether anything changed; the recorded values serve only to say what.
    if (SettingsHash(now) != note.settings_hash) {
        const auto then = ByName(note.settings);
        const std::size_t before = changes.size();
        for (const auto &[key, value] : now) {
            const auto it = then.find(key);
            // The key is absent from the note, for example because it was added to Resume_Settings
            // after the note was written.
            const std::string was = it == then.end() ? "not recorded" : it->second;
            if (was != value)
                changes.push_back(key + ": " + was + " when the series started, now " + value);
        }
        // The loop looks only at present keys, so a setting found only in the note, or a different
        // order, leaves no line of its own. This general line keeps the result from being empty,
        // which would mean no change.
        if (changes.size() == before)
            changes.push_back("the settings: they differ from those recorded in " +
                              std::string(kRunNoteFile));
    }
    const auto then = ByName(note.data);
    const auto current = Resume_DataDigests(c);
    for (const auto &[name, digest] : current) {
        const fs::path file = c.input_dir / name;
        const auto it = then.find(name);
        // A file the note does not list has nothing to be compared with. That happens when a
        // London data type was switched on since, which the settings above already report.
        if (it == then.end() || it->second == digest) continue;
        if (digest == kMissing)
            changes.push_back("data file " + file.string() + ": missing now (it was read when the series started)");
        else if (it->second == kMissing)
            changes.push_back("data file " + file.string() + ": there now (it was missing when the series started)");
        else
            changes.push_back("data file " + file.string() + ": its contents differ");
    }
    return changes;
}

// The parameter file must show a main fit before anything else counts; after that the library's
// record, if there is one, takes precedence over the run numbers found there.
int Resume_LastFinishedRun(const fs::path &out_dir) {
    std::ifstream params(out_dir / "Param_BS.csv");
    std::string line;
    bool main = false;
    int from_params = 0;
    if (std::getline(params, line)) {   // the header
        while (std::getline(params, line)) {
            if (line.empty()) continue;
            // atoi stops at the first character that is not a digit, so it picks the run number
            // off the front of the line. Run 0 is the main fit; of the others the highest is kept,
            // whatever their order.
            const int run = std::atoi(line.c_str());
            if (run == 0) main = true;
            else if (run > from_params) from_params = run;
        }
    }
    // Tested before the record file is opened: without a main fit its "done" lines do not matter.
    if (!main) return -1;

    std::ifstream in(out_dir / "Resume_BS.txt", std::ios::binary);
    // Only the absence of the file leads to the parameter file's count. A record without any
    // complete "done" line gives 0.
    if (!in) return from_params;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only complete lines count: a record cut short by a killed process has no line end,
    // and the library ignores it too.
    int last = 0;
    // Given "done 12", "done 13" and a final "done 14" without a line feed, find fails on the
    // third and the result is 13. The last complete record wins, not the highest number.
    for (std::size_t pos = 0, end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1)
        if (text.compare(pos, 5, "done ") == 0) last = std::atoi(text.c_str() + pos + 5);
    return last;
}

std::string Resume_MainFitKey(const fs::path &dir) {
    std::string main, params;
    if (!ReadBytes(dir / "Result_main.csv", main) || main.empty() ||
        !ReadBytes(dir / "Param_BS.csv", params))
        return "";
    // The header and line 0.
    const std::size_t header = params.find('\n');
    const std::size_t line0 = header == std::string::npos ? header : params.find('\n', header + 1);
    if (line0 == std::string::npos) return "";
    // The cut at line0 leaves out the bootstrap lines that follow, so the key stays the same while
    // the series grows.
    return Shard_Hash(main) + Shard_Hash(params.substr(0, line0));
}

}  // namespace tarn_host
