/*
 * Expands a configuration's selection lists into one Candidate per combination. Select_Grid fills
 * each empty list with the configuration's own value, gets the start years from Select_BaseStarts,
 * and asks Select_PeriodMatrix for a matrix where a period set differs from them; Select_BetaCount
 * then counts that matrix's parameters. The functions keep no state between calls.
 */
#include "grid.h"

#include <map>
#include <set>

namespace tarn_host {

std::vector<int> Select_BaseStarts(const RunConfig &c) {
    std::vector<int> s;
    for (const Breakpoint &b : c.breakpoints) s.push_back(static_cast<int>(b.year));
    if (s.empty()) s = {1980, 1984, 1990, 1996, 2000, 2005};   // the library's default periods
    return s;
}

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
    // Numbers run on across periods and each period has its own map, so a base number seen in two
    // periods becomes two parameters. With base column {1, 2, 2, 0} and next at 3, the new column
    // is {3, 4, 4, 0} and next ends at 5.
    int next = 1;
    for (std::size_t j = 0; j < starts.size(); ++j) {
        // The configuration's period in force at the new period's start.
        std::size_t col = 0;
        // The last start not after the new one wins, which relies on ascending base starts: with
        // 1980, 1984, 1990 a new start of 1987 picks column 1. A start before them all stays at
        // column 0.
        for (std::size_t b = 0; b < base_starts.size(); ++b)
            if (base_starts[b] <= starts[j]) col = b;
        std::map<int, int> number;   // the base's parameter number -> this period's
        for (std::size_t s = 0; s < base_matrix.size(); ++s) {
            // A row too short to reach the column counts as 0 there, so its cell stays 0.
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
    const std::vector<int> base_starts = Select_BaseStarts(c);
    const std::vector<std::vector<int>> periods =
        c.select_periods.empty() ? std::vector<std::vector<int>>{base_starts} : c.select_periods;
    const std::vector<int> dists = c.select_distributions.empty() ? std::vector<int>{c.FitDist()}
                                                                  : c.select_distributions;
    std::vector<Candidate> grid;
    for (std::size_t p = 0; p < periods.size(); ++p) {
        // The configuration's own set keeps its matrix unchanged, including numbers shared between
        // periods, which Select_PeriodMatrix would split.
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

}  // namespace tarn_host
