// The covariates of the CD4 category model as a design matrix: the year of diagnosis as a
// natural cubic spline (linear beyond its boundary knots; truncated-power basis, Hastie,
// Tibshirani and Friedman 2009, section 5.2.1) and each categorical covariate in treatment
// coding (one column per level but the first in sorted order).
#pragma once

#include <string>
#include <vector>

#include <Eigen/Dense>

namespace tarn_host {

struct CategoricalCovariate {
    std::string name;
    std::vector<std::string> values;  // one per case; "" is a level of its own (unknown)
};

struct Design {
    Eigen::MatrixXd x;
    std::vector<std::string> columns;  // "year", "year spline 1", ..., "sex=M", ...
    std::vector<double> year_knots;
};

// `year_knots` knots at equally spaced quantiles of the years (boundary knots at the least
// and greatest), fewer when the years have fewer distinct values: 2 distinct years give a
// straight line, 1 no year column.  Levels of a covariate that no case of `informative`
// (the cases with a CD4 count) carries get no column of their own: there is nothing to
// estimate their effect from, and they are treated as the reference level.
bool Adjust_BuildDesign(const std::vector<double> &years, const std::vector<CategoricalCovariate> &covariates,
                        const std::vector<bool> &informative, int year_knots, Design &design,
                        std::string &error);

}  // namespace tarn_host
