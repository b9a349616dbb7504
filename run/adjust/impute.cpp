/*
 * Fills in missing CD4 categories by simulation from a fitted ordinal model. The table is checked
 * and unfolded into weighted rows, Adjust_BuildDesign and Adjust_FitOrdinal give the estimate and
 * its covariance, and then each data set draws its own parameters and, at those, a category for
 * every missing case. The results are kept as counts per pattern and category, not as single
 * cases.
 */
#include "impute.h"

#include <cmath>

#include "random.h"

namespace tarn_host {

bool Adjust_ImputeCategories(const CategoryTable &table, const ImputeOptions &options,
                             ImputeResult &result, std::string &error) {
    result = ImputeResult{};
    const size_t patterns = table.years.size();
    const int K = options.categories;
    if (options.imputations < 1 || options.imputations > 1000) {
        error = "the number of imputations must be between 1 and 1000";
        return false;
    }
    if (K < 2 || K > 100) {
        error = "the CD4 model needs between 2 and 100 categories";
        return false;
    }
    if (table.observed.size() != patterns || table.missing.size() != patterns) {
        error = "the CD4 table's columns have different lengths";
        return false;
    }
    // The model is fitted to one weighted row per pattern and observed category.
    std::vector<bool> informative(patterns, false);
    std::vector<int> y;
    std::vector<double> w;
    std::vector<size_t> row_pattern;
    // A pattern with observed counts 3, 0, 2, 0 becomes two rows, category 0 with weight 3 and
    // category 2 with weight 2. A pattern without a positive count adds no row and stays
    // uninformative.
    for (size_t i = 0; i < patterns; ++i) {
        if (table.observed[i].size() != static_cast<size_t>(K)) {
            error = "a pattern of the CD4 table has the wrong number of categories";
            return false;
        }
        if (table.missing[i] < 0) {
            error = "a count of cases without a CD4 count is negative";
            return false;
        }
        for (int k = 0; k < K; ++k) {
            const double n = table.observed[i][k];
            // Written as a negated comparison so that a NaN count fails too.
            if (!(n >= 0) || !std::isfinite(n)) {
                error = "a count of cases in a CD4 category is out of range";
                return false;
            }
            if (n == 0) continue;
            informative[i] = true;
            y.push_back(k);
            w.push_back(n);
            row_pattern.push_back(i);
        }
    }
    if (y.empty()) {
        error = "no case has a CD4 count: there is nothing to impute from";
        return false;
    }
    // The design covers every pattern, also those with missing cases only, so that the fit and the
    // later predictions use the same columns.
    if (!Adjust_BuildDesign(table.years, table.covariates, informative, options.year_knots, result.design, error))
        return false;
    const Eigen::MatrixXd &all = result.design.x;
    Eigen::MatrixXd x(static_cast<Eigen::Index>(y.size()), all.cols());
    for (size_t r = 0; r < y.size(); ++r) x.row(static_cast<Eigen::Index>(r)) = all.row(static_cast<Eigen::Index>(row_pattern[r]));
    if (!Adjust_FitOrdinal(x, y, w, K, result.fit, error)) return false;

    const Eigen::Index p = result.fit.parameters.size();
    Eigen::LLT<Eigen::MatrixXd> llt(result.fit.covariance);
    if (llt.info() != Eigen::Success) {
        error = "the CD4 model's covariance is not positive definite";
        return false;
    }
    const Eigen::MatrixXd root = llt.matrixL();
    std::vector<double> prob(K);
    result.draws.assign(options.imputations, std::vector<int>(patterns * K, 0));
    for (int m = 0; m < options.imputations; ++m) {
        // The generator depends on the seed and m alone, so a data set does not change when more
        // of them are requested.
        AdjustRandom rng(options.seed, static_cast<std::uint64_t>(m));
        // The parameters of this data set; a draw whose cut points cross is no model and is
        // drawn again (rare unless a category is almost empty).
        Eigen::VectorXd theta(p);
        bool ok = false;
        for (int attempt = 0; attempt < 1000 && !ok; ++attempt) {
            theta = rng.NormalVector(result.fit.parameters, root);
            ok = true;
            // Compares the K - 1 cut points at the front of theta; the slopes behind them may take
            // any order. With K = 2 there is one cut point and the first draw is accepted.
            for (int k = 1; k + 1 < K; ++k) ok = ok && theta[k] > theta[k - 1];
        }
        if (!ok) {
            error = "the CD4 model's cut points are too uncertain to draw from (a category with almost no case)";
            return false;
        }
        result.parameter_draws.push_back(theta);
        for (size_t i = 0; i < patterns; ++i) {
            if (table.missing[i] == 0) continue;
            // The result needs no check: this call refuses only cut points that do not increase,
            // and the loop above has ruled those out.
            Adjust_OrdinalProbabilities(theta, K, all.row(static_cast<Eigen::Index>(i)), prob.data());
            int *counts = &result.draws[m][i * K];
            for (int c = 0; c < table.missing[i]; ++c) {
                // Inverse-distribution draw: with probabilities 0.2, 0.3, 0.4, 0.1 and u = 0.6 the
                // sums run 0.2, 0.5, 0.9 and k stops at 2. The last category is what remains, so a
                // sum that rounds below 1 cannot push k out of range.
                const double u = rng.Uniform();
                double cumulative = 0;
                int k = 0;
                for (; k < K - 1; ++k) {
                    cumulative += prob[k];
                    if (u < cumulative) break;
                }
                ++counts[k];
            }
        }
    }
    return true;
}

}  // namespace tarn_host
