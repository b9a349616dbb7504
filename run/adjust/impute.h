// Multiple imputation of the CD4 category at diagnosis (Rubin 1987; van Buuren 2018).
//
// The cases without a CD4 count get M categories each, drawn from the proportional-odds model
// of the category on the covariates (ordinal.h), fitted to the cases with a count.  The
// imputation is proper: for each completed data set the model's parameters are first drawn
// from their approximate posterior, the normal with the maximum-likelihood estimate as mean
// and the inverse information as covariance, and the categories are then drawn from the
// model at those parameters, so the M data sets differ by the uncertainty of the model as
// well as by the chance of the draws.
//
// The covariates (year of diagnosis, sex, age group, transmission, AIDS at diagnosis, ...)
// are complete in the line list (an unknown value is a level of its own), so the chained
// equations of van Buuren's method have a single incomplete variable and one pass of the
// chain is the whole method: there is nothing to iterate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "design.h"
#include "ordinal.h"

namespace tarn_host {

struct ImputeOptions {
    int imputations = 20;
    std::uint64_t seed = 1;
    int year_knots = 4;
    int categories = 4;
};

struct ImputeResult {
    Design design;
    OrdinalFit fit;
    std::vector<size_t> missing;             // the cases without a category, in order
    std::vector<Eigen::VectorXd> parameter_draws;  // the model's parameters of each data set
    std::vector<std::vector<signed char>> draws;  // draws[m][j]: category of case missing[j] in data set m
};

// category: 0 .. categories - 1, or -1 when missing.  False, with a message, when the model
// cannot be fitted (no case with a count, a category nobody is in, ...).
bool Adjust_ImputeCategories(const std::vector<double> &years, const std::vector<CategoricalCovariate> &covariates,
                             const std::vector<int> &category, const ImputeOptions &options,
                             ImputeResult &result, std::string &error);

}  // namespace tarn_host
