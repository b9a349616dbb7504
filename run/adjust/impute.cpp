#include "impute.h"

#include "random.h"

namespace tarn_host {

bool Adjust_ImputeCategories(const std::vector<double> &years, const std::vector<CategoricalCovariate> &covariates,
                             const std::vector<int> &category, const ImputeOptions &options,
                             ImputeResult &result, std::string &error) {
    result = ImputeResult{};
    if (category.size() != years.size()) {
        error = "the CD4 categories and the years have different lengths";
        return false;
    }
    if (options.imputations < 1 || options.imputations > 1000) {
        error = "the number of imputations must be between 1 and 1000";
        return false;
    }
    const int K = options.categories;
    if (K < 2 || K > 100) {
        error = "the CD4 model needs between 2 and 100 categories";
        return false;
    }
    std::vector<bool> observed(category.size());
    std::vector<int> y;
    for (size_t i = 0; i < category.size(); ++i) {
        if (category[i] < -1 || category[i] >= K) {
            error = "a CD4 category is out of range";
            return false;
        }
        observed[i] = category[i] >= 0;
        if (observed[i]) y.push_back(category[i]);
        else result.missing.push_back(i);
    }
    if (y.empty()) {
        error = "no case has a CD4 count: there is nothing to impute from";
        return false;
    }
    if (!Adjust_BuildDesign(years, covariates, observed, options.year_knots, result.design, error)) return false;
    const Eigen::MatrixXd &all = result.design.x;
    Eigen::MatrixXd x(static_cast<Eigen::Index>(y.size()), all.cols());
    for (size_t i = 0, r = 0; i < category.size(); ++i)
        if (observed[i]) x.row(static_cast<Eigen::Index>(r++)) = all.row(static_cast<Eigen::Index>(i));
    if (!Adjust_FitOrdinal(x, y, K, result.fit, error)) return false;

    const Eigen::Index p = result.fit.parameters.size();
    Eigen::LLT<Eigen::MatrixXd> llt(result.fit.covariance);
    if (llt.info() != Eigen::Success) {
        error = "the CD4 model's covariance is not positive definite";
        return false;
    }
    const Eigen::MatrixXd root = llt.matrixL();
    std::vector<double> prob(K);
    result.draws.assign(options.imputations, std::vector<signed char>(result.missing.size()));
    for (int m = 0; m < options.imputations; ++m) {
        AdjustRandom rng(options.seed, static_cast<std::uint64_t>(m));
        // The parameters of this data set; a draw whose cut points cross is no model and is
        // drawn again (rare unless a category is almost empty).
        Eigen::VectorXd theta(p), z(p);
        bool ok = false;
        for (int attempt = 0; attempt < 1000 && !ok; ++attempt) {
            for (Eigen::Index j = 0; j < p; ++j) z[j] = rng.Normal();
            theta = result.fit.parameters + root * z;
            ok = true;
            for (int k = 1; k + 1 < K; ++k) ok = ok && theta[k] > theta[k - 1];
        }
        if (!ok) {
            error = "the CD4 model's cut points are too uncertain to draw from (a category with almost no case)";
            return false;
        }
        result.parameter_draws.push_back(theta);
        for (size_t j = 0; j < result.missing.size(); ++j) {
            Adjust_OrdinalProbabilities(theta, K, all.row(static_cast<Eigen::Index>(result.missing[j])), prob.data());
            const double u = rng.Uniform();
            double c = 0;
            int k = 0;
            for (; k < K - 1; ++k) {
                c += prob[k];
                if (u < c) break;
            }
            result.draws[m][j] = static_cast<signed char>(k);
        }
    }
    return true;
}

}  // namespace tarn_host
