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

// The cases of a line list grouped by their covariates (a pattern: a year of diagnosis and a
// level of every covariate): per pattern the cases with a count in each category and the
// cases without one.  A preparation keeps these tables, not the rows.
struct CategoryTable {
    std::vector<double> years;                     // per pattern
    std::vector<CategoricalCovariate> covariates;  // values per pattern
    std::vector<std::vector<double>> observed;     // [pattern][category]
    std::vector<int> missing;                      // [pattern]
};

struct ImputeResult {
    Design design;                                 // one row per pattern
    OrdinalFit fit;
    std::vector<Eigen::VectorXd> parameter_draws;  // the model's parameters of each data set
    std::vector<std::vector<int>> draws;           // draws[m][pattern * categories + k]: missing cases of
                                                   // the pattern given category k in data set m
};

// False, with a message, when the model cannot be fitted (no case with a count, a category
// nobody is in, ...).
bool Adjust_ImputeCategories(const CategoryTable &table, const ImputeOptions &options,
                             ImputeResult &result, std::string &error);

}  // namespace tarn_host
