// Logistic regression of grouped binomial data (successes out of trials per row of a design
// matrix), fitted by maximum likelihood with Newton's method (for the canonical logit link
// the same as iteratively reweighted least squares).  The delay estimator fits its reverse-
// time hazards with it.
#pragma once

#include <string>

#include <Eigen/Dense>

namespace tarn_host {

struct BinomialFit {
    Eigen::VectorXd coefficients;
    Eigen::MatrixXd covariance;  // inverse of the observed (= expected) information
    double log_likelihood = 0;   // without the binomial coefficients
    int iterations = 0;
};

// x: one row per group; successes and trials per row (0 <= successes <= trials; trials may
// be fractional weights).  False, with a message, when the information is singular or the
// estimates run off to infinity (separation: a group of rows all successes or all failures
// that a coefficient can push to certainty).
bool Adjust_FitBinomial(const Eigen::MatrixXd &x, const Eigen::VectorXd &successes,
                        const Eigen::VectorXd &trials, BinomialFit &fit, std::string &error);

}  // namespace tarn_host
