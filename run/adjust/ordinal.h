// The proportional-odds (cumulative logit) model of an ordered category y = 0 .. K-1 on
// covariates x (McCullagh 1980):
//
//     P(y <= k | x) = expit(zeta_k - x' beta),   k = 0 .. K-2,   zeta_0 < ... < zeta_{K-2},
//
// fitted by maximum likelihood with Newton's method on the analytic gradient and Hessian.
// The parameters are laid out (zeta_0 .. zeta_{K-2}, beta); the covariance is the inverse
// observed information.  A small ridge penalty on beta (not on the cut points) keeps the
// estimate finite when a covariate level separates the categories (all of its cases in the
// lowest or highest category), as the regressions of chained-equation imputation do.
#pragma once

#include <string>
#include <vector>

#include <Eigen/Dense>

namespace tarn_host {

struct OrdinalFit {
    int categories = 0;
    Eigen::VectorXd parameters;   // cut points, then slopes
    Eigen::MatrixXd covariance;
    double log_likelihood = 0;
    int iterations = 0;
};

inline constexpr double kOrdinalRidge = 1e-4;

// rows of x with their categories (0 .. categories - 1) and weights (cases sharing the row's
// covariates and category; empty: one case each); x has no intercept column (the cut points
// are the intercepts).  False, with a message, when a category has no case or the
// information is singular.
bool Adjust_FitOrdinal(const Eigen::MatrixXd &x, const std::vector<int> &y, const std::vector<double> &weights,
                       int categories, OrdinalFit &fit, std::string &error);

// P(y = k | x) for k = 0 .. K-1 at the given parameters; false when the cut points are not
// increasing (a draw of the parameters that is no model).
bool Adjust_OrdinalProbabilities(const Eigen::VectorXd &parameters, int categories,
                                 const Eigen::Ref<const Eigen::RowVectorXd> &x, double *probabilities);

}  // namespace tarn_host
