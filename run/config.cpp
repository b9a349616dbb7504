// Reading the run configuration.  The library stores whatever it is given, so this is
// where a value that does not fit its fixed arrays, or that makes no sense for the model,
// is stopped - with the file, the line and the key, before anything runs.
#include "config.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#define TOML_EXCEPTIONS 1
#include <toml++/toml.h>

#include "tarn.h"

namespace fs = std::filesystem;

namespace tarn_host {
namespace {

// Capacities of the library's records.
constexpr int kMaxYearSpan = 49;        // yearly arrays hold 50 slots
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
constexpr std::size_t kLongestOutputName = sizeof("/Result_main_ConfIntervals.csv") - 1;
constexpr std::size_t kLongestInputName = sizeof("/HIV_CD4_LM_1_9.csv") - 1;

class Reader {
public:
    Reader(std::string file, std::vector<std::string> &errors)
        : file_(std::move(file)), errors_(errors) {}

    void Error(const toml::source_region &where, const std::string &what) {
        std::ostringstream s;
        s << file_;
        if (where.begin.line > 0) s << ':' << where.begin.line;
        s << ": " << what;
        errors_.push_back(s.str());
    }
    void Error(const std::string &what) { errors_.push_back(file_ + ": " + what); }

    // A section: absent is fine, anything but a table is an error.
    const toml::table *Section(const toml::table &root, const char *name) {
        const toml::node *n = root.get(name);
        if (!n) return nullptr;
        if (!n->is_table()) {
            Error(n->source(), std::string("[") + name + "] must be a table (a section)");
            return nullptr;
        }
        return n->as_table();
    }

    // Reports every key of a section that is not in the list.
    void OnlyKnown(const toml::table &t, const char *section,
                   std::initializer_list<const char *> known) {
        for (auto &&[key, node] : t) {
            bool ok = std::any_of(known.begin(), known.end(),
                                  [&](const char *k) { return key.str() == k; });
            if (ok) continue;
            std::string list;
            for (const char *k : known) list += (list.empty() ? "" : ", ") + std::string(k);
            Error(key.source(), Where(section, std::string(key.str())) + ": unknown key (known in [" +
                                    section + "]: " + list + ")");
        }
    }

    static std::string Where(const char *section, const std::string &key) {
        return std::string("[") + section + "] " + key;
    }

    std::optional<int> Int(const toml::table *t, const char *section, const char *key,
                           long long lo, long long hi, const char *why = nullptr) {
        const toml::node *n = t ? t->get(key) : nullptr;
        if (!n) return std::nullopt;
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
        std::optional<double> lo = Number((*a)[0], Where(section, key) + " first year");
        std::optional<double> hi = Number((*a)[1], Where(section, key) + " last year");
        if (!lo || !hi) return std::nullopt;
        return Window{*lo, *hi};
    }

    static std::string TypeName(const toml::node &n) {
        switch (n.type()) {
            case toml::node_type::string: return "a text";
            case toml::node_type::integer: return "a whole number";
            case toml::node_type::floating_point: return "a decimal number";
            case toml::node_type::boolean: return "true/false";
            case toml::node_type::array: return "a list";
            case toml::node_type::table: return "a table";
            default: return "a date or time";
        }
    }

    const std::string &File() const { return file_; }

private:
    std::string file_;
    std::vector<std::string> &errors_;
};

fs::path Resolve(const fs::path &base, const std::string &p) {
    fs::path r = fs::path(p).is_absolute() ? fs::path(p) : base / p;
    std::error_code ec;
    fs::path a = fs::absolute(r, ec);
    fs::path n = (ec ? r : a).lexically_normal();
    if (n.filename().empty() && n.has_parent_path() && n != n.root_path()) n = n.parent_path();
    return n;
}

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
                if (*lo > *yv || *hi < *yv) {
                    rd.Error(r->source(), ew + ": the range must contain the year");
                    continue;
                }
                b.lo = *lo;
                b.hi = *hi;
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
        if (!c.breakpoints.empty() && b.year < c.breakpoints.back().year) {
            rd.Error(e.source(), ew + ": the period starts must not decrease");
            continue;
        }
        c.breakpoints.push_back(b);
    }
}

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
        if (row->size() != static_cast<std::size_t>(cols)) {
            rd.Error(rn.source(), rw + ": has " + std::to_string(row->size()) +
                                      " entries but intervals = " + std::to_string(cols) +
                                      " (one entry per period)");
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
            if (v > 0) used.insert(static_cast<int>(v));
            r.push_back(static_cast<int>(v));
        }
        c.matrix.push_back(r);
    }
    // The fit vector holds parameters 1..n in order: a number left out would leave a
    // parameter that is counted but never estimated.
    int expect = 1;
    for (int b : used) {
        if (ok && b != expect) {
            rd.Error(n->source(), where + ": parameter numbers must run 1, 2, 3, ... without gaps; " +
                                      std::to_string(expect) + " is missing");
            ok = false;
            break;
        }
        ++expect;
    }
    if (!ok) c.matrix.clear();
}

}  // namespace

std::string Config_PathText(const fs::path &p) {
    std::string abs = p.string();
    std::error_code ec;
    fs::path rel = fs::relative(p, fs::current_path(ec), ec);
    if (!ec && !rel.empty() && rel.string().size() < abs.size() && abs.size() > 200)
        return rel.string();
    return abs;
}

void Config_CheckPaths(const RunConfig &c, std::vector<std::string> &errors) {
    if (Config_PathText(c.input_dir).size() + kLongestInputName > kPathLimit)
        errors.push_back(c.source + ": [data] input_dir: the folder path " + c.input_dir.string() +
                         " is too long (the library joins paths of at most 259 characters)");
    if (Config_PathText(c.output_dir).size() + kLongestOutputName > kPathLimit)
        errors.push_back(c.source + ": [output] dir: the folder path " + c.output_dir.string() +
                         " is too long (the library joins paths of at most 259 characters)");
}

void Config_CheckOutput(const RunConfig &c, std::vector<std::string> &errors) {
    std::error_code ec;
    if (fs::exists(c.output_dir, ec) && !fs::is_directory(c.output_dir, ec))
        errors.push_back(c.source + ": [output] dir: " + c.output_dir.string() +
                         " is a file, not a folder");
}

RunConfig Config_Parse(const std::string &text, const std::string &source,
                       const fs::path &base_dir, std::vector<std::string> &errors) {
    RunConfig c;
    c.source = source;
    c.base_dir = base_dir;
    c.input_dir = Resolve(base_dir, ".");
    c.output_dir = Resolve(base_dir, "results");
    Reader rd(source, errors);

    toml::table root;
    try {
        root = toml::parse(text, source);
    } catch (const toml::parse_error &e) {
        rd.Error(e.source(), std::string("not valid TOML: ") + std::string(e.description()));
        return c;
    }

    static const char *const kSections[] = {"period", "data", "fit_windows", "fit",
                                            "incidence", "diagnosis_rates", "progression",
                                            "bootstrap", "reestimation", "london", "output",
                                            "run"};
    for (auto &&[key, node] : root) {
        bool known = std::any_of(std::begin(kSections), std::end(kSections),
                                 [&](const char *s) { return key.str() == s; });
        if (!known) {
            std::string list;
            for (const char *s : kSections) list += (list.empty() ? "" : ", ") + std::string(s);
            rd.Error(key.source(), "unknown " + std::string(node.is_table() ? "section [" : "key '") +
                                       std::string(key.str()) + (node.is_table() ? "]" : "'") +
                                       " (sections: " + list + ")");
        }
    }

    // [period]
    const toml::table *t = rd.Section(root, "period");
    if (t) rd.OnlyKnown(*t, "period", {"first_year", "last_year"});
    c.first_year = rd.Int(t, "period", "first_year", 1000, 3000);
    c.last_year = rd.Int(t, "period", "last_year", 1000, 3000);
    if (!c.last_year && !(t && t->get("last_year")))
        rd.Error("[period] last_year is required (the end of the model period)");
    if (c.last_year) {
        int span = *c.last_year - c.FirstYear();
        if (span < 1 || span > kMaxYearSpan) {
            rd.Error(t->get("last_year")->source(),
                     "[period] last_year = " + std::to_string(*c.last_year) + " with first_year = " +
                         std::to_string(c.FirstYear()) + " spans " + std::to_string(span) +
                         " years; the model period must span 1..49 years");
            c.last_year.reset();
        }
    }

    // [data]
    t = rd.Section(root, "data");
    if (t) rd.OnlyKnown(*t, "data", {"input_dir", "country", "population_group", "model_version",
                                     "list_separator", "decimal_separator"});
    if (auto v = rd.Text(t, "data", "input_dir", 4096)) c.input_dir = Resolve(base_dir, *v);
    c.country = rd.Text(t, "data", "country", 4);
    c.model_version = rd.Text(t, "data", "model_version", 5);
    c.list_separator = rd.Text(t, "data", "list_separator", 9);
    c.decimal_separator = rd.Text(t, "data", "decimal_separator", 9);
    c.population_group = rd.Int(t, "data", "population_group", 0, 8,
                                "the library knows population groups 0 to 8");

    // [fit_windows]
    t = rd.Section(root, "fit_windows");
    if (t) rd.OnlyKnown(*t, "fit_windows", {"hiv", "cd4", "hiv_aids", "aids"});
    c.win_hiv = rd.Years(t, "fit_windows", "hiv");
    c.win_cd4 = rd.Years(t, "fit_windows", "cd4");
    c.win_hiv_aids = rd.Years(t, "fit_windows", "hiv_aids");
    c.win_aids = rd.Years(t, "fit_windows", "aids");

    // [fit]
    t = rd.Section(root, "fit");
    if (t) rd.OnlyKnown(*t, "fit", {"distribution", "dispersion", "max_iterations", "random_start",
                                       "solver", "strategy"});
    if (const toml::node *n = t ? t->get("distribution") : nullptr) {
        const std::string *s = n->is_string() ? &n->as_string()->get() : nullptr;
        if (s && *s == "poisson") c.fit_dist = 1;
        else if (s && *s == "negative_binomial") c.fit_dist = 2;
        else rd.Error(n->source(), "[fit] distribution: must be \"poisson\" or \"negative_binomial\"");
    }
    c.dispersion = rd.Real(t, "fit", "dispersion", 1e-6, 1e300, "the dispersion must be positive");
    c.max_iterations = rd.Int(t, "fit", "max_iterations", 1, kMaxIterations,
                              "the fit keeps the objective of at most 100 iterations");
    c.random_start = rd.Bool(t, "fit", "random_start");
    if (const toml::node *n = t ? t->get("solver") : nullptr) {
        const std::string *s = n->is_string() ? &n->as_string()->get() : nullptr;
        if (s && *s == "default") c.solver = 0;
        else if (s && *s == "fast") c.solver = 1;
        else rd.Error(n->source(), "[fit] solver: must be \"default\" or \"fast\"");
    }
    if (const toml::node *n = t ? t->get("strategy") : nullptr) {
        const std::string *s = n->is_string() ? &n->as_string()->get() : nullptr;
        if (s && *s == "standard") c.fit_strategy = 0;
        else if (s && *s == "robust") c.fit_strategy = 1;
        else rd.Error(n->source(), "[fit] strategy: must be \"standard\" or \"robust\"");
    }

    // [incidence]
    t = rd.Section(root, "incidence");
    if (t) rd.OnlyKnown(*t, "incidence", {"enabled", "knots", "spline_type", "first_weight_zero",
                                          "last_weight_fixed", "auto_fix_leading",
                                          "start_weight_reset"});
    if (auto v = rd.Bool(t, "incidence", "enabled")) c.incidence = *v;
    c.knots = rd.Int(t, "incidence", "knots", 0, kMaxKnots,
                     "the spline of order 4 needs knots + 10 knot positions, and the library "
                     "holds at most 23");
    c.spline_type = rd.Int(t, "incidence", "spline_type", 0, 3);
    c.first_weight_zero = rd.Bool(t, "incidence", "first_weight_zero");
    c.last_weight_fixed = rd.Bool(t, "incidence", "last_weight_fixed");
    c.auto_fix_leading = rd.Bool(t, "incidence", "auto_fix_leading");
    if (const toml::node *n = t ? t->get("start_weight_reset") : nullptr) {
        const toml::array *a = n->as_array();
        const int n_splines = c.knots.value_or(4) + kSplineOrder;
        if (!a) {
            rd.Error(n->source(), "[incidence] start_weight_reset: must be a list of weight numbers");
        } else {
            for (const toml::node &e : *a) {
                if (!e.is_integer() || e.as_integer()->get() < 1 ||
                    e.as_integer()->get() > n_splines) {
                    rd.Error(e.source(), "[incidence] start_weight_reset: entries must be weight numbers 1.." +
                                             std::to_string(n_splines) + " (knots + 4)");
                    continue;
                }
                c.start_weight_reset.push_back(static_cast<int>(e.as_integer()->get()));
            }
        }
    }

    // [diagnosis_rates]
    t = rd.Section(root, "diagnosis_rates");
    if (t) rd.OnlyKnown(*t, "diagnosis_rates", {"intervals", "breakpoints", "matrix", "delta4_factor"});
    c.intervals = rd.Int(t, "diagnosis_rates", "intervals", 1, kMaxIntervals,
                         "the time grid holds at most 21 periods");
    ReadBreakpoints(rd, t, c);
    if (!c.breakpoints.empty() && c.breakpoints.size() != static_cast<std::size_t>(c.Intervals()))
        rd.Error(t->get("breakpoints")->source(),
                 "[diagnosis_rates] breakpoints: has " + std::to_string(c.breakpoints.size()) +
                     " start years but intervals = " + std::to_string(c.Intervals()) +
                     " (one start year per period)");
    ReadMatrix(rd, t, c);
    // Above 1000 a year (diagnosis within nine hours) the equations are so stiff that a
    // run takes minutes per fit and at 1e6 it does not end; 12 and more is warned about.
    c.delta4_factor = rd.Real(t, "diagnosis_rates", "delta4_factor", 0.0, 1000.0,
                              "an extra yearly diagnosis rate, not negative and at most 1000");

    // [progression]
    t = rd.Section(root, "progression");
    if (t) rd.OnlyKnown(*t, "progression", {"preset"});
    c.preset = rd.Int(t, "progression", "preset", 1, 4, "the library has presets 1 to 4");

    // [bootstrap]
    t = rd.Section(root, "bootstrap");
    if (t) rd.OnlyKnown(*t, "bootstrap", {"enabled", "runs", "first_run", "ci_lower", "ci_upper",
                                          "seed", "scheme"});
    c.bootstrap = rd.Bool(t, "bootstrap", "enabled");
    c.bootstrap_runs = rd.Int(t, "bootstrap", "runs", 1, kMaxBootstrap,
                              "the library stores at most 1000 runs");
    c.bootstrap_first_run = rd.Int(t, "bootstrap", "first_run", 0, c.BootstrapRuns(),
                                   "a run number of the series (0 = start afresh)");
    if (auto v = rd.Real(t, "bootstrap", "ci_lower", 0.0, 1.0, "a fraction such as 0.025"))
        c.ci_lower = *v;
    if (auto v = rd.Real(t, "bootstrap", "ci_upper", 0.0, 1.0, "a fraction such as 0.975"))
        c.ci_upper = *v;
    c.seed = rd.Int(t, "bootstrap", "seed", -2147483647, 2147483647,
                    "a 32-bit seed (0 = a seed from the time of day)");
    if (const toml::node *n = t ? t->get("scheme") : nullptr) {
        const std::string *s = n->is_string() ? &n->as_string()->get() : nullptr;
        if (s && *s == "auto") c.bootstrap_scheme = 0;
        else if (s && *s == "independent") c.bootstrap_scheme = 1;
        else if (s && *s == "shared") c.bootstrap_scheme = 2;
        else rd.Error(n->source(), "[bootstrap] scheme: must be \"auto\", \"independent\" or \"shared\"");
    }
    if (c.ci_lower >= c.ci_upper)
        rd.Error(t && t->get("ci_lower") ? t->get("ci_lower")->source() : toml::source_region{},
                 "[bootstrap] ci_lower must be below ci_upper");

    // [reestimation]
    t = rd.Section(root, "reestimation");
    if (t) rd.OnlyKnown(*t, "reestimation", {"enabled", "first_run"});
    c.reestimation = rd.Bool(t, "reestimation", "enabled");
    c.reestimation_first_run = rd.Int(t, "reestimation", "first_run", 0, kReestimationRuns,
                                      "the library makes 250 re-estimation runs");

    // [london]
    t = rd.Section(root, "london");
    if (t) rd.OnlyKnown(*t, "london", {"enabled", "aids_data", "symptom_data", "data_type",
                                       "rate_weight", "draws", "years"});
    c.london = rd.Bool(t, "london", "enabled");
    c.london_aids = rd.Bool(t, "london", "aids_data");
    c.london_symptoms = rd.Bool(t, "london", "symptom_data");
    c.london_data_type = rd.Int(t, "london", "data_type", 1, 2);
    c.london_rate_weight = rd.Real(t, "london", "rate_weight", 0.0, 1e6);
    c.london_draws = rd.Int(t, "london", "draws", 1, kMaxLondonDraws,
                            "at least one draw; at most ten million");
    c.win_london = rd.Years(t, "london", "years");

    // [output]
    t = rd.Section(root, "output");
    if (t) rd.OnlyKnown(*t, "output", {"dir"});
    if (auto v = rd.Text(t, "output", "dir", 4096)) c.output_dir = Resolve(base_dir, *v);

    // [run]
    t = rd.Section(root, "run");
    if (t) rd.OnlyKnown(*t, "run", {"threads"});
    if (auto v = rd.Int(t, "run", "threads", 0, kMaxThreads, "0 = every core")) c.threads = *v;

    Config_CheckPaths(c, errors);
    return c;
}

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
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        errors.push_back(file.string() + ": cannot open the configuration file");
        return RunConfig{};
    }
    std::stringstream ss;
    ss << in.rdbuf();
    fs::path dir = fs::absolute(file, ec).parent_path();
    return Config_Parse(ss.str(), file.string(), dir, errors);
}

void Config_Apply(const RunConfig &c) {
    const std::string in = Config_PathText(c.input_dir);
    const std::string out = Config_PathText(c.output_dir);
    tarnSetModelInputDataPath(in.c_str());
    tarnSetModelOutputResultsPath(out.c_str());
    if (c.country) tarnSetModelCountry(c.country->c_str());
    if (c.model_version) tarnSetModelVersion(c.model_version->c_str());
    if (c.population_group) tarnSetModelType(*c.population_group);
    if (c.list_separator) tarnSetListSeparator(c.list_separator->c_str());
    if (c.decimal_separator) tarnSetDecimalSeparator(c.decimal_separator->c_str());

    if (c.first_year) tarnSetMinYear(*c.first_year);
    if (c.last_year) tarnSetMaxYear(*c.last_year);

    if (c.win_hiv) { tarnSetFitPosMinYear((*c.win_hiv)[0]); tarnSetFitPosMaxYear((*c.win_hiv)[1]); }
    if (c.win_cd4) { tarnSetFitPosCD4MinYear((*c.win_cd4)[0]); tarnSetFitPosCD4MaxYear((*c.win_cd4)[1]); }
    if (c.win_hiv_aids) {
        tarnSetFitAIDSPosMinYear((*c.win_hiv_aids)[0]);
        tarnSetFitAIDSPosMaxYear((*c.win_hiv_aids)[1]);
    }
    if (c.win_aids) { tarnSetFitAIDSMinYear((*c.win_aids)[0]); tarnSetFitAIDSMaxYear((*c.win_aids)[1]); }

    if (c.fit_dist) tarnSetModelFitDist(*c.fit_dist);
    if (c.dispersion) tarnSetRDisp(*c.dispersion);
    if (c.max_iterations) tarnSetNIterMax(*c.max_iterations);
    if (c.random_start) tarnSetStartRandom(*c.random_start);
    if (c.solver) tarnSetSolver(*c.solver);
    tarnSetFitStrategy(c.fit_strategy);

    tarnSetModelDoIncidenceMethod(c.incidence);
    if (c.knots) tarnSetModelNoKnots(*c.knots);
    // The library's default type 0 evaluates no incidence curve at all.
    tarnSetSplineType(c.spline_type.value_or(2));
    if (c.first_weight_zero) tarnSetStartIncZero(*c.first_weight_zero);
    if (c.last_weight_fixed) tarnSetMaxIncCorr(*c.last_weight_fixed);
    if (c.auto_fix_leading) tarnSetAutoThetaFix(*c.auto_fix_leading);
    for (int i : c.start_weight_reset) tarnSetModelTheta(i, 1);

    if (c.intervals) tarnSetModelNoTime(*c.intervals);
    for (std::size_t j = 0; j < c.breakpoints.size(); ++j) {
        const Breakpoint &b = c.breakpoints[j];
        tarnSetModelTc(static_cast<int>(j + 1), b.sample, b.year, b.lo, b.hi);
    }
    for (std::size_t s = 0; s < c.matrix.size(); ++s)
        for (std::size_t j = 0; j < c.matrix[s].size(); ++j)
            tarnSetModelDelta(static_cast<int>(s + 1), static_cast<int>(j + 1), c.matrix[s][j]);
    if (c.delta4_factor) tarnSetDelta4Fac(*c.delta4_factor);

    if (c.preset) tarnSetModelCD4Rate(*c.preset);

    if (c.bootstrap) tarnSetModelDoBS(*c.bootstrap);
    if (c.bootstrap_runs) tarnSetModelNoBootstrap(*c.bootstrap_runs);
    if (c.bootstrap_first_run) tarnSetModelNoRunBS(*c.bootstrap_first_run);
    tarnSetCILowerBoundPerc(c.ci_lower);
    tarnSetCIUpperBoundPerc(c.ci_upper);
    if (c.seed) tarnSetRandomSeed(*c.seed);
    if (c.bootstrap_scheme) tarnSetBootstrapScheme(*c.bootstrap_scheme);

    if (c.reestimation) tarnSetModelDoLHS(*c.reestimation);
    if (c.reestimation_first_run) tarnSetModelNoRunLHS(*c.reestimation_first_run);

    if (c.london) tarnSetModelDoLondonMethod(*c.london);
    if (c.london_aids) tarnSetModelDoLondonType1Method(*c.london_aids);
    if (c.london_symptoms) tarnSetModelDoLondonType2Method(*c.london_symptoms);
    if (c.london_data_type) tarnSetLMType(*c.london_data_type);
    if (c.london_rate_weight) tarnSetLMRateW(*c.london_rate_weight);
    if (c.london_draws) tarnSetLMNoBootstrap(*c.london_draws);
    if (c.win_london) { tarnSetFitLMMinYear((*c.win_london)[0]); tarnSetFitLMMaxYear((*c.win_london)[1]); }

    tarnSetThreads(c.threads);
}

}  // namespace tarn_host
