#include "binomial.h"

#include <cmath>

namespace tarn_host {

namespace {

// The log-likelihood at eta = x * beta; log(1 + e^eta) written so it cannot overflow.
double LogLikelihood(const Eigen::VectorXd &eta, const Eigen::VectorXd &y, const Eigen::VectorXd &n) {
    double ll = 0;
    for (Eigen::Index i = 0; i < eta.size(); ++i) {
        const double e = eta[i];
        const double log1pexp = e > 0 ? e + std::log1p(std::exp(-e)) : std::log1p(std::exp(e));
        ll += y[i] * e - n[i] * log1pexp;
    }
    return ll;
}

double Expit(double e) { return e >= 0 ? 1.0 / (1.0 + std::exp(-e)) : std::exp(e) / (1.0 + std::exp(e)); }

}  // namespace

bool Adjust_FitBinomial(const Eigen::MatrixXd &x, const Eigen::VectorXd &successes,
                        const Eigen::VectorXd &trials, BinomialFit &fit, std::string &error) {
    const Eigen::Index rows = x.rows(), p = x.cols();
    if (successes.size() != rows || trials.size() != rows || p == 0) {
        error = "the binomial fit was given rows of different lengths";
        return false;
    }
    // The log-likelihood is concave, so Newton's method with step halving converges from
    // any start; all probabilities one half is as good as any.
    Eigen::VectorXd beta = Eigen::VectorXd::Zero(p);
    Eigen::VectorXd eta = x * beta;
    double ll = LogLikelihood(eta, successes, trials);
    constexpr int kMaxIterations = 100;
    constexpr double kRunaway = 30.0;  // |coefficient| beyond which a probability is 1e-13 from 0 or 1
    Eigen::MatrixXd info(p, p);
    for (int it = 1; it <= kMaxIterations; ++it) {
        Eigen::VectorXd score = Eigen::VectorXd::Zero(p);
        info.setZero();
        for (Eigen::Index i = 0; i < rows; ++i) {
            const double pr = Expit(eta[i]);
            const double w = trials[i] * pr * (1 - pr);
            score.noalias() += x.row(i).transpose() * (successes[i] - trials[i] * pr);
            info.noalias() += w * x.row(i).transpose() * x.row(i);
        }
        Eigen::LDLT<Eigen::MatrixXd> ldlt(info);
        if (ldlt.info() != Eigen::Success || !ldlt.isPositive() || ldlt.rcond() < 1e-14) {
            error = "the delay model cannot be estimated from these data (its information matrix is singular)";
            return false;
        }
        Eigen::VectorXd step = ldlt.solve(score);
        // Step halving keeps every iteration an ascent (Newton's step on a concave function
        // can overshoot far from the maximum).
        double scale = 1.0, ll_new = 0;
        Eigen::VectorXd trial;
        for (int h = 0; h < 30; ++h, scale *= 0.5) {
            trial = beta + scale * step;
            eta = x * trial;
            ll_new = LogLikelihood(eta, successes, trials);
            if (ll_new >= ll - 1e-12 * std::fabs(ll)) break;
        }
        const double change = (trial - beta).cwiseAbs().maxCoeff();
        beta = trial;
        ll = ll_new;
        fit.iterations = it;
        if (beta.cwiseAbs().maxCoeff() > kRunaway) {
            error = "the delay model's estimates run off to infinity (a delay that is never or always seen among the cases that could show it)";
            return false;
        }
        if (change < 1e-10) break;
    }
    // The covariance at the maximum.
    info.setZero();
    for (Eigen::Index i = 0; i < rows; ++i) {
        const double pr = Expit(eta[i]);
        info.noalias() += trials[i] * pr * (1 - pr) * x.row(i).transpose() * x.row(i);
    }
    fit.coefficients = beta;
    fit.covariance = info.ldlt().solve(Eigen::MatrixXd::Identity(p, p));
    fit.log_likelihood = ll;
    return true;
}

}  // namespace tarn_host
