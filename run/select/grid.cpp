#include "grid.h"

#include <map>
#include <set>

#include "execute.h"
#include "toml_text.h"

namespace tarn_host {
namespace {

std::string IntsText(const std::vector<int> &v) {
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
    return s + "]";
}

std::string MatrixText(const std::vector<std::vector<int>> &m) {
    std::string s = "[";
    for (std::size_t i = 0; i < m.size(); ++i) s += (i ? ", " : "") + IntsText(m[i]);
    return s + "]";
}

std::vector<int> BaseStarts(const RunConfig &c) {
    std::vector<int> s;
    for (const Breakpoint &b : c.breakpoints) s.push_back(static_cast<int>(b.year));
    if (s.empty()) s = {1980, 1984, 1990, 1996, 2000, 2005};   // the library's default periods
    return s;
}

// The settings that make the base configuration the candidate's model.
std::vector<ConfigSetting> ModelSettings(const RunConfig &base, const Candidate &m) {
    std::vector<ConfigSetting> set = {
        {"incidence", "knots", std::to_string(m.knots)},
        {"incidence", "spline_type", std::to_string(m.spline_type)},
        {"fit", "distribution", m.distribution == 1 ? "\"poisson\"" : "\"negative_binomial\""},
    };
    // The configuration's own period set keeps its breakpoints as written (with the ranges
    // the re-estimation samples in) and its matrix.
    if (m.breakpoints != BaseStarts(base) || base.breakpoints.empty()) {
        set.push_back({"diagnosis_rates", "intervals", std::to_string(m.breakpoints.size())});
        set.push_back({"diagnosis_rates", "breakpoints", IntsText(m.breakpoints)});
        set.push_back({"diagnosis_rates", "matrix", MatrixText(m.matrix)});
    }
    return set;
}

std::string Build(const std::string &text, const std::filesystem::path &base_dir,
                  const std::vector<ConfigSetting> &set, const std::string &name,
                  std::vector<std::string> &errors) {
    std::vector<std::string> problems;
    std::string merged;
    Config_Build(text, name, base_dir, set, true, problems, &merged);
    if (!problems.empty()) {
        for (const std::string &p : problems) errors.push_back(name + ": " + p);
        return "";
    }
    // In the order of the key table, as the configuration a run records.
    LoadedConfig l;
    Load_Text(l, merged, name, base_dir);
    if (!l.errors.empty()) {
        for (const std::string &p : l.errors) errors.push_back(name + ": " + p);
        return "";
    }
    return Load_ConfigText(l);
}

}  // namespace

int Select_BetaCount(const std::vector<std::vector<int>> &matrix) {
    std::set<int> used;
    for (const auto &row : matrix)
        for (int v : row)
            if (v > 0) used.insert(v);
    return static_cast<int>(used.size());
}

std::vector<std::vector<int>> Select_PeriodMatrix(const std::vector<int> &base_starts,
                                                  const std::vector<std::vector<int>> &base_matrix,
                                                  const std::vector<int> &starts) {
    std::vector<std::vector<int>> out(base_matrix.size(), std::vector<int>(starts.size(), 0));
    int next = 1;
    for (std::size_t j = 0; j < starts.size(); ++j) {
        // The configuration's period in force at the new period's start.
        std::size_t col = 0;
        for (std::size_t b = 0; b < base_starts.size(); ++b)
            if (base_starts[b] <= starts[j]) col = b;
        std::map<int, int> number;   // the base's parameter number -> this period's
        for (std::size_t s = 0; s < base_matrix.size(); ++s) {
            const int v = col < base_matrix[s].size() ? base_matrix[s][col] : 0;
            if (v == 0) continue;
            auto [it, fresh] = number.emplace(v, next);
            if (fresh) ++next;
            out[s][j] = it->second;
        }
    }
    return out;
}

std::vector<Candidate> Select_Grid(const RunConfig &c) {
    const std::vector<int> knots = c.select_knots.empty() ? std::vector<int>{c.knots.value_or(4)}
                                                          : c.select_knots;
    const std::vector<int> types = c.select_spline_types.empty()
                                       ? std::vector<int>{c.spline_type.value_or(2)}
                                       : c.select_spline_types;
    const std::vector<int> base_starts = BaseStarts(c);
    const std::vector<std::vector<int>> periods =
        c.select_periods.empty() ? std::vector<std::vector<int>>{base_starts} : c.select_periods;
    const std::vector<int> dists = c.select_distributions.empty() ? std::vector<int>{c.FitDist()}
                                                                  : c.select_distributions;
    std::vector<Candidate> grid;
    for (std::size_t p = 0; p < periods.size(); ++p) {
        const bool own = periods[p] == base_starts;
        const std::vector<std::vector<int>> matrix =
            own ? c.matrix : Select_PeriodMatrix(base_starts, c.matrix, periods[p]);
        for (int t : types)
            for (int k : knots)
                for (int d : dists) {
                    Candidate m;
                    m.knots = k;
                    m.spline_type = t;
                    m.period_set = static_cast<int>(p + 1);
                    m.breakpoints = periods[p];
                    m.matrix = matrix;
                    m.distribution = d;
                    m.n_beta = Select_BetaCount(matrix);
                    m.name = "k" + std::to_string(k) + "-s" + std::to_string(t) + "-p" +
                             std::to_string(p + 1) + (d == 1 ? "-poisson" : "-nb");
                    grid.push_back(m);
                }
    }
    return grid;
}

std::string Select_CandidateText(const std::string &base_text, const std::filesystem::path &base_dir,
                                 const RunConfig &base, const Candidate &m,
                                 const std::filesystem::path &out_dir, std::vector<std::string> &errors) {
    std::vector<ConfigSetting> set = ModelSettings(base, m);
    set.push_back({"bootstrap", "enabled", "false"});
    set.push_back({"reestimation", "enabled", "false"});
    set.push_back({"london", "enabled", "false"});
    set.push_back({"output", "dir", Toml_Quoted(out_dir.string())});
    set.push_back({"run", "threads", "1"});
    return Build(base_text, base_dir, set, m.name, errors);
}

std::string Select_BestText(const std::string &base_text, const std::filesystem::path &base_dir,
                            const RunConfig &base, const Candidate &m, std::vector<std::string> &errors) {
    return Build(base_text, base_dir, ModelSettings(base, m), m.name, errors);
}

}  // namespace tarn_host
