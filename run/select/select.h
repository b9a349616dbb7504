// tarn select: the candidate models of [select] fitted side by side (main fit only, each in
// its own process of the tarn program, as batch runs them), ranked by AIC and BIC, with a
// table (selection.csv), a report (select-report.html) and the best model's configuration.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "execute.h"
#include "grid.h"
#include "measures.h"

namespace tarn_host {

struct SelectOptions {
    std::filesystem::path out_dir;      // empty: [output] dir with "-select" appended
    int jobs = 0;                       // fits at the same time; 0: one per core
    std::string best_file;              // also write the best model's tarn.toml here
    std::string program;                // the tarn program (empty: this executable)
    // kFit: write, fit and rank; kPrepare: only write the candidates' configurations (to
    // fit them elsewhere: tarn batch, a Slurm array); kCollect: rank fits already there.
    enum class Mode { kFit, kPrepare, kCollect } mode = Mode::kFit;
    bool quiet = false;
};

// One candidate and what became of its fit.
struct SelectRow {
    Candidate model;
    std::filesystem::path dir;          // its output folder
    std::string state;                  // "ranked", "not converged", "dropped knots 5 -> 4", ...
    bool ranked = false;
    FitMeasures fit;
    int rank_aic = 0, rank_bic = 0;     // 1 = best; 0 not ranked
    double delta_aic = 0, delta_bic = 0;   // above the best
};

// The state of one candidate from its exit code, the main-fit state of its summary and
// the knots of its final curve; ranked only when the fit converged with the knots asked for.
void Select_Judge(SelectRow &row, int exit_code, const std::string &main_fit);

// Ranks the rows that may be ranked by both criteria.
void Select_Rank(std::vector<SelectRow> &rows);

// The rows in the order of the criterion (1 AIC, 2 BIC), the unranked ones after.
std::vector<const SelectRow *> Select_Ordered(const std::vector<SelectRow> &rows, int criterion);

// Writes selection.csv (every candidate, in the order of the criterion's ranking, unranked
// ones last).  False when the file cannot be written.
bool Select_WriteCsv(const std::filesystem::path &file, const std::vector<SelectRow> &rows, int criterion);

// Prints the ranking table on standard output (or the front end's text callback).
void Select_PrintTable(const std::vector<SelectRow> &rows, int criterion);

// Writes select-report.html.  False with a reason when it cannot be written.
bool Select_WriteReport(const std::filesystem::path &file, const std::vector<SelectRow> &rows,
                        int criterion, const std::string &config_name, std::string &error);

// The command: returns the program's exit code (0; 2 configuration; 5 no candidate could be
// ranked; 130 cancelled).
int Select_Run(const LoadedConfig &l, const SelectOptions &o);

}  // namespace tarn_host
