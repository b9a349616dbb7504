// What ranks a fitted candidate: its log-likelihood at the main fit and its number of free
// parameters, counted exactly, and the two information criteria made of them.
//
// The count: the estimated diagnosis-rate parameters (the distinct numbers of the matrix),
// the spline weights the fit estimated (the weights of the final curve, knots + 4, less the
// first when first_weight_zero, the last when last_weight_fixed under spline type 2, the
// leading ones the fit fixed at 0 and those it pruned: all of them are the 0 weights of the
// fit's line in Param_BS.csv, the fixed last weight the one that is not), and under the
// negative binomial the two dispersions the library estimates after the main fit (one for
// AIDS diagnoses, one shared by the HIV, CD4 and HIV/AIDS series), each only when a series
// it belongs to is fitted.  The library's own residual degrees of freedom (X2_Total's
// denominator) count the first two terms the same way.
//
// The log-likelihood is the full one, not the deviance, so that a Poisson and a negative
// binomial candidate compare: the sum over the fitted cells (the years with a deviance
// contribution in Result_main.csv) of log P(y | mu) with the observed count y and the
// expected mu of that cell.  The smoothness terms of the objective are left out.  The fitted
// cells are those of the fit windows, as the library takes them: a year of the HIV window
// outside the CD4 window for all diagnoses (inside it the CD4 categories stand in for them),
// a year of each other series' window for that series.
#pragma once

#include <filesystem>
#include <string>

namespace tarn_host {

struct ParameterCount {
    int betas = 0, weights = 0, dispersions = 0;
    int Total() const { return betas + weights + dispersions; }
};

// thetas: the weights of the fit's line (0 = fixed or pruned); dispersions_fitted: which of
// the two dispersion groups (AIDS; the other series) have a fitted series.
ParameterCount Select_CountParameters(int n_beta, const double *thetas, int n_thetas, int spline_type,
                                      bool last_weight_fixed, int distribution, bool aids_fitted,
                                      bool rest_fitted);

// log P(y | mu) for a count y under the Poisson (r <= 0) or the negative binomial with
// dispersion r (variance mu + mu^2 / r).
double Select_LogProbability(double y, double mu, double r);

struct FitMeasures {
    bool read = false;            // the fit's files were read
    std::string problem;          // why not
    int knots = -1;               // internal knots of the final curve
    ParameterCount params;
    int points = 0;               // fitted cells
    double log_likelihood = 0, deviance = 0, deviance_per_df = 0;
    double aic = 0, bic = 0;
};

// The fit windows [first, last] of the series (first > last, or [0, 0]: not fitted).
struct FitWindows {
    double hiv[2] = {0, 0}, cd4[2] = {0, 0}, hiv_aids[2] = {0, 0}, aids[2] = {0, 0};
};

// Reads Param_BS.csv (line 0) and Result_main.csv of a candidate's output folder.
FitMeasures Select_Measure(const std::filesystem::path &dir, const FitWindows &windows, int n_beta,
                           int spline_type, bool last_weight_fixed, int distribution);

}  // namespace tarn_host
