/*
 * Fits a proportional-odds model by Newton's method with step halving and turns its parameters
 * into category probabilities. The parameter vector holds the categories - 1 cut points first and
 * the slopes after them, and the functions here all rely on that layout. Evaluate supplies the
 * likelihood and its derivatives, Penalty a small ridge on the slopes, and Adjust_FitOrdinal
 * maximises the difference of the two. Adjust_OrdinalProbabilities then works from any parameter
 * vector whose cut points increase, be it the estimate or a random draw.
 */
#include "ordinal.h"

#include <cmath>

namespace tarn_host {

namespace {

// The two forms are equal, but each keeps the exponent at or below zero. At e = 800 the second
// form would give infinity over infinity.
double Expit(double e) { return e >= 0 ? 1.0 / (1.0 + std::exp(-e)) : std::exp(e) / (1.0 + std::exp(e)); }

// The log-likelihood, and when asked its gradient and Hessian.  For a case in category k the
// probability is pi = F(a) - F(b), a = zeta_k - eta, b = zeta_{k-1} - eta (F(a) = 1 for the top
// category, F(b) = 0 for the bottom one), with F the logistic function and f = F(1 - F) its
// density: grad pi = f(a) grad a - f(b) grad b, Hessian pi = f'(a) grad a grad a' - f'(b) grad
// b grad b', grad a = e_k - (0, x), and log pi's derivatives follow.
double Evaluate(const Eigen::MatrixXd &x, const std::vector<int> &y, const std::vector<double> &w, int categories,
                const Eigen::VectorXd &theta, Eigen::VectorXd *gradient, Eigen::MatrixXd *hessian) {
    const int cuts = categories - 1;
    const Eigen::Index p = theta.size();
    const Eigen::VectorXd beta = theta.tail(p - cuts);
    if (gradient) gradient->setZero(p);
    if (hessian) hessian->setZero(p, p);
    double ll = 0;
    Eigen::VectorXd ga(p), gb(p), gpi(p);
    for (Eigen::Index i = 0; i < x.rows(); ++i) {
        const int k = y[i];
        const double weight = w.empty() ? 1.0 : w[i];
        // Skipped before the probability is computed, so a row without weight cannot make the
        // whole likelihood minus infinity.
        if (weight == 0) continue;
        const double eta = x.row(i).dot(beta);
        const bool top = k == cuts, bottom = k == 0;
        // The zeros for the top and bottom category are placeholders; fa and fb below take their
        // limits 1 and 0 instead.
        const double a = top ? 0 : theta[k] - eta, b = bottom ? 0 : theta[k - 1] - eta;
        const double fa = top ? 1 : Expit(a), fb = bottom ? 0 : Expit(b);
        // 1 - F(b) computed directly keeps the top category's probability accurate when it is small.
        const double pi = top ? (bottom ? 1 : Expit(-b)) : (bottom ? fa : fa - fb);
        // Crossed cut points make a middle category's probability zero or negative. Minus infinity
        // lets the step halving of the fit turn such a trial down; the derivatives are incomplete
        // on this return.
        if (!(pi > 0)) return -INFINITY;
        ll += weight * std::log(pi);
        // The Hessian is filled only when the gradient is requested as well.
        if (!gradient) continue;
        const double da = top ? 0 : fa * (1 - fa), db = bottom ? 0 : fb * (1 - fb);
        const double dda = top ? 0 : da * (1 - 2 * fa), ddb = bottom ? 0 : db * (1 - 2 * fb);
        // Both vectors are reused from row to row, so the previous row's cut-point entry must be
        // cleared.
        ga.setZero();
        gb.setZero();
        ga.tail(p - cuts) = -x.row(i).transpose();
        gb.tail(p - cuts) = -x.row(i).transpose();
        if (!top) ga[k] = 1;
        if (!bottom) gb[k - 1] = 1;
        gpi = da * ga - db * gb;
        *gradient += (weight / pi) * gpi;
        if (hessian) {
            // The second derivative of log pi is the Hessian of pi over pi, minus the outer
            // product of its gradient over pi squared.
            hessian->noalias() += (weight * dda / pi) * ga * ga.transpose() - (weight * ddb / pi) * gb * gb.transpose()
                                  - (weight / (pi * pi)) * gpi * gpi.transpose();
        }
    }
    return ll;
}

// The cut points are left out, so the ridge pulls slopes towards zero without moving the baseline
// distribution.
double Penalty(const Eigen::VectorXd &theta, int cuts) {
    return 0.5 * kOrdinalRidge * theta.tail(theta.size() - cuts).squaredNorm();
}

}  // namespace

bool Adjust_FitOrdinal(const Eigen::MatrixXd &x, const std::vector<int> &y, const std::vector<double> &weights,
                       int categories, OrdinalFit &fit, std::string &error) {
    if (categories < 2 || static_cast<Eigen::Index>(y.size()) != x.rows() ||
        (!weights.empty() && weights.size() != y.size())) {
        error = "the ordinal model needs two categories or more and one category (and weight) per row";
        return false;
    }
    const int cuts = categories - 1;
    const Eigen::Index p = cuts + x.cols();
    std::vector<double> share(categories, 0.0);
    double total = 0;
    for (size_t i = 0; i < y.size(); ++i) {
        const double w = weights.empty() ? 1.0 : weights[i];
        if (y[i] < 0 || y[i] >= categories || !(w >= 0) || !std::isfinite(w)) {
            error = "a category or weight of the ordinal model is out of range";
            return false;
        }
        share[y[i]] += w;
        total += w;
    }
    // An empty category would give two equal starting cut points or an infinite one.
    for (int k = 0; k < categories; ++k)
        if (share[k] == 0) {
            error = "a CD4 category has no observed case to model it from";
            return false;
        }
    // Start: the cut points of the marginal distribution, no slopes.
    Eigen::VectorXd theta = Eigen::VectorXd::Zero(p);
    double cumulative = 0;
    for (int k = 0; k < cuts; ++k) {
        cumulative += share[k] / total;
        // Shares of 10, 30, 40 and 20 out of 100 accumulate to 0.1, 0.4 and 0.8, which gives cut
        // points of about -2.20, -0.41 and 1.39.
        theta[k] = std::log(cumulative / (1 - cumulative));
    }
    Eigen::VectorXd gradient;
    Eigen::MatrixXd hessian;
    Eigen::MatrixXd ridge = Eigen::MatrixXd::Zero(p, p);
    for (Eigen::Index j = cuts; j < p; ++j) ridge(j, j) = kOrdinalRidge;
    double objective = Evaluate(x, y, weights, categories, theta, &gradient, &hessian) - Penalty(theta, cuts);
    for (int it = 1; it <= 100; ++it) {
        // Evaluate returns derivatives of the likelihood alone, so the ridge enters here and in
        // the information matrix. Evaluate resets the gradient on each call, so the subtraction
        // does not pile up.
        gradient -= ridge * theta;
        const Eigen::MatrixXd information = -hessian + ridge;
        Eigen::LDLT<Eigen::MatrixXd> ldlt(information);
        if (ldlt.info() != Eigen::Success || !ldlt.isPositive() || ldlt.rcond() < 1e-14) {
            error = "the CD4 category model cannot be estimated (its information matrix is singular: a covariate without variation among the cases with a CD4 count?)";
            return false;
        }
        const Eigen::VectorXd step = ldlt.solve(gradient);
        double scale = 1.0, next = -INFINITY;
        Eigen::VectorXd trial;
        for (int h = 0; h < 40; ++h, scale *= 0.5) {
            trial = theta + scale * step;
            next = Evaluate(x, y, weights, categories, trial, nullptr, nullptr) - Penalty(trial, cuts);
            // The full Newton step is tried first, then a half, a quarter and so on. The small
            // tolerance accepts a step whose loss is mere rounding, as happens close to the
            // maximum.
            if (next >= objective - 1e-12 * std::fabs(objective)) break;
        }
        if (!(next > -INFINITY)) {
            error = "the CD4 category model's fit failed to improve";
            return false;
        }
        const double change = (trial - theta).cwiseAbs().maxCoeff();
        theta = trial;
        // Evaluated again with derivatives, so that the next step, or the covariance after the
        // loop, belongs to the parameters just accepted.
        objective = Evaluate(x, y, weights, categories, theta, &gradient, &hessian) - Penalty(theta, cuts);
        fit.iterations = it;
        if (change < 1e-9) break;
    }
    const Eigen::MatrixXd information = -hessian + ridge;
    fit.categories = categories;
    fit.parameters = theta;
    fit.covariance = information.ldlt().solve(Eigen::MatrixXd::Identity(p, p));
    // Adding the penalty back leaves the plain log-likelihood, while the covariance above keeps
    // the ridge.
    fit.log_likelihood = objective + Penalty(theta, cuts);
    return true;
}

bool Adjust_OrdinalProbabilities(const Eigen::VectorXd &parameters, int categories,
                                 const Eigen::Ref<const Eigen::RowVectorXd> &x, double *probabilities) {
    const int cuts = categories - 1;
    for (int k = 1; k < cuts; ++k)
        if (!(parameters[k] > parameters[k - 1])) return false;
    const double eta = x.dot(parameters.tail(parameters.size() - cuts));
    double below = 0;
    for (int k = 0; k < cuts; ++k) {
        const double c = Expit(parameters[k] - eta);
        probabilities[k] = c - below;
        below = c;
    }
    probabilities[cuts] = 1 - below;
    return true;
}

}  // namespace tarn_host
