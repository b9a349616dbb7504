// The candidate models of `tarn select`: every combination of the [select] lists (knots,
// spline types, diagnosis-rate period sets, distributions), each as the configuration it is
// fitted with.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "config.h"

namespace tarn_host {

struct Candidate {
    std::string name;                    // folder and label: "k4-s2-p1-nb"
    int knots = 4, spline_type = 2;
    int period_set = 1;                  // 1-based position in [select] periods
    std::vector<int> breakpoints;        // start years of its periods
    std::vector<std::vector<int>> matrix;   // rows by stage, columns by period
    int distribution = 2;                // 1 Poisson, 2 negative binomial
    int n_beta = 0;                      // free diagnosis-rate parameters of the matrix
};

// The grid in a fixed order (period sets, then spline types, then knots, then distributions).
// A list left out of [select] holds the configuration's own value alone.
std::vector<Candidate> Select_Grid(const RunConfig &c);

// The matrix of a period set: each new period takes the pattern of the configuration's period
// in force at its start year (stages sharing a rate there share one here, 0 stays 0) with
// rates of its own, numbered period by period in the order of the stages.
std::vector<std::vector<int>> Select_PeriodMatrix(const std::vector<int> &base_starts,
                                                  const std::vector<std::vector<int>> &base_matrix,
                                                  const std::vector<int> &starts);

// The start years of the configuration's periods (the library's when it sets none).
std::vector<int> Select_BaseStarts(const RunConfig &c);

// The distinct non-zero parameter numbers of a matrix (the library's n_beta).
int Select_BetaCount(const std::vector<std::vector<int>> &matrix);

// candidate_text.cpp: the configuration text of one candidate: the configuration's own (base_text, every value in
// force, absolute folders) with the candidate's model, main fit only, no bootstrap, London or
// re-estimation, results into out_dir.  Empty with the problems in errors when
// the configuration refuses the candidate (a start_weight_reset beyond its weights, say).
std::string Select_CandidateText(const std::string &base_text, const std::filesystem::path &base_dir,
                                 const RunConfig &base, const Candidate &m,
                                 const std::filesystem::path &out_dir, std::vector<std::string> &errors);

// The same candidate as the configuration to carry on with (`tarn select --best`): the
// configuration's own settings, bootstrap and output folder included, with the model changed.
std::string Select_BestText(const std::string &base_text, const std::filesystem::path &base_dir,
                            const RunConfig &base, const Candidate &m, std::vector<std::string> &errors);

}  // namespace tarn_host
