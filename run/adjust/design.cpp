/*
 * Builds the numeric matrix for the ordinal model, one row per input row. Knots are placed from
 * the distinct years, the informative rows decide which category levels get a column, and the last
 * loop fills the cells. Names and values share one column order: the year, its spline terms, then
 * the level indicators. There is no intercept column, since the model's cut points take that role.
 */
#include "design.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace tarn_host {

namespace {

// Zero left of the knot, so a spline term stays at zero until the year passes its knot.
double Cube(double v) { return v > 0 ? v * v * v : 0; }

}  // namespace

bool Adjust_BuildDesign(const std::vector<double> &years, const std::vector<CategoricalCovariate> &covariates,
                        const std::vector<bool> &informative, int year_knots, Design &design,
                        std::string &error) {
    const size_t n = years.size();
    if (informative.size() != n) {
        error = "the CD4 model's covariates have different lengths";
        return false;
    }
    for (const CategoricalCovariate &c : covariates)
        if (c.values.size() != n) {
            error = "covariate " + c.name + " has a different number of cases";
            return false;
        }
    design = Design{};
    // Knots at quantiles of the distinct years, on a 0..1 scale for the conditioning of the cubes.
    std::vector<double> sorted = years;
    std::sort(sorted.begin(), sorted.end());
    // Duplicates go so that the knots come out strictly increasing; the spline below divides by
    // their differences.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    const int knots = std::min<int>(std::max(year_knots, 2), static_cast<int>(sorted.size()));
    std::vector<double> xi;
    if (knots >= 2) {
        for (int j = 0; j < knots; ++j) {
            // With distinct years 2000, 2001, 2003, 2004, 2008, 2010 and four knots, pos is 0,
            // 1.67, 3.33, 5 and the knots are 2000, 2002.33, 2005.33, 2010.
            const double pos = static_cast<double>(j) * (sorted.size() - 1) / (knots - 1);
            const size_t lo = static_cast<size_t>(std::floor(pos));
            const size_t hi = std::min(lo + 1, sorted.size() - 1);
            xi.push_back(sorted[lo] + (pos - lo) * (sorted[hi] - sorted[lo]));
        }
    }
    design.year_knots = xi;
    const double y0 = sorted.empty() ? 0 : sorted.front();
    const double span = sorted.size() > 1 ? sorted.back() - sorted.front() : 1;
    std::vector<double> k01;
    for (double v : xi) k01.push_back((v - y0) / span);

    struct Dummy { size_t covariate; std::string level; };
    std::vector<Dummy> dummies;
    for (size_t c = 0; c < covariates.size(); ++c) {
        std::set<std::string> levels;
        for (size_t i = 0; i < n; ++i)
            if (informative[i]) levels.insert(covariates[c].values[i]);
        bool first = true;
        // A covariate with a single informative level adds no column, as that column would be
        // constant over the fitted rows.
        for (const std::string &level : levels) {
            if (first) {
                first = false;
                continue;
            }
            dummies.push_back({c, level});
        }
    }
    const int spline_cols = knots >= 2 ? knots - 1 : 0;
    const Eigen::Index cols = spline_cols + static_cast<Eigen::Index>(dummies.size());
    design.x = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(n), cols);
    if (spline_cols > 0) design.columns.push_back("year");
    for (int j = 1; j < spline_cols; ++j) design.columns.push_back("year spline " + std::to_string(j));
    for (const Dummy &d : dummies) design.columns.push_back(covariates[d.covariate].name + "=" + d.level);
    for (size_t i = 0; i < n; ++i) {
        const Eigen::Index r = static_cast<Eigen::Index>(i);
        if (spline_cols > 0) {
            const double u = (years[i] - y0) / span;
            design.x(r, 0) = u;
            // N_{j+2}(u) = d_j(u) - d_{K-2}(u), d_j(u) = ((u - k_j)^3_+ - (u - k_K)^3_+) / (k_K - k_j)
            const int K = knots;
            // With knots 0, 0.5, 1 and u = 1, d(0) is 1 and d(1) is 0.125 / 0.5 = 0.25, so the one
            // spline term is 0.75. Past the last knot the cubic and quadratic parts cancel, which
            // leaves a straight line.
            auto d = [&](int j) { return (Cube(u - k01[j]) - Cube(u - k01[K - 1])) / (k01[K - 1] - k01[j]); };
            for (int j = 0; j + 2 < K; ++j) design.x(r, 1 + j) = d(j) - d(K - 2);
        }
        for (size_t j = 0; j < dummies.size(); ++j)
            if (covariates[dummies[j].covariate].values[i] == dummies[j].level)
                design.x(r, spline_cols + static_cast<Eigen::Index>(j)) = 1.0;
    }
    return true;
}

}  // namespace tarn_host
