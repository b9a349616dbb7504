// tarn batch: many configurations (typically one per population or country) run side by
// side, each in its own `tarn run` process, with one table of their results at the end.
//
// A process per configuration, not a thread: the library keeps one run state per process,
// and a crash or a bad data set in one population cannot take the others down.
#pragma once

#include <string>
#include <vector>

namespace tarn_host {

struct BatchOptions {
    std::vector<std::string> configs;   // configuration files, in the order of the table
    int jobs = 0;                       // runs at the same time; 0: min(configurations, cores)
    int threads = 0;                    // threads per run; 0: the cores shared among the jobs
    std::string summary_csv;            // also write the table here (empty: do not)
    bool quiet = false;                 // no line per start and finish, only the table
    std::string program;                // the tarn program that runs each one (empty: this
                                        // process's own executable)
    std::vector<std::string> run_args;  // further arguments of every `tarn run` (--no-report)
    bool table = true;                  // print the table of results at the end
    std::vector<int> *exit_codes = nullptr;   // when given: each configuration's exit code
                                              // (128 + signal; -1 when it did not finish)
};

// What `tarn run` printed for one configuration, kept in its output folder.
inline constexpr const char *kBatchConsoleFile = "tarn-console.txt";

// The state of the main fit as a run's printed summary gives it: "converged", "not
// converged", "resumed", "none", or "-" when the summary has no such line.
std::string Batch_MainFitState(const std::string &console_file);

// The processors this process may use (its affinity mask, so a Slurm allocation or a
// container limit counts, not the whole machine).
int Batch_AvailableCores();

// Runs the batch and returns the program's exit code: 0 when every configuration ended
// with 0, kExitConfig when the batch was refused before anything ran, kExitCancelled after
// Ctrl-C, kExitBatchFailed otherwise.
int Batch_Run(const BatchOptions &options);

}  // namespace tarn_host
