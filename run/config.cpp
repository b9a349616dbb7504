// Reading the run configuration.  The library stores whatever it is given, so this is
// where a value that does not fit its fixed arrays, or that makes no sense for the model,
// is stopped - with the file, the line and the key, before anything runs.
#include "config.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <locale>
#include <set>
#include <sstream>
#include <string_view>

// Must stand before the include: with exceptions on, toml::parse throws parse_error, which
// Config_Build and ParseSetting catch. With 0 it would return a result object instead, and neither
// function would work as written.
#define TOML_EXCEPTIONS 1
#include <toml++/toml.h>

#include "linelist/case.h"
#include "linelist/dates.h"
#include "tarn.h"
#include "toml_text.h"

namespace fs = std::filesystem;

namespace tarn_host {
namespace {

// Capacities of the library's records.
constexpr int kMaxYearSpan = 49;        // yearly arrays hold 50 slots
// Messages and the range texts of kKeys spell several of these limits out as plain numbers (49,
// 21, 13, 153), so a changed constant needs its texts changed too.
constexpr int kMaxIntervals = 21;       // time grid of 22 points
constexpr int kSplineOrder = 4;
// The knot sequences of the orders 1..4 need knots + 2 * (4 + 1) entries of the library's
// 23: at most 13 internal knots (the 18 weights the records could hold are never reached).
constexpr int kMaxKnots = 23 - 2 * (kSplineOrder + 1);
constexpr int kMaxIterations = 100;     // the objective history keeps 101 entries
constexpr int kMaxBootstrap = 1000;     // stored runs per quantity
constexpr int kMaxBeta = 153;
constexpr int kStages = 5;              // CD4 categories 1..4 and AIDS
constexpr int kReestimationRuns = 250;
constexpr int kMaxLondonDraws = 10000000;
constexpr int kMaxThreads = 1024;
// Longest output and input file names the library appends to the directories.
constexpr std::size_t kPathLimit = 259;
// sizeof counts the terminating zero, hence the - 1. The two names have 30 and 19 characters with
// their slash, which leaves 229 for the output folder and 240 for the input folder.
constexpr std::size_t kLongestOutputName = sizeof("/Result_main_ConfIntervals.csv") - 1;
constexpr std::size_t kLongestInputName = sizeof("/HIV_CD4_LM_1_9.csv") - 1;

// The known name nearest to a misspelt one (at most two letters added, dropped or changed,
// and fewer than half of its letters), for a "did you mean" hint; "" when none is near.
std::string Closest(std::string_view name, const std::vector<const char *> &known) {
    std::string best;
    // One more than the largest distance accepted. A later name replaces the best one only when it
    // is strictly nearer, so on a tie the earlier name in the list wins.
    std::size_t best_d = 3;
    for (const char *k : known) {
        const std::string_view b(k);
        // The edit distance, with one row in place of the whole table: before step i, row[j] is
        // the number of edits between the first i - 1 letters of name and the first j letters of
        // the known name. For an empty prefix that is 0, 1, 2 and so on.
        std::vector<std::size_t> row(b.size() + 1);
        for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
        for (std::size_t i = 1; i <= name.size(); ++i) {
            // diag keeps the value up and to the left, which has already been overwritten in row
            // when the next cell needs it.
            std::size_t diag = row[0];
            row[0] = i;
            for (std::size_t j = 1; j <= b.size(); ++j) {
                const std::size_t up = row[j];
                row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (name[i - 1] == b[j - 1] ? 0 : 1)});
                diag = up;
            }
        }
        const std::size_t d = row[b.size()];
        // "knot" against "knots" has d = 1, and 2 < 4 lets the hint through; two wrong letters in
        // a four-letter word fail, as 4 < 4 is false. A two-letter name gets no hint for a
        // misspelling, since one edit already gives 2 < 2.
        if (d < best_d && 2 * d < std::max<std::size_t>(name.size(), 2)) {
            best_d = d;
            best = k;
        }
    }
    return best;
}

// The way from TOML nodes to checked values. A getter returns nothing both for an absent key,
// silently, and for a refused value, after adding a message, so the caller can go on and collect
// further problems. Whether the configuration is usable is therefore told by the errors list and
// not by the values. The list is held by reference and must outlive the Reader.
class Reader {
public:
    // relations: also check the values of a key against the other keys (the period of a
    // window, intervals of the breakpoints, ...), which only a whole configuration can do.
    Reader(std::string file, std::vector<std::string> &errors, bool relations)
        : file_(std::move(file)), errors_(errors), relations_(relations) {}

    // A value from a file names its place, FILE:LINE; a value a front end set names only its
    // key (the line of a text written to hold it would mean nothing to the user).
    void Error(const toml::source_region &where, const std::string &what) {
        // kConfigSetSource is the source name ParseSetting gives to a setting's text, and the node
        // keeps it when PlaceSetting moves it. file_ is empty when Config_CheckSetting tests one
        // setting.
        if ((where.path && *where.path == kConfigSetSource) || file_.empty()) {
            errors_.push_back(what);
            return;
        }
        std::ostringstream s;
        s << file_;
        if (where.begin.line > 0) s << ':' << where.begin.line;
        s << ": " << what;
        errors_.push_back(s.str());
    }
    void Error(const std::string &what) { errors_.push_back(file_.empty() ? what : file_ + ": " + what); }

    bool Relations() const { return relations_; }

    // A section: absent is fine, anything but a table is an error.
    const toml::table *Section(const toml::table &root, const char *name) {
        const toml::node *n = root.get(name);
        if (!n) return nullptr;
        // Returning null makes the keys of a malformed section read as absent, so the message
        // about the section is not followed by one for each key in it.
        if (!n->is_table()) {
            Error(n->source(), std::string("[") + name + "] must be a table (a section)");
            return nullptr;
        }
        return n->as_table();
    }

    // Reports every key of a section that is not in the list.
    void OnlyKnown(const toml::table &t, const char *section, const std::vector<const char *> &known) {
        // An unknown key is an error, because a misspelt one would otherwise leave the default in
        // force unnoticed. [incidence] knot, for instance, is reported with the hint knots and the
        // list of the section's keys.
        for (auto &&[key, node] : t) {
            bool ok = std::any_of(known.begin(), known.end(),
                                  [&](const char *k) { return key.str() == k; });
            if (ok) continue;
            std::string list;
            for (const char *k : known) list += (list.empty() ? "" : ", ") + std::string(k);
            const std::string near = Closest(key.str(), known);
            Error(key.source(), Where(section, std::string(key.str())) + ": unknown key" +
                                    (near.empty() ? "" : " (did you mean " + near + "?)") + " (known in [" +
                                    section + "]: " + list + ")");
        }
    }

    static std::string Where(const char *section, const std::string &key) {
        return std::string("[") + section + "] " + key;
    }

    // lo and hi must themselves fit an int. The value is compared while it still has 64 bits, so
    // 4294967297 is refused and does not wrap to 1 in the cast. The optional why is added to the
    // range message to say where the limit comes from.
    std::optional<int> Int(const toml::table *t, const char *section, const char *key,
                           long long lo, long long hi, const char *why = nullptr) {
        const toml::node *n = t ? t->get(key) : nullptr;
        if (!n) return std::nullopt;
        // TOML keeps whole and decimal numbers apart, so 3.0 is refused here as a decimal number.
        if (!n->is_integer()) {
            Error(n->source(), Where(section, key) + ": must be a whole number, not " +
                                   TypeName(*n));
            return std::nullopt;
        }
        long long v = n->as_integer()->get();
        if (v < lo || v > hi) {
            Error(n->source(), Where(section, key) + " = " + std::to_string(v) +
                                   " is outside " + std::to_string(lo) + ".." +
                                   std::to_string(hi) + (why ? std::string(": ") + why : ""));
            return std::nullopt;
        }
        return static_cast<int>(v);
    }

    // Gives 1 or 0, since the values are passed on as int. The TOML words true and false are
    // accepted; the number 1 or a quoted word is not.
    std::optional<int> Bool(const toml::table *t, const char *section, const char *key) {
        const toml::node *n = t ? t->get(key) : nullptr;
        if (!n) return std::nullopt;
        if (!n->is_boolean()) {
            Error(n->source(), Where(section, key) + ": must be true or false, not " +
                                   TypeName(*n));
            return std::nullopt;
        }
        return n->as_boolean()->get() ? 1 : 0;
    }

    // Takes both kinds of number, so a year may be written 1995 or 1995.5. TOML also allows inf
    // and nan, which are refused here. The range check in Real relies on that: a NaN is neither
    // below lo nor above hi and would pass it.
    std::optional<double> Number(const toml::node &n, const std::string &where) {
        if (n.is_integer()) return static_cast<double>(n.as_integer()->get());
        if (n.is_floating_point()) {
            double v = n.as_floating_point()->get();
            if (std::isfinite(v)) return v;
            Error(n.source(), where + ": must be a finite number");
            return std::nullopt;
        }
        Error(n.source(), where + ": must be a number, not " + TypeName(n));
        return std::nullopt;
    }

    // Both bounds are accepted values. A refusal by Number has already been reported, so it is
    // passed on without a second message.
    std::optional<double> Real(const toml::table *t, const char *section, const char *key,
                               double lo, double hi, const char *why = nullptr) {
        const toml::node *n = t ? t->get(key) : nullptr;
        if (!n) return std::nullopt;
        std::optional<double> v = Number(*n, Where(section, key));
        if (!v) return v;
        if (*v < lo || *v > hi) {
            std::ostringstream s;
            s << Where(section, key) << " = " << *v << " is outside " << lo << ".." << hi;
            if (why) s << ": " << why;
            Error(n->source(), s.str());
            return std::nullopt;
        }
        return v;
    }

    // max_len counts bytes, not letters: in UTF-8 an accented letter such as ö takes two, so the 4
    // allowed for country hold two of them.
    std::optional<std::string> Text(const toml::table *t, const char *section, const char *key,
                                    std::size_t max_len) {
        const toml::node *n = t ? t->get(key) : nullptr;
        if (!n) return std::nullopt;
        if (!n->is_string()) {
            Error(n->source(), Where(section, key) + ": must be a text in quotes, not " +
                                   TypeName(*n));
            return std::nullopt;
        }
        std::string v = n->as_string()->get();
        // TOML allows "\u0000"; the library's C strings would end there and a path would
        // name another folder than the one checked (or climb out with a ".." after it).
        if (v.find('\0') != std::string::npos) {
            Error(n->source(), Where(section, key) + ": contains a NUL character (\\u0000)");
            return std::nullopt;
        }
        if (v.size() > max_len) {
            Error(n->source(), Where(section, key) + " = \"" + v + "\" is longer than " +
                                   std::to_string(max_len) + " characters");
            return std::nullopt;
        }
        return v;
    }

    // A year window [first, last].
    std::optional<Window> Years(const toml::table *t, const char *section, const char *key) {
        const toml::node *n = t ? t->get(key) : nullptr;
        if (!n) return std::nullopt;
        const toml::array *a = n->as_array();
        if (!a || a->size() != 2) {
            Error(n->source(), Where(section, key) +
                                   ": must be a pair of years [first, last], e.g. [1996, 2015]");
            return std::nullopt;
        }
        // Both years are read before either is tested, so two bad entries give two messages.
        // Fractions of a year are allowed, as Number takes them.
        std::optional<double> lo = Number((*a)[0], Where(section, key) + " first year");
        std::optional<double> hi = Number((*a)[1], Where(section, key) + " last year");
        if (!lo || !hi) return std::nullopt;
        return Window{*lo, *hi};
    }

    // What a value is, with the value itself for a number, a text or true/false (a text cut
    // to 40 bytes, its control characters shown as '?'), so the message names the culprit.
    static std::string TypeName(const toml::node &n) {
        std::ostringstream v;
        // The classic locale keeps a point as the decimal sign and leaves out thousands
        // separators, whatever locale the host program has set.
        v.imbue(std::locale::classic());
        switch (n.type()) {
            case toml::node_type::string: {
                std::string cut = n.as_string()->get().substr(0, 40);
                for (char &ch : cut)
                    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
                return "a text (\"" + cut + (n.as_string()->get().size() > 40 ? "...\")" : "\")");
            }
            case toml::node_type::integer:
                v << n.as_integer()->get();
                return "a whole number (" + v.str() + ")";
            case toml::node_type::floating_point:
                // 17 digits are enough to tell any two doubles apart, so the message shows the
                // value as it was stored: 0.1 appears as 0.10000000000000001.
                v.precision(17);
                v << n.as_floating_point()->get();
                return "a decimal number (" + v.str() + ")";
            case toml::node_type::boolean: return n.as_boolean()->get() ? "true/false (true)" : "true/false (false)";
            case toml::node_type::array: return "a list";
            case toml::node_type::table: return "a table";
            default: return "a date or time";
        }
    }

    const std::string &File() const { return file_; }

private:
    std::string file_;
    // The caller's list. Messages are only added to it, so what was there before stays and more
    // than one Reader can share it.
    std::vector<std::string> &errors_;
    bool relations_;
};

// Relative paths are joined to base, which Config_Load sets to the folder of the configuration
// file, and not to the folder the program was started in. Dots are folded in the text alone: the
// folder need not exist, and symlinks are not followed.
fs::path Resolve(const fs::path &base, const std::string &p) {
    fs::path r = fs::path(p).is_absolute() ? fs::path(p) : base / p;
    std::error_code ec;
    fs::path a = fs::absolute(r, ec);
    // absolute needs the current folder and can fail; the joined path is then used as it stands.
    fs::path n = (ec ? r : a).lexically_normal();
    // A trailing slash leaves an empty last component, so "out/" becomes out, and "." becomes the
    // base folder without a slash at its end. The root has nothing above it and is kept.
    if (n.filename().empty() && n.has_parent_path() && n != n.root_path()) n = n.parent_path();
    return n;
}

// An entry is either a bare year or a table with year, range and sample. A faulty entry is
// reported and skipped while the others are still read. The list is compared with c.Intervals() at
// the end, so intervals must be read first, as the order of kKeys ensures.
void ReadBreakpoints(Reader &rd, const toml::table *t, RunConfig &c) {
    const toml::node *n = t ? t->get("breakpoints") : nullptr;
    if (!n) return;
    const toml::array *a = n->as_array();
    const std::string where = "[diagnosis_rates] breakpoints";
    if (!a) {
        rd.Error(n->source(), where + ": must be a list of years, e.g. [1980, 1995, 2005]");
        return;
    }
    for (std::size_t i = 0; i < a->size(); ++i) {
        const toml::node &e = (*a)[i];
        const std::string ew = where + " entry " + std::to_string(i + 1);
        Breakpoint b;
        if (const toml::table *bt = e.as_table()) {
            // An unknown key is reported, but the entry is still read, so its other problems show
            // in the same pass.
            for (auto &&[key, v] : *bt) {
                if (key.str() != "year" && key.str() != "range" && key.str() != "sample")
                    rd.Error(key.source(), ew + ": unknown key '" + std::string(key.str()) +
                                               "' (known: year, range, sample)");
            }
            const toml::node *y = bt->get("year");
            if (!y) {
                rd.Error(e.source(), ew + ": needs a year, e.g. {year = 1995, range = [1993, 1997]}");
                continue;
            }
            std::optional<double> yv = rd.Number(*y, ew + " year");
            if (!yv) continue;
            // Without a range the lowest and the highest value are the year itself.
            b.year = b.lo = b.hi = *yv;
            if (const toml::node *r = bt->get("range")) {
                const toml::array *ra = r->as_array();
                if (!ra || ra->size() != 2) {
                    rd.Error(r->source(), ew + " range: must be a pair [lowest, highest]");
                    continue;
                }
                std::optional<double> lo = rd.Number((*ra)[0], ew + " range");
                std::optional<double> hi = rd.Number((*ra)[1], ew + " range");
                if (!lo || !hi) continue;
                // The year may lie on either edge: the range [1993, 1997] goes with 1993, 1995 or
                // 1997, while 1998 is refused.
                if (*lo > *yv || *hi < *yv) {
                    rd.Error(r->source(), ew + ": the range must contain the year");
                    continue;
                }
                b.lo = *lo;
                b.hi = *hi;
                // A range switches sampling on by itself. sample is read after it so that an
                // explicit value wins: with range = [1993, 1997] and sample = false the limits are
                // kept and b.sample is 0.
                b.sample = 1;
            }
            if (const toml::node *s = bt->get("sample")) {
                if (!s->is_boolean()) {
                    rd.Error(s->source(), ew + " sample: must be true or false");
                    continue;
                }
                b.sample = s->as_boolean()->get() ? 1 : 0;
            }
        } else {
            std::optional<double> yv = rd.Number(e, ew);
            if (!yv) continue;
            b.year = b.lo = b.hi = *yv;
        }
        // Compared with the last accepted entry. Equal years pass, so [1980, 1995, 1995] is valid
        // here, unlike in [select] periods, where the years must increase.
        if (!c.breakpoints.empty() && b.year < c.breakpoints.back().year) {
            rd.Error(e.source(), ew + ": the period starts must not decrease");
            continue;
        }
        c.breakpoints.push_back(b);
    }
    // With intervals = 3, a list of two start years is refused. An absent or empty list passes and
    // hands nothing to the library.
    if (rd.Relations() && !c.breakpoints.empty() &&
        c.breakpoints.size() != static_cast<std::size_t>(c.Intervals()))
        rd.Error(n->source(),
                 "[diagnosis_rates] breakpoints: has " + std::to_string(c.breakpoints.size()) +
                     " start years but intervals = " + std::to_string(c.Intervals()) +
                     " (one start year per period)");
}

// The weights are numbered 1..knots + 4. In a whole configuration without a knots key 4 knots are
// assumed, so 1..8; a setting checked alone may go up to 13 + 4 = 17. knots stands before this key
// in kKeys, so c.knots is already filled in.
void ReadStartWeightReset(Reader &rd, const toml::table *t, RunConfig &c) {
    const toml::node *n = t ? t->get("start_weight_reset") : nullptr;
    if (!n) return;
    const toml::array *a = n->as_array();
    // Alone the key is checked against the most weights a curve can have.
    const int n_splines = (rd.Relations() ? c.knots.value_or(4) : kMaxKnots) + kSplineOrder;
    if (!a) {
        rd.Error(n->source(), "[incidence] start_weight_reset: must be a list of weight numbers");
        return;
    }
    for (const toml::node &e : *a) {
        // is_integer is tested first because as_integer gives a null pointer for a node of another
        // type.
        if (!e.is_integer() || e.as_integer()->get() < 1 || e.as_integer()->get() > n_splines) {
            rd.Error(e.source(), "[incidence] start_weight_reset: entries must be weight numbers 1.." +
                                     std::to_string(n_splines) + " (knots + 4)");
            continue;
        }
        c.start_weight_reset.push_back(static_cast<int>(e.as_integer()->get()));
    }
}

// A row is a stage, a column a period, and the entry is the number of the rate parameter used
// there; the same number may stand in several cells. The matrix is kept whole or not at all, and
// c.Intervals() must have its final value before this key is read.
void ReadMatrix(Reader &rd, const toml::table *t, RunConfig &c) {
    const toml::node *n = t ? t->get("matrix") : nullptr;
    if (!n) return;
    const std::string where = "[diagnosis_rates] matrix";
    const toml::array *rows = n->as_array();
    if (!rows) {
        rd.Error(n->source(), where + ": must be a list of rows, one per stage");
        return;
    }
    if (rows->size() > static_cast<std::size_t>(kStages)) {
        rd.Error(n->source(), where + ": has " + std::to_string(rows->size()) +
                                  " rows; at most 5 (CD4 categories 1 to 4, then AIDS)");
        return;
    }
    const int cols = c.Intervals();
    // Sorted and without repeats, which is what the search for gaps below needs.
    std::set<int> used;
    bool ok = true;
    for (std::size_t s = 0; s < rows->size(); ++s) {
        const toml::node &rn = (*rows)[s];
        const std::string rw = where + " row " + std::to_string(s + 1);
        const toml::array *row = rn.as_array();
        if (!row) {
            rd.Error(rn.source(), rw + ": must be a list of parameter numbers");
            ok = false;
            continue;
        }
        // Inside a whole configuration a row must have exactly one entry per period. A setting
        // checked alone does not know intervals, so there a row of up to 21 entries passes.
        if (rd.Relations() ? row->size() != static_cast<std::size_t>(cols)
                           : row->size() > static_cast<std::size_t>(kMaxIntervals)) {
            rd.Error(rn.source(), rw + ": has " + std::to_string(row->size()) +
                                      (rd.Relations() ? " entries but intervals = " + std::to_string(cols) +
                                                            " (one entry per period)"
                                                      : " entries; at most 21 (one entry per period)"));
            ok = false;
            continue;
        }
        std::vector<int> r;
        for (std::size_t j = 0; j < row->size(); ++j) {
            const toml::node &e = (*row)[j];
            const std::string ew = rw + " entry " + std::to_string(j + 1);
            if (!e.is_integer()) {
                rd.Error(e.source(), ew + ": must be a whole number, not " + Reader::TypeName(e));
                ok = false;
                continue;
            }
            long long v = e.as_integer()->get();
            if (v < 0 || v > kMaxBeta) {
                rd.Error(e.source(), ew + " = " + std::to_string(v) +
                                         " is outside 0..153 (the library holds 153 rate parameters)");
                ok = false;
                continue;
            }
            // 0 is a permitted entry but not a parameter number, so it takes no part in the gap
            // check.
            if (v > 0) used.insert(static_cast<int>(v));
            r.push_back(static_cast<int>(v));
        }
        c.matrix.push_back(r);
    }
    // The fit vector holds parameters 1..n in order: a number left out would leave a
    // parameter that is counted but never estimated.
    int expect = 1;
    // For the numbers 1, 2, 4 the walk expects 3 when it meets 4 and reports 3 as missing. ok is
    // tested so that an entry refused above is not reported a second time as a gap.
    for (int b : used) {
        if (ok && b != expect) {
            rd.Error(n->source(), where + ": parameter numbers must run 1, 2, 3, ... without gaps; " +
                                      std::to_string(expect) + " is missing");
            ok = false;
            break;
        }
        ++expect;
    }
    // Rows are handed over by position, so keeping the rest after a refused row would move the
    // later stages up by one.
    if (!ok) c.matrix.clear();
}


// [linelist] columns = { date_of_diagnosis = "DateOfDiagnosis", ... }: each documented column
// at most once, each named by a text.
void ReadLinelistColumns(Reader &rd, const toml::table *t, RunConfig &c) {
    // c.linelist.columns maps a documented column name to the header the file uses for it. A
    // repeated name needs no test here, since TOML itself rejects a key given twice in a table.
    const toml::node *n = t ? t->get("columns") : nullptr;
    if (!n) return;
    const std::string where = "[linelist] columns";
    const toml::table *m = n->as_table();
    if (!m) {
        rd.Error(n->source(), where + ": must be a table, e.g. { date_of_diagnosis = \"DiagDate\" }");
        return;
    }
    for (auto &&[key, v] : *m) {
        const std::string name(key.str());
        if (tarn_linelist::Case_FindColumn(name) < 0) {
            std::string list;
            for (int i = 0; i < tarn_linelist::kColumnCount; ++i)
                list += (i ? ", " : "") + std::string(tarn_linelist::Case_ColumnName(i));
            rd.Error(key.source(), where + ": " + name + " is not a column of the line list (" + list + ")");
            continue;
        }
        if (!v.is_string() || v.as_string()->get().empty() ||
            v.as_string()->get().find('\0') != std::string::npos) {
            rd.Error(v.source(), where + " " + name + ": must be the column's header as a text in quotes");
            continue;
        }
        c.linelist.columns[name] = v.as_string()->get();
    }
}

// A field of the [adjust] tables that counts completed data sets (2..200) or seeds them (0 or
// more): the value, or nothing with a message naming `where` and the field.
std::optional<long long> DataSetField(Reader &rd, const toml::node &v, const std::string &where, const std::string &name,
                                      bool seed) {
    // A count of 1 is refused, while a seed of 0 is accepted. The result is a long long because a
    // seed may use the full 64 bits; the callers narrow only the count, which is at most 200.
    const bool ok = v.is_integer() && (seed ? v.as_integer()->get() >= 0
                                            : v.as_integer()->get() >= 2 && v.as_integer()->get() <= 200);
    if (ok) return v.as_integer()->get();
    rd.Error(v.source(), where + " " + name + (seed ? ": must be a whole number, 0 or more" : ": must be a whole number from 2 to 200"));
    return std::nullopt;
}

// [adjust] impute_cd4 = { imputations = 20, covariates = ["sex", "transmission"], seed = 7 }:
// the number of completed data sets, the grouping columns the CD4 model uses beside the year
// and AIDS at diagnosis, and the seed of the draws.
void ReadImputeCd4(Reader &rd, const toml::table *t, RunConfig &c) {
    const toml::node *n = t ? t->get("impute_cd4") : nullptr;
    if (!n) return;
    const std::string where = "[adjust] impute_cd4";
    const toml::table *m = n->as_table();
    if (!m) {
        rd.Error(n->source(), where + ": must be a table, e.g. { imputations = 20, covariates = [\"sex\"] }");
        return;
    }
    // Giving the table at all turns imputation on, since Config_DataSets goes by a number above 0.
    // An empty { } therefore means 20 data sets, and a refused imputations value leaves 20 next to
    // its message.
    c.adjust.imputations = 20;
    for (auto &&[key, v] : *m) {
        const std::string name(key.str());
        if (name == "imputations") {
            if (auto count = DataSetField(rd, v, where, name, false)) c.adjust.imputations = static_cast<int>(*count);
        } else if (name == "seed") {
            if (auto seed = DataSetField(rd, v, where, name, true)) c.adjust.impute_seed = *seed;
        } else if (name == "covariates") {
            const toml::array *a = v.as_array();
            if (!a) {
                rd.Error(v.source(), where + " covariates: must be a list of grouping columns, e.g. [\"sex\", \"transmission\"]");
                continue;
            }
            // The list replaces whatever covariates were set before and does not add to them, so
            // covariates = [] means none.
            c.adjust.impute_covariates.clear();
            for (const toml::node &e : *a) {
                // -1, which stands for an unknown column, is also used for an entry that is not a
                // text, so both get the same message.
                const int col = e.is_string() ? tarn_linelist::Case_FindColumn(e.as_string()->get()) : -1;
                if (col < 0 || !tarn_linelist::Case_IsGrouping(col)) {
                    rd.Error(e.source(), where + " covariates: each must be one of sex, age_group, transmission, region_of_origin");
                    continue;
                }
                c.adjust.impute_covariates.push_back(e.as_string()->get());
            }
        } else {
            rd.Error(key.source(), where + ": " + name + " is not one of imputations, covariates, seed");
        }
    }
}

// [adjust] delay_draws = { draws = 20, seed = 3 }: the completed data sets of the reporting
// delay alone, each completed with its own draw of the cases not yet notified at its own draw
// of the delay's coefficients.  With impute_cd4
// the imputations are the data sets (draws, if given, must be their number: Config_CheckAdjust).
void ReadDelayDraws(Reader &rd, const toml::table *t, RunConfig &c) {
    const toml::node *n = t ? t->get("delay_draws") : nullptr;
    if (!n) return;
    const std::string where = "[adjust] delay_draws";
    const toml::table *m = n->as_table();
    if (!m) {
        rd.Error(n->source(), where + ": must be a table, e.g. { draws = 20, seed = 1 }");
        return;
    }
    // The table's presence is the switch. The count stays unset when it is not given, so that
    // Config_DataSets can fall back to 20 and Config_CheckAdjust can tell a number that was asked
    // for from the default.
    c.adjust.delay_draws = true;
    for (auto &&[key, v] : *m) {
        const std::string name(key.str());
        if (name == "draws") {
            if (auto count = DataSetField(rd, v, where, name, false)) c.adjust.delay_draw_count = static_cast<int>(*count);
        } else if (name == "seed") {
            c.adjust.delay_draw_seed = DataSetField(rd, v, where, name, true);
        } else {
            rd.Error(key.source(), where + ": " + name + " is not one of draws, seed");
        }
    }
}

// [linelist] recode = { transmission = { MSM = ["MSM", "msm", "1"], ... }, ... }: for a
// column, each code with the values of the file that mean it; a value means one code only.
void ReadLinelistRecode(Reader &rd, const toml::table *t, RunConfig &c) {
    const toml::node *n = t ? t->get("recode") : nullptr;
    if (!n) return;
    const std::string where = "[linelist] recode";
    const toml::table *m = n->as_table();
    if (!m) {
        rd.Error(n->source(), where + ": must be a table, e.g. { transmission = { MSM = [\"MSM\", \"1\"] } }");
        return;
    }
    for (auto &&[key, v] : *m) {
        const std::string column(key.str());
        const int col = tarn_linelist::Case_FindColumn(column);
        if (col < 0 || !(tarn_linelist::Case_IsGrouping(col) || col == tarn_linelist::kAidsAtDiagnosis)) {
            rd.Error(key.source(), where + ": " + column +
                                       " cannot be recoded (sex, age_group, transmission, region_of_origin, "
                                       "aids_at_diagnosis can)");
            continue;
        }
        const toml::table *codes = v.as_table();
        if (!codes) {
            rd.Error(v.source(), where + " " + column + ": must be a table of codes, e.g. { MSM = [\"MSM\", \"1\"] }");
            continue;
        }
        // One set per column: "1" may mean MSM under transmission and something else under sex.
        // Within a column a value can be listed once, and a repeat is refused under the same code
        // as well as under another.
        std::set<std::string> seen;
        auto &out = c.linelist.recode[column];
        for (auto &&[code, values] : *codes) {
            const std::string cw = where + " " + column + "." + std::string(code.str());
            // One value alone may stand without its list.
            toml::array one;
            const toml::array *a = values.as_array();
            if (!a && values.is_string()) {
                // MSM = "MSM" is read as MSM = ["MSM"]. The array is declared outside the if
                // because a points at it in the loop below.
                one.push_back(values.as_string()->get());
                a = &one;
            }
            if (!a) {
                rd.Error(values.source(), cw + ": must be a list of the values that mean it");
                continue;
            }
            std::vector<std::string> list;
            for (const toml::node &e : *a) {
                if (!e.is_string() || e.as_string()->get().find('\0') != std::string::npos) {
                    rd.Error(e.source(), cw + ": entries must be texts in quotes");
                    continue;
                }
                const std::string value = e.as_string()->get();
                // The comparison is exact, so MSM and msm are two different values and both may be
                // listed.
                if (!seen.insert(value).second) {
                    rd.Error(e.source(), cw + ": \"" + value + "\" already means another code");
                    continue;
                }
                list.push_back(value);
            }
            out[std::string(code.str())] = list;
        }
    }
}

// A list of whole numbers in lo..hi, each checked (a [select] list of candidates); absent:
// empty.  Repeated entries are refused: each names one candidate of the grid.
std::vector<int> IntList(Reader &rd, const toml::table *t, const char *section, const char *key,
                         long long lo, long long hi, const char *why) {
    // Refused entries are left out and the good ones keep the order of the file, so one bad number
    // does not hide problems further on. An empty list is an error because an empty result already
    // stands for an absent key.
    std::vector<int> out;
    const toml::node *n = t ? t->get(key) : nullptr;
    if (!n) return out;
    const std::string where = Reader::Where(section, key);
    const toml::array *a = n->as_array();
    if (!a || a->empty()) {
        rd.Error(n->source(), where + ": must be a non-empty list of whole numbers, e.g. [2, 3, 4]");
        return out;
    }
    for (const toml::node &e : *a) {
        if (!e.is_integer() || e.as_integer()->get() < lo || e.as_integer()->get() > hi) {
            rd.Error(e.source(), where + ": entries must be whole numbers " + std::to_string(lo) +
                                     ".." + std::to_string(hi) + ": " + why);
            continue;
        }
        const int v = static_cast<int>(e.as_integer()->get());
        if (std::find(out.begin(), out.end(), v) != out.end()) {
            rd.Error(e.source(), where + ": " + std::to_string(v) + " is listed twice");
            continue;
        }
        out.push_back(v);
    }
    return out;
}

// [select] periods: a list of period sets, each the start years of its periods.
void ReadSelectPeriods(Reader &rd, const toml::table *t, RunConfig &c) {
    // A set is taken whole or dropped: the first fault in a year ends its reading, and the next
    // set is read as usual. In a whole configuration each set must begin at the model's first
    // year, which is known here since [period] stands before [select] in kKeys.
    const toml::node *n = t ? t->get("periods") : nullptr;
    if (!n) return;
    const std::string where = "[select] periods";
    const toml::array *sets = n->as_array();
    if (!sets || sets->empty()) {
        rd.Error(n->source(), where + ": must be a list of period sets, each a list of start "
                                      "years, e.g. [[1980, 1995, 2005], [1980, 2000]]");
        return;
    }
    for (std::size_t i = 0; i < sets->size(); ++i) {
        const toml::node &sn = (*sets)[i];
        const std::string sw = where + " set " + std::to_string(i + 1);
        const toml::array *years = sn.as_array();
        if (!years || years->empty() || years->size() > static_cast<std::size_t>(kMaxIntervals)) {
            rd.Error(sn.source(), sw + ": must be a list of 1 to 21 start years (the time grid "
                                       "holds at most 21 periods)");
            continue;
        }
        std::vector<int> set;
        bool ok = true;
        for (const toml::node &e : *years) {
            if (!e.is_integer() || e.as_integer()->get() < 1000 || e.as_integer()->get() > 3000) {
                rd.Error(e.source(), sw + ": start years must be whole years 1000..3000");
                ok = false;
                break;
            }
            const int y = static_cast<int>(e.as_integer()->get());
            // Strictly increasing, so no period has a length of zero; [1980, 1980] is refused.
            if (!set.empty() && y <= set.back()) {
                rd.Error(e.source(), sw + ": the start years must increase");
                ok = false;
                break;
            }
            set.push_back(y);
        }
        // front() exists here: an empty list was refused above, and ok says that all the years of
        // the set were stored.
        if (ok && rd.Relations() && set.front() != c.FirstYear()) {
            rd.Error(sn.source(), sw + ": the first period must start at [period] first_year = " +
                                      std::to_string(c.FirstYear()));
            ok = false;
        }
        if (ok) c.select_periods.push_back(set);
    }
}

// ---- The settings table ------------------------------------------------------------------
// Every key once: where it sits, what it holds, the range the library can hold and why, the
// value in force when it is absent, how a file's value is read and checked, and the setter
// that hands it to the library.  Reading, applying, the documentation's check and the key
// table of the C interface all walk this one list, so a key is added here and nowhere else.

using ReadFn = void (*)(Reader &rd, const toml::table *t, RunConfig &c);
using ApplyFn = void (*)(const RunConfig &c);

// One setting. range, reason and default_text are texts for the reader; the check itself is in
// read, so the two must be changed together. read is called with a null table when the section is
// absent, and apply is called whether the key was given or not, so both have to cope with that.
struct Key {
    const char *section, *name, *type, *range, *reason, *default_text, *help;
    ReadFn read;
    ApplyFn apply;
    // When the library is handed the key: the folders first (0), then the labels of the data
    // set (1, 2), then the model's settings (3); in the order of the table within each.  The
    // library's settings listing in the log follows it.
    int stage = 3;
};

// Shared by [incidence] knots and [select] knots: knots + 10 <= 23 gives at most 13.
constexpr const char *kKnotsWhy =
    "the spline of order 4 needs knots + 10 knot positions, and the library holds at most 23";

// A text key that must name one of a few choices; the value handed to the library is the
// choice's position in the list plus `first`.
std::optional<int> Choice(Reader &rd, const toml::table *t, const char *section, const char *key,
                          std::initializer_list<const char *> names, int first,
                          const char *message) {
    // With first = 0 the names standard, robust, gradient give 0, 1, 2; with first = 1 poisson
    // gives 1 and negative_binomial 2. The callers rely on these numbers, so a new name belongs at
    // the end of its list, where it does not shift the others.
    const toml::node *n = t ? t->get(key) : nullptr;
    if (!n) return std::nullopt;
    const std::string *s = n->is_string() ? &n->as_string()->get() : nullptr;
    int v = first;
    for (const char *name : names) {
        if (s && *s == name) return v;
        ++v;
    }
    // The value is echoed (cut to 40 bytes, control characters shown as '?'), and a name
    // that differs only in case is suggested.
    std::string shown = "not a text";
    std::string hint;
    if (s) {
        std::string cut = s->substr(0, 40);
        for (char &ch : cut)
            if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
        shown = "not \"" + cut + (s->size() > 40 ? "...\"" : "\"");
        for (const char *name : names) {
            const std::string nm(name);
            // std::equal reads as many letters from s as nm has, so the lengths must match first.
            // "Poisson" is refused, with poisson as the hint.
            if (nm.size() == s->size() &&
                std::equal(nm.begin(), nm.end(), s->begin(), [](char a, char b) {
                    // tolower is undefined for negative values other than EOF, and a char above
                    // 0x7f can be negative, hence the casts.
                    return std::tolower(static_cast<unsigned char>(a)) ==
                           std::tolower(static_cast<unsigned char>(b));
                }))
                hint = " (did you mean \"" + nm + "\"? the names are lower case)";
        }
    }
    rd.Error(n->source(), std::string("[") + section + "] " + key + ": " + message + ", " + shown + hint);
    return std::nullopt;
}

// lo and hi are the library's setters for the two ends of one window. An absent window calls
// neither, so the library keeps what it has.
void SetWindow(const std::optional<Window> &w, void (*lo)(double), void (*hi)(double)) {
    if (!w) return;
    lo((*w)[0]);
    hi((*w)[1]);
}

// The order matters twice. Read goes through the entries from top to bottom, so an entry whose
// check needs another value must stand below it: last_year under first_year, breakpoints under
// intervals, start_weight_reset under knots. And the entries of a section must stand together,
// because Sections and Read recognise a new section by comparing with the one before.
const Key kKeys[] = {
    // [period]
    {"period", "first_year", "integer", "1000..3000", "", "", "first model year",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         c.first_year = rd.Int(t, "period", "first_year", 1000, 3000);
     },
     [](const RunConfig &c) { if (c.first_year) tarnSetMinYear(*c.first_year); }},
    {"period", "last_year", "integer", "1000..3000, 1..49 years after first_year",
     "the yearly arrays hold 50 slots", "", "end of the model period (exclusive); required",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         c.last_year = rd.Int(t, "period", "last_year", 1000, 3000);
         if (!rd.Relations()) return;
         // Only a key that is really missing is reported here; a value of the wrong type or range
         // has had its message from Int already.
         if (!c.last_year && !(t && t->get("last_year")))
             rd.Error("[period] last_year is required (the end of the model period)");
         if (c.last_year) {
             // The end year is exclusive: 1980 and 2015 span 35 years, 1980 and 2029 the full 49,
             // and 1980 with 2030 is refused for its 50.
             int span = *c.last_year - c.FirstYear();
             if (span < 1 || span > kMaxYearSpan) {
                 rd.Error(t->get("last_year")->source(),
                          "[period] last_year = " + std::to_string(*c.last_year) +
                              " with first_year = " + std::to_string(c.FirstYear()) + " spans " +
                              std::to_string(span) + " years; the model period must span 1..49 years");
                 // Cleared so that the refused end year is not handed to the library by the apply
                 // function below.
                 c.last_year.reset();
             }
         }
     },
     [](const RunConfig &c) { if (c.last_year) tarnSetMaxYear(*c.last_year); }},
    // [data]
    {"data", "input_dir", "path", "", "", "\".\"", "folder of the count files",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         // 4096 is a first, wide bound. The limit that counts is tested by Config_CheckPaths on
         // the path as the library gets it, because a long absolute path may still be shortened to
         // a relative one. Without the key the folder from Defaults stays.
         if (auto v = rd.Text(t, "data", "input_dir", 4096)) c.input_dir = Resolve(c.base_dir, *v);
     },
     [](const RunConfig &c) { tarnSetModelInputDataPath(Config_PathText(c.input_dir).c_str()); }, 0},
    {"data", "country", "string", "at most 4 characters", "the library keeps a 4-character code",
     "", "country code selecting a preset of the library",
     [](Reader &rd, const toml::table *t, RunConfig &c) { c.country = rd.Text(t, "data", "country", 4); },
     [](const RunConfig &c) { if (c.country) tarnSetModelCountry(c.country->c_str()); }, 1},
    {"data", "population_group", "integer", "0..8", "the library knows population groups 0 to 8",
     "", "population group (a label in the settings listing)",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         c.population_group = rd.Int(t, "data", "population_group", 0, 8,
                                     "the library knows population groups 0 to 8");
     },
     [](const RunConfig &c) { if (c.population_group) tarnSetModelType(*c.population_group); }, 2},
    {"data", "model_version", "string", "at most 5 characters",
     "the library keeps a 5-character label", "", "version label of the set-up",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         c.model_version = rd.Text(t, "data", "model_version", 5);
     },
     [](const RunConfig &c) { if (c.model_version) tarnSetModelVersion(c.model_version->c_str()); }, 1},
    {"data", "list_separator", "string", "at most 9 characters", "stored only", "",
     "stored only; files are always written with commas",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         c.list_separator = rd.Text(t, "data", "list_separator", 9);
     },
     [](const RunConfig &c) { if (c.list_separator) tarnSetListSeparator(c.list_separator->c_str()); }, 2},
    {"data", "decimal_separator", "string", "at most 9 characters", "stored only", "",
     "stored only; numbers are always written with a point",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         c.decimal_separator = rd.Text(t, "data", "decimal_separator", 9);
     },
     [](const RunConfig &c) {
         if (c.decimal_separator) tarnSetDecimalSeparator(c.decimal_separator->c_str());
     }, 2},
    // [fit_windows]
    {"fit_windows", "hiv", "window", "", "", "", "years of HIV.csv fitted",
     [](Reader &rd, const toml::table *t, RunConfig &c) { c.win_hiv = rd.Years(t, "fit_windows", "hiv"); },
     [](const RunConfig &c) { SetWindow(c.win_hiv, tarnSetFitPosMinYear, tarnSetFitPosMaxYear); }},
    {"fit_windows", "cd4", "window", "", "", "", "years of the CD4 categories fitted",
     [](Reader &rd, const toml::table *t, RunConfig &c) { c.win_cd4 = rd.Years(t, "fit_windows", "cd4"); },
     [](const RunConfig &c) { SetWindow(c.win_cd4, tarnSetFitPosCD4MinYear, tarnSetFitPosCD4MaxYear); }},
    {"fit_windows", "hiv_aids", "window", "", "", "", "years of HIVAIDS.csv fitted",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         c.win_hiv_aids = rd.Years(t, "fit_windows", "hiv_aids");
     },
     [](const RunConfig &c) {
         SetWindow(c.win_hiv_aids, tarnSetFitAIDSPosMinYear, tarnSetFitAIDSPosMaxYear);
     }},
    {"fit_windows", "aids", "window", "", "", "", "years of AIDS.csv fitted",
     [](Reader &rd, const toml::table *t, RunConfig &c) { c.win_aids = rd.Years(t, "fit_windows", "aids"); },
     [](const RunConfig &c) { SetWindow(c.win_aids, tarnSetFitAIDSMinYear, tarnSetFitAIDSMaxYear); }},
    // [fit]
    {"fit", "distribution", "string", "\"poisson\" or \"negative_binomial\"", "", "",
     "distribution of the counts",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         // 1 stands for poisson and 2 for negative_binomial, the same numbers that [select]
         // distributions stores.
         c.fit_dist = Choice(rd, t, "fit", "distribution", {"poisson", "negative_binomial"}, 1,
                             "must be \"poisson\" or \"negative_binomial\"");
     },
     [](const RunConfig &c) { if (c.fit_dist) tarnSetModelFitDist(*c.fit_dist); }},
    {"fit", "dispersion", "number", "1e-06..1e+300", "the dispersion must be positive", "",
     "starting negative binomial dispersion",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         c.dispersion = rd.Real(t, "fit", "dispersion", 1e-6, 1e300, "the dispersion must be positive");
     },
     [](const RunConfig &c) { if (c.dispersion) tarnSetRDisp(*c.dispersion); }},
    {"fit", "max_iterations", "integer", "1..100", "the fit keeps the objective of at most 100 iterations",
     "", "outer iterations of a fit",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         c.max_iterations = rd.Int(t, "fit", "max_iterations", 1, kMaxIterations,
                                   "the fit keeps the objective of at most 100 iterations");
     },
     [](const RunConfig &c) { if (c.max_iterations) tarnSetNIterMax(*c.max_iterations); }},
    {"fit", "random_start", "boolean", "", "", "", "refit once from random start points",
     [](Reader &rd, const toml::table *t, RunConfig &c) { c.random_start = rd.Bool(t, "fit", "random_start"); },
     [](const RunConfig &c) { if (c.random_start) tarnSetStartRandom(*c.random_start); }},
    {"fit", "solver", "string", "\"default\", \"fast\" or \"implicit\"", "", "", "how the model is solved",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         c.solver = Choice(rd, t, "fit", "solver", {"default", "fast", "implicit"}, 0,
                           "must be \"default\", \"fast\" or \"implicit\"");
     },
     [](const RunConfig &c) { if (c.solver) tarnSetSolver(*c.solver); }},
    {"fit", "strategy", "string", "\"standard\", \"robust\" or \"gradient\"", "", "\"robust\"",
     "how the main fit searches",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         // The strategy is handed over in every run, whether the key was given or not; a refused
         // value leaves the default in c.
         if (auto v = Choice(rd, t, "fit", "strategy", {"standard", "robust", "gradient"}, 0,
                             "must be \"standard\", \"robust\" or \"gradient\""))
             c.fit_strategy = *v;
     },
     [](const RunConfig &c) { tarnSetFitStrategy(c.fit_strategy); }},
    // [incidence]
    {"incidence", "enabled", "boolean", "", "", "true", "run the incidence method",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         if (auto v = rd.Bool(t, "incidence", "enabled")) c.incidence = *v;
     },
     [](const RunConfig &c) { tarnSetModelDoIncidenceMethod(c.incidence); }},
    {"incidence", "knots", "integer", "0..13", kKnotsWhy, "", "internal knots of the incidence curve",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         c.knots = rd.Int(t, "incidence", "knots", 0, kMaxKnots, kKnotsWhy);
     },
     [](const RunConfig &c) { if (c.knots) tarnSetModelNoKnots(*c.knots); }},
    {"incidence", "spline_type", "integer", "0..3", "the library has spline types 0 to 3", "2",
     "form of the incidence curve",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         c.spline_type = rd.Int(t, "incidence", "spline_type", 0, 3);
     },
     // The library's default type 0 evaluates no incidence curve at all.
     [](const RunConfig &c) { tarnSetSplineType(c.spline_type.value_or(2)); }},
    {"incidence", "first_weight_zero", "boolean", "", "", "", "the first weight is fixed at 0",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         c.first_weight_zero = rd.Bool(t, "incidence", "first_weight_zero");
     },
     [](const RunConfig &c) { if (c.first_weight_zero) tarnSetStartIncZero(*c.first_weight_zero); }},
    {"incidence", "last_weight_fixed", "boolean", "", "", "", "the last weight is fixed",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         c.last_weight_fixed = rd.Bool(t, "incidence", "last_weight_fixed");
     },
     [](const RunConfig &c) { if (c.last_weight_fixed) tarnSetMaxIncCorr(*c.last_weight_fixed); }},
    {"incidence", "auto_fix_leading", "boolean", "", "", "",
     "search how many leading weights can be fixed at 0",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         c.auto_fix_leading = rd.Bool(t, "incidence", "auto_fix_leading");
     },
     [](const RunConfig &c) { if (c.auto_fix_leading) tarnSetAutoThetaFix(*c.auto_fix_leading); }},
    {"incidence", "start_weight_reset", "integer list", "1..knots + 4", "the weights of the curve",
     "", "weights whose start is reset at every parameter update", ReadStartWeightReset,
     [](const RunConfig &c) { for (int i : c.start_weight_reset) tarnSetModelTheta(i, 1); }},
    // [diagnosis_rates]
    {"diagnosis_rates", "intervals", "integer", "1..21", "the time grid holds at most 21 periods", "",
     "number of periods of the diagnosis rates",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         c.intervals = rd.Int(t, "diagnosis_rates", "intervals", 1, kMaxIntervals,
                              "the time grid holds at most 21 periods");
     },
     [](const RunConfig &c) { if (c.intervals) tarnSetModelNoTime(*c.intervals); }},
    {"diagnosis_rates", "breakpoints", "breakpoints", "intervals entries, not decreasing",
     "one start year per period", "", "start year of each period", ReadBreakpoints,
     [](const RunConfig &c) {
         // Periods are numbered from 1 in the library's calls, so the first start year goes to
         // period 1.
         for (std::size_t j = 0; j < c.breakpoints.size(); ++j) {
             const Breakpoint &b = c.breakpoints[j];
             tarnSetModelTc(static_cast<int>(j + 1), b.sample, b.year, b.lo, b.hi);
         }
     }},
    {"diagnosis_rates", "matrix", "matrix", "at most 5 rows of intervals entries 0..153",
     "the library holds 153 rate parameters", "", "free rate parameter of each stage and period",
     ReadMatrix,
     [](const RunConfig &c) {
         // Stages and periods count from 1: with matrix = [[1, 1, 2], [3, 3, 3]] the third cell of
         // the first row becomes tarnSetModelDelta(1, 3, 2). An empty matrix, absent or refused,
         // makes no call.
         for (std::size_t s = 0; s < c.matrix.size(); ++s)
             for (std::size_t j = 0; j < c.matrix[s].size(); ++j)
                 tarnSetModelDelta(static_cast<int>(s + 1), static_cast<int>(j + 1), c.matrix[s][j]);
     }},
    // Above 1000 a year (diagnosis within nine hours) the equations are so stiff that a
    // run takes minutes per fit and at 1e6 it does not end; 12 and more is warned about.
    {"diagnosis_rates", "delta4_factor", "number", "0..1000",
     "an extra yearly diagnosis rate, not negative and at most 1000", "",
     "extra diagnosis rate in CD4 category 4",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         c.delta4_factor = rd.Real(t, "diagnosis_rates", "delta4_factor", 0.0, 1000.0,
                                   "an extra yearly diagnosis rate, not negative and at most 1000");
     },
     [](const RunConfig &c) { if (c.delta4_factor) tarnSetDelta4Fac(*c.delta4_factor); }},
    // [progression]
    {"progression", "preset", "integer", "1..4", "the library has presets 1 to 4", "",
     "preset of the CD4 progression rates",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         c.preset = rd.Int(t, "progression", "preset", 1, 4, "the library has presets 1 to 4");
     },
     [](const RunConfig &c) { if (c.preset) tarnSetModelCD4Rate(*c.preset); }},
    // [bootstrap]
    {"bootstrap", "enabled", "boolean", "", "", "", "run the bootstrap after the main fit",
     [](Reader &rd, const toml::table *t, RunConfig &c) { c.bootstrap = rd.Bool(t, "bootstrap", "enabled"); },
     [](const RunConfig &c) { if (c.bootstrap) tarnSetModelDoBS(*c.bootstrap); }},
    {"bootstrap", "runs", "integer", "1..1000", "the library stores at most 1000 runs", "",
     "bootstrap runs",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         c.bootstrap_runs = rd.Int(t, "bootstrap", "runs", 1, kMaxBootstrap,
                                   "the library stores at most 1000 runs");
     },
     [](const RunConfig &c) { if (c.bootstrap_runs) tarnSetModelNoBootstrap(*c.bootstrap_runs); }},
    {"bootstrap", "first_run", "integer", "0..runs", "a run number of the series (0 = start afresh)",
     "", "continue the series at this run",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         // runs stands just above, so the length of the series is known: with runs = 200 a
         // first_run of 201 is refused. A setting checked alone is held to the 1000 runs the
         // library can store.
         c.bootstrap_first_run = rd.Int(t, "bootstrap", "first_run", 0,
                                        rd.Relations() ? c.BootstrapRuns() : kMaxBootstrap,
                                        "a run number of the series (0 = start afresh)");
     },
     [](const RunConfig &c) { if (c.bootstrap_first_run) tarnSetModelNoRunBS(*c.bootstrap_first_run); }},
    {"bootstrap", "ci_lower", "number", "0..1", "a fraction such as 0.025", "0.025",
     "lower percentile of the limits",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         // Here only the range is checked. That the lower limit lies below the upper one is
         // checked further down, once both are read.
         if (auto v = rd.Real(t, "bootstrap", "ci_lower", 0.0, 1.0, "a fraction such as 0.025"))
             c.ci_lower = *v;
     },
     [](const RunConfig &c) { tarnSetCILowerBoundPerc(c.ci_lower); }},
    {"bootstrap", "ci_upper", "number", "0..1, above ci_lower", "a fraction such as 0.975", "0.975",
     "upper percentile of the limits",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         if (auto v = rd.Real(t, "bootstrap", "ci_upper", 0.0, 1.0, "a fraction such as 0.975"))
             c.ci_upper = *v;
     },
     [](const RunConfig &c) { tarnSetCIUpperBoundPerc(c.ci_upper); }},
    {"bootstrap", "seed", "integer", "-2147483647..2147483647",
     "a 32-bit seed (0 = a seed from the time of day)", "", "seed of the random draws",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         // The range is symmetric: the lowest int, -2147483648, is left out, as its negative does
         // not fit an int.
         c.seed = rd.Int(t, "bootstrap", "seed", -2147483647, 2147483647,
                         "a 32-bit seed (0 = a seed from the time of day)");
     },
     [](const RunConfig &c) { if (c.seed) tarnSetRandomSeed(*c.seed); }},
    {"bootstrap", "scheme", "string", "\"auto\", \"independent\" or \"shared\"", "", "",
     "how a negative binomial bootstrap draws",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         c.bootstrap_scheme = Choice(rd, t, "bootstrap", "scheme", {"auto", "independent", "shared"}, 0,
                                     "must be \"auto\", \"independent\" or \"shared\"");
         // The two limits are compared here because scheme is the last key of the section, when
         // ci_lower and ci_upper both have their final values; the check runs even if scheme is
         // absent. Equal limits are refused too. Without a ci_lower key there is no line to point
         // at, and the message names the file alone.
         if (rd.Relations() && c.ci_lower >= c.ci_upper)
             rd.Error(t && t->get("ci_lower") ? t->get("ci_lower")->source() : toml::source_region{},
                      "[bootstrap] ci_lower must be below ci_upper");
     },
     [](const RunConfig &c) { if (c.bootstrap_scheme) tarnSetBootstrapScheme(*c.bootstrap_scheme); }},
    // [reestimation]
    {"reestimation", "enabled", "boolean", "", "", "", "run the re-estimation loop",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         c.reestimation = rd.Bool(t, "reestimation", "enabled");
     },
     [](const RunConfig &c) { if (c.reestimation) tarnSetModelDoLHS(*c.reestimation); }},
    {"reestimation", "first_run", "integer", "0..250", "the library makes 250 re-estimation runs", "",
     "resume at this run",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         c.reestimation_first_run = rd.Int(t, "reestimation", "first_run", 0, kReestimationRuns,
                                           "the library makes 250 re-estimation runs");
     },
     [](const RunConfig &c) {
         if (c.reestimation_first_run) tarnSetModelNoRunLHS(*c.reestimation_first_run);
     }},
    // [london]
    {"london", "enabled", "boolean", "", "", "", "run the London method",
     [](Reader &rd, const toml::table *t, RunConfig &c) { c.london = rd.Bool(t, "london", "enabled"); },
     [](const RunConfig &c) { if (c.london) tarnSetModelDoLondonMethod(*c.london); }},
    {"london", "aids_data", "boolean", "", "", "", "data type 1 (AIDS)",
     [](Reader &rd, const toml::table *t, RunConfig &c) { c.london_aids = rd.Bool(t, "london", "aids_data"); },
     [](const RunConfig &c) { if (c.london_aids) tarnSetModelDoLondonType1Method(*c.london_aids); }},
    {"london", "symptom_data", "boolean", "", "", "", "data type 2 (HIV symptoms)",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         c.london_symptoms = rd.Bool(t, "london", "symptom_data");
     },
     [](const RunConfig &c) { if (c.london_symptoms) tarnSetModelDoLondonType2Method(*c.london_symptoms); }},
    {"london", "data_type", "integer", "1..2", "the London method has data types 1 and 2", "",
     "data type in force before the run",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         c.london_data_type = rd.Int(t, "london", "data_type", 1, 2);
     },
     [](const RunConfig &c) { if (c.london_data_type) tarnSetLMType(*c.london_data_type); }},
    {"london", "rate_weight", "number", "0..1e+06", "", "", "weight of the diagnosis rates",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         c.london_rate_weight = rd.Real(t, "london", "rate_weight", 0.0, 1e6);
     },
     [](const RunConfig &c) { if (c.london_rate_weight) tarnSetLMRateW(*c.london_rate_weight); }},
    {"london", "draws", "integer", "1..10000000", "at least one draw; at most ten million", "",
     "bootstrap draws for its limits",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         c.london_draws = rd.Int(t, "london", "draws", 1, kMaxLondonDraws,
                                 "at least one draw; at most ten million");
     },
     [](const RunConfig &c) { if (c.london_draws) tarnSetLMNoBootstrap(*c.london_draws); }},
    {"london", "years", "window", "", "", "", "year window of its results",
     [](Reader &rd, const toml::table *t, RunConfig &c) { c.win_london = rd.Years(t, "london", "years"); },
     [](const RunConfig &c) { SetWindow(c.win_london, tarnSetFitLMMinYear, tarnSetFitLMMaxYear); }},
    // [output]
    {"output", "dir", "path", "", "", "\"results\"", "output folder",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         if (auto v = rd.Text(t, "output", "dir", 4096)) c.output_dir = Resolve(c.base_dir, *v);
     },
     [](const RunConfig &c) { tarnSetModelOutputResultsPath(Config_PathText(c.output_dir).c_str()); }, 0},
    // [run]
    {"run", "threads", "integer", "0..1024", "0 = every core", "0",
     "threads that fit runs at the same time",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         if (auto v = rd.Int(t, "run", "threads", 0, kMaxThreads, "0 = every core")) c.threads = *v;
     },
     [](const RunConfig &c) { tarnSetThreads(c.threads); }},
    // [linelist]
    {"linelist", "columns", "table", "the documented columns", "", "",
     "the file's header of each line-list column whose name differs",
     ReadLinelistColumns, [](const RunConfig &) {}},
    {"linelist", "recode", "table of tables", "sex, age_group, transmission, region_of_origin, aids_at_diagnosis",
     "", "", "the file's values that mean each code",
     ReadLinelistRecode, [](const RunConfig &) {}},
    {"linelist", "aids_window_days", "integer", "0..3650", "at most ten years", "",
     "AIDS diagnosed at most this many days after HIV: AIDS at diagnosis",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         // The keys of [linelist], [adjust] and [select] have an empty apply: their values stay in
         // RunConfig and are not passed to a library setter. An absent key leaves the field as
         // RunConfig starts it.
         if (auto v = rd.Int(t, "linelist", "aids_window_days", 0, 3650, "at most ten years"))
             c.linelist.aids_window_days = *v;
     },
     [](const RunConfig &) {}},
    {"linelist", "cd4_window_days", "integer", "0..3650", "at most ten years", "",
     "a CD4 count measured at most this many days from diagnosis counts",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         if (auto v = rd.Int(t, "linelist", "cd4_window_days", 0, 3650, "at most ten years"))
             c.linelist.cd4_window_days = *v;
     },
     [](const RunConfig &) {}},
    {"linelist", "extraction_date", "string", "a date, 1900..2100", "", "",
     "when the line list was extracted; default: its latest date",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         auto v = rd.Text(t, "linelist", "extraction_date", 40);
         if (!v) return;
         tarn_linelist::CaseDate d;
         std::string what;
         // The date is parsed only as a check; what is kept is the text as written. When the text
         // parses but gives no known date and the parser left no reason, the message is that it
         // must not be empty.
         if (!tarn_linelist::Date_Parse(*v, d, what) || !d.Known()) {
             rd.Error(t->get("extraction_date")->source(),
                      "[linelist] extraction_date: " + (what.empty() ? std::string("must not be empty") : what));
             return;
         }
         c.linelist.extraction_date = *v;
     },
     [](const RunConfig &) {}},
    // [adjust]
    {"adjust", "reporting_delay", "boolean", "", "", "false",
     "inflate the diagnoses by the estimated reporting delay (tarn prepare)",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         if (auto v = rd.Bool(t, "adjust", "reporting_delay")) c.adjust.reporting_delay = *v;
     },
     [](const RunConfig &) {}},
    {"adjust", "delay_unit", "string", "\"quarter\" or \"month\"", "", "\"quarter\"",
     "the time unit of diagnosis periods and delays",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         // Choice gives 0 for quarter and 1 for month, which are stored as 3 and 1 months per
         // unit.
         if (auto v = Choice(rd, t, "adjust", "delay_unit", {"quarter", "month"}, 0, "must be \"quarter\" or \"month\""))
             c.adjust.delay_months_per_unit = *v == 0 ? 3 : 1;
     },
     [](const RunConfig &) {}},
    {"adjust", "longest_delay", "integer", "1..120", "in delay units", "8",
     "delays longer than this are taken not to occur",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         // Counted in delay_unit, so the same 8 means 24 months with quarters and 8 with months.
         // Changing the unit does not convert the number.
         if (auto v = rd.Int(t, "adjust", "longest_delay", 1, 120, "in delay units")) c.adjust.longest_delay = *v;
     },
     [](const RunConfig &) {}},
    {"adjust", "delay_trend", "boolean", "", "", "false",
     "a trend in calendar time in the delay distribution",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         if (auto v = rd.Bool(t, "adjust", "delay_trend")) c.adjust.delay_trend = *v;
     },
     [](const RunConfig &) {}},
    {"adjust", "delay_window", "integer", "0..100", "years; 0: every year", "5",
     "the delay is estimated from the diagnoses of the last this many years",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         if (auto v = rd.Int(t, "adjust", "delay_window", 0, 100, "years; 0: every year")) c.adjust.delay_window = *v;
     },
     [](const RunConfig &) {}},
    {"adjust", "impute_cd4", "table", "imputations 2..200, covariates, seed", "", "",
     "completed data sets with the missing CD4 categories imputed (tarn prepare)",
     ReadImputeCd4, [](const RunConfig &) {}},
    {"adjust", "delay_draws", "table", "draws 2..200, seed", "", "",
     "completed data sets, each with its own draw of the reporting delay and of the cases not yet notified (tarn prepare)",
     ReadDelayDraws, [](const RunConfig &) {}},
    // [select]
    {"select", "knots", "integer list", "0..13 each", kKnotsWhy, "",
     "knot counts of the candidate models (tarn select)",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         c.select_knots = IntList(rd, t, "select", "knots", 0, kMaxKnots, kKnotsWhy);
     },
     [](const RunConfig &) {}},
    {"select", "spline_types", "integer list", "1..3 each",
     "spline type 0 has no incidence curve to compare", "",
     "spline types of the candidate models",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         c.select_spline_types = IntList(rd, t, "select", "spline_types", 1, 3,
                                         "spline type 0 has no incidence curve to compare");
     },
     [](const RunConfig &) {}},
    {"select", "periods", "matrix", "rows of 1..21 increasing start years",
     "the time grid holds at most 21 periods", "",
     "diagnosis-rate period sets of the candidate models",
     ReadSelectPeriods, [](const RunConfig &) {}},
    {"select", "distributions", "string list", "\"poisson\", \"negative_binomial\"", "", "",
     "distributions of the candidate models",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         const toml::node *n = t ? t->get("distributions") : nullptr;
         if (!n) return;
         const toml::array *a = n->as_array();
         if (!a || a->empty()) {
             rd.Error(n->source(), "[select] distributions: must be a non-empty list such as "
                                   "[\"poisson\", \"negative_binomial\"]");
             return;
         }
         for (const toml::node &e : *a) {
             const std::string *s = e.is_string() ? &e.as_string()->get() : nullptr;
             // An entry that is not a text and an unknown name both end as 0, which is no
             // distribution number. In the branches after the first, s is therefore not null.
             const int d = !s ? 0 : *s == "poisson" ? 1 : *s == "negative_binomial" ? 2 : 0;
             if (d == 0) {
                 rd.Error(e.source(), "[select] distributions: entries must be \"poisson\" or "
                                      "\"negative_binomial\"");
             } else if (std::find(c.select_distributions.begin(), c.select_distributions.end(), d) !=
                        c.select_distributions.end()) {
                 rd.Error(e.source(), "[select] distributions: \"" + *s + "\" is listed twice");
             } else {
                 c.select_distributions.push_back(d);
             }
         }
     },
     [](const RunConfig &) {}},
    {"select", "criterion", "string", "\"aic\" or \"bic\"", "", "\"bic\"",
     "the criterion that ranks the candidates and names the best",
     [](Reader &rd, const toml::table *t, RunConfig &c) {
         // aic is stored as 1 and bic as 2.
         if (auto v = Choice(rd, t, "select", "criterion", {"aic", "bic"}, 1,
                             "must be \"aic\" or \"bic\""))
             c.select_criterion = *v;
     },
     [](const RunConfig &) {}},
#ifdef TARN_RUN_TEST_KEY
    // A key of a test build of the layer only: a new entry here must reach the tarn program
    // and both packages with no other edit.  It is read and checked like any key and hands
    // nothing to the library.
    {"test", "probe", "integer", "0..9", "a key of the test build only", "0",
     "a key that only the test build knows",
     [](Reader &rd, const toml::table *t, RunConfig &) {
         // The value is thrown away; the call is made for its type and range check.
         rd.Int(t, "test", "probe", 0, 9, "a key of the test build only");
     },
     [](const RunConfig &) {}},
#endif
};

// Follows from the table itself, so an added entry, or the extra one of the test build, needs no
// change here.
constexpr int kKeyCount = static_cast<int>(sizeof kKeys / sizeof kKeys[0]);

// The sections in the order of the table.
std::vector<const char *> Sections() {
    // A name is added when it differs from the last one added, which gives each section once only
    // because its keys stand together in kKeys. The pointers are the table's own literals and stay
    // valid for the whole program.
    std::vector<const char *> s;
    for (const Key &k : kKeys)
        if (s.empty() || std::strcmp(s.back(), k.section) != 0) s.push_back(k.section);
    return s;
}

}  // namespace

int Config_KeyCount() { return kKeyCount; }

// Indexes run from 0 to Config_KeyCount() - 1. For any other, out is left as it was, so the -1 of
// Config_FindKey is refused and not used as an index. The values are filled in by position: their
// order must match the fields of ConfigKey.
bool Config_KeyAt(int i, ConfigKey &out) {
    if (i < 0 || i >= kKeyCount) return false;
    const Key &k = kKeys[i];
    out = {k.section, k.name, k.type, k.range, k.reason, k.default_text, k.help};
    return true;
}

// Section and name are both needed, since enabled, knots and first_run occur in more than one
// section. The match is exact, including case.
int Config_FindKey(const std::string &section, const std::string &name) {
    for (int i = 0; i < kKeyCount; ++i)
        if (section == kKeys[i].section && name == kKeys[i].name) return i;
    return -1;
}

// The path in the form the library is given. Up to 200 characters it stays absolute; a longer one
// becomes relative to the current folder if that is shorter, which can bring it under the
// library's limit. The result depends on the current folder, so that folder must not change
// between Config_CheckPaths and Config_Apply, or the length checked is not the length used.
std::string Config_PathText(const fs::path &p) {
    std::string abs = p.string();
    std::error_code ec;
    fs::path rel = fs::relative(p, fs::current_path(ec), ec);
    // relative gives an empty path when no relative route exists; the absolute one is then kept.
    if (!ec && !rel.empty() && rel.string().size() < abs.size() && abs.size() > 200)
        return rel.string();
    return abs;
}

// Both lengths are taken from Config_PathText, the text that Config_Apply hands over. An input
// folder of 240 characters passes, since 240 + 19 = 259, and one of 241 is refused; for the output
// folder the longest is 229.
void Config_CheckPaths(const RunConfig &c, std::vector<std::string> &errors) {
    const std::string head = c.source.empty() ? "" : c.source + ": ";
    if (Config_PathText(c.input_dir).size() + kLongestInputName > kPathLimit)
        errors.push_back(head + "[data] input_dir: the folder path " + c.input_dir.string() +
                         " is too long (the library joins paths of at most 259 characters)");
    if (Config_PathText(c.output_dir).size() + kLongestOutputName > kPathLimit)
        errors.push_back(head + "[output] dir: the folder path " + c.output_dir.string() +
                         " is too long (the library joins paths of at most 259 characters)");
}

// The number of completed data sets the settings ask for, 0 for none. Imputations win: with 30 of
// them the answer is 30, whatever delay_draws says. Without them delay_draws = { } gives 20, but
// only when reporting_delay is on.
int Config_DataSets(const AdjustSettings &a) {
    if (a.imputations > 0) return a.imputations;
    return a.reporting_delay && a.delay_draws ? a.delay_draw_count.value_or(20) : 0;
}

// With 20 imputations draws = 10 is refused, while draws = 20 or no draws at all passes. If
// reporting_delay is off, only that is reported and the numbers are not compared. Read does not
// call this; it is left to the caller, who also gives the source name that heads the message.
void Config_CheckAdjust(const AdjustSettings &a, const std::string &source, std::vector<std::string> &errors) {
    const std::string head = (source.empty() ? "" : source + ": ") + "[adjust] delay_draws";
    if (a.delay_draws && !a.reporting_delay)
        errors.push_back(head + ": draws of the reporting delay need reporting_delay = true");
    else if (a.imputations > 0 && a.delay_draw_count && *a.delay_draw_count != a.imputations)
        errors.push_back(head + " draws: the completed data sets are impute_cd4's " + std::to_string(a.imputations) +
                         " imputations, each with its own draw; give draws = " + std::to_string(a.imputations) +
                         " or leave it out");
}

// A folder that does not exist yet passes; what is refused is a name already taken by something
// that is not a folder.
void Config_CheckOutput(const RunConfig &c, std::vector<std::string> &errors) {
    std::error_code ec;
    if (fs::exists(c.output_dir, ec) && !fs::is_directory(c.output_dir, ec))
        errors.push_back(c.source + ": [output] dir: " + c.output_dir.string() +
                         " is a file, not a folder");
}

namespace {

// The value of a setting as the node a file line would give, its place named as set by a
// front end.  False, with the reason, when the text is not one TOML value.
bool ParseSetting(const ConfigSetting &s, toml::table &holder, std::string &reason) {
    const std::string where = "[" + s.section + "] " + s.key;
    try {
        // The value is parsed as the right-hand side of a line, so it must be written as in a
        // file: 2015 is a number, and a text needs its quotes. The source name given to parse is
        // the mark by which Reader::Error recognises a setting.
        holder = toml::parse("v = " + s.value + "\n", std::string_view(kConfigSetSource));
    } catch (const toml::parse_error &e) {
        reason = where + ": not valid TOML: " + std::string(e.description());
        return false;
    }
    // A line break inside the value could add keys or sections: 1 followed by a line x = 2 would
    // leave two entries in holder and is refused.
    if (holder.size() != 1 || !holder.get("v")) {
        reason = where + ": must be one value, not several lines of a file";
        return false;
    }
    return true;
}

// Moves a setting's node into [section] key of root: a moved node keeps its place (a
// copied one would lose it), so a problem with it is named as the front end's.
void PlaceSetting(toml::table &root, const ConfigSetting &s, toml::table &holder) {
    // A missing section is created, and a root entry of that name that is not a table is replaced
    // by one. The node is looked up again because the earlier pointer is null or no longer valid
    // after the insertion.
    toml::node *sec = root.get(s.section);
    if (!sec || !sec->is_table()) {
        root.insert_or_assign(s.section, toml::table{});
        sec = root.get(s.section);
    }
    toml::table &t = *sec->as_table();
    // insert_or_assign lets a setting win over the file, and a later setting over an earlier one
    // for the same key. visit passes the node on in its real type, so that it can be moved into
    // the table. holder is left with a moved-from node and must not be read again.
    holder.get("v")->visit([&](auto &&v) { t.insert_or_assign(s.key, std::move(v)); });
}

// Both folders have a value before any key is read: the base folder itself for input and its
// subfolder results for output. This is also what Config_Build returns for a text that is not
// valid TOML.
RunConfig Defaults(const std::string &source, const fs::path &base_dir) {
    RunConfig c;
    c.source = source;
    c.base_dir = base_dir;
    c.input_dir = Resolve(base_dir, ".");
    c.output_dir = Resolve(base_dir, "results");
    return c;
}

RunConfig Read(const toml::table &root, const std::string &source, const fs::path &base_dir,
               bool relations, std::vector<std::string> &errors);

}  // namespace

// The strict form without settings: checks between keys are on, and no merged text is asked for.
RunConfig Config_Parse(const std::string &text, const std::string &source,
                       const fs::path &base_dir, std::vector<std::string> &errors) {
    return Config_Build(text, source, base_dir, {}, true, errors, nullptr);
}

// Parses the text, puts the settings over it and reads the result, so values from the file and
// from a front end go through the same checks. Problems are appended to errors, and a RunConfig
// comes back in every case; it is fit for use only when errors got no new entry.
RunConfig Config_Build(const std::string &text, const std::string &source, const fs::path &base_dir,
                       const std::vector<ConfigSetting> &set, bool relations,
                       std::vector<std::string> &errors, std::string *merged_text) {
    toml::table root;
    try {
        root = toml::parse(text, source);
    } catch (const toml::parse_error &e) {
        // A Reader made just to write the message in the usual FILE:LINE form. After a syntax
        // error there is no table to read, so neither the settings nor the keys are looked at.
        Reader(source, errors, true)
            .Error(e.source(), std::string("not valid TOML: ") + std::string(e.description()));
        if (merged_text) *merged_text = text;
        return Defaults(source, base_dir);
    }
    for (const ConfigSetting &s : set) {
        toml::table holder;
        std::string reason;
        // A setting that does not parse leaves the file's value in root, and the remaining
        // settings are still tried.
        if (ParseSetting(s, holder, reason)) PlaceSetting(root, s, holder);
        else errors.push_back(reason);
    }
    if (merged_text) {
        // Without settings the text is passed through unchanged, comments included. With settings
        // it is written anew from the table, and toml++ keeps no comments in a table. This happens
        // before Read, so the text also holds values that Read goes on to refuse.
        if (set.empty()) {
            *merged_text = text;
        } else {
            *merged_text = Toml_TableText(root);
        }
    }
    return Read(root, source, base_dir, relations, errors);
}

// Tests one setting in a table that holds nothing else. The empty source keeps a file name out of
// the message, and relations = false leaves out what needs other keys: knots = 20 fails on its
// range, while last_year = 1990 passes although there is no first_year to compare it with. reason
// gets the first problem found and is left alone on success.
bool Config_CheckSetting(const ConfigSetting &s, const fs::path &base_dir, std::string &reason) {
    toml::table holder, root;
    if (!ParseSetting(s, holder, reason)) return false;
    PlaceSetting(root, s, holder);
    std::vector<std::string> errors;
    Read(root, "", base_dir, false, errors);
    if (errors.empty()) return true;
    reason = errors.front();
    return false;
}

namespace {

// The common path of files and settings: unknown names in the root first, then the table of keys,
// then the path lengths. Reading does not stop at a problem, so one pass can report several, and c
// is returned even then.
RunConfig Read(const toml::table &root, const std::string &source, const fs::path &base_dir,
               bool relations, std::vector<std::string> &errors) {
    RunConfig c = Defaults(source, base_dir);
    Reader rd(source, errors, relations);

    const std::vector<const char *> sections = Sections();
    for (auto &&[key, node] : root) {
        // Whatever stands in the root must be one of the sections, so a key written above the
        // first section header is reported here too, as a key and not as a section. [bootstap]
        // gets the hint bootstrap.
        bool known = std::any_of(sections.begin(), sections.end(),
                                 [&](const char *s) { return key.str() == s; });
        if (!known) {
            std::string list;
            for (const char *s : sections) list += (list.empty() ? "" : ", ") + std::string(s);
            const std::string near = Closest(key.str(), sections);
            rd.Error(key.source(), "unknown " + std::string(node.is_table() ? "section [" : "key '") +
                                       std::string(key.str()) + (node.is_table() ? "]" : "'") +
                                       (near.empty() ? "" : " (did you mean [" + near + "]?)") +
                                       " (sections: " + list + ")");
        }
    }

    // Section by section in the order of the table: first the keys it does not know, then
    // each key (a key may depend on one read before it: first_run on runs, matrix on
    // intervals).
    const toml::table *t = nullptr;
    const char *section = nullptr;
    for (const Key &k : kKeys) {
        if (!section || std::strcmp(section, k.section) != 0) {
            section = k.section;
            t = rd.Section(root, section);
            if (t) {
                std::vector<const char *> known;
                // The known names come from kKeys, so a new entry is accepted without a second
                // list to extend.
                for (const Key &o : kKeys)
                    if (std::strcmp(o.section, section) == 0) known.push_back(o.name);
                rd.OnlyKnown(*t, section, known);
            }
        }
        // Called even when t is null: the readers take that as an absent key, and last_year needs
        // the call to report that it is missing.
        k.read(rd, t, c);
    }

    // Done last, when both folders have their final values. It needs no other key, so it is run
    // for a single setting too.
    Config_CheckPaths(c, errors);
    return c;
}

}  // namespace

// The early returns give a RunConfig that has not been through Defaults, so errors must be looked
// at before it is used. Relative paths in the text are taken from the file's own folder: dir =
// "out" in /data/nl/tarn.toml means /data/nl/out.
RunConfig Config_Load(const fs::path &file, std::vector<std::string> &errors) {
    std::error_code ec;
    if (fs::is_directory(file, ec)) {
        // A folder reads as an empty text on some systems: say what it is instead of
        // complaining about keys that are missing.
        std::string hint;
        if (fs::is_regular_file(file / "tarn.toml", ec))
            hint = " (did you mean " + (file / "tarn.toml").string() + "?)";
        errors.push_back(file.string() + ": is a folder, not a configuration file" + hint);
        return RunConfig{};
    }
    if (!fs::exists(file, ec)) {
        errors.push_back(file.string() + ": no such configuration file");
        return RunConfig{};
    }
    // Binary mode leaves line ends as they are on every system, so the text handed on is the
    // file's own bytes.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        errors.push_back(file.string() + ": cannot open the configuration file");
        return RunConfig{};
    }
    std::stringstream ss;
    ss << in.rdbuf();
    // The file name is made absolute first, since tarn.toml alone has an empty parent_path.
    fs::path dir = fs::absolute(file, ec).parent_path();
    return Config_Parse(ss.str(), file.string(), dir, errors);
}

// Meant for a configuration read without errors, since the library takes the values as they are.
// An absent optional key makes no call, spline_type apart, and the library keeps the value it had;
// nothing is reset here. The country code goes before the model's settings, so an explicit setting
// is handed over after the country's preset.
void Config_Apply(const RunConfig &c) {
    // The bound is the highest stage used in kKeys; an entry with stage 4 would not be applied
    // until this is raised.
    for (int stage = 0; stage <= 3; ++stage)
        for (const Key &k : kKeys)
            if (k.stage == stage) k.apply(c);
}

}  // namespace tarn_host
