// The pages, from what the routes gathered: the list of runs, the new-run form, a run (its
// check, progress, outcome and results) and the comparison of two runs.  Each function only
// lays out what it is given.
#pragma once

#include <string>
#include <vector>

#include "estimates.h"
#include "runs.h"
#include "settings_form.h"

namespace tarn_serve {

struct RunRow {
    std::string name, created, population;
    RunState state;
    std::vector<YearEstimate> estimates;
};
std::string Page_Projects(const std::vector<RunRow> &rows, const std::string &workspace);

struct NewRunForm {
    std::string name;
    std::string source = "example";            // "example", "folder:NAME" or "upload"
    std::vector<std::string> data_folders;     // in the workspace's data/
    std::vector<FormField> fields;
    std::vector<std::string> errors;           // those that name no field
    std::string prepared;                      // what the preparation of a line list said
};
std::string Page_NewRun(const NewRunForm &f);

struct PrepareForm {
    std::string name, by;
    bool strict = true;
    std::vector<FormField> fields;             // the [linelist] keys
    std::string failure;                       // why the line list was refused
    std::string said;                          // what the preparation printed
};
std::string Page_Prepare(const PrepareForm &f);

struct RunView {
    std::string name;
    RunState state;
    std::string check_text;        // the data check's lines (before a run)
    std::string check_said;        // its warnings and errors
    int check_errors = 0, check_warnings = 0;
    std::string config_text;       // the configuration the run uses
    std::vector<std::string> files;    // of the results folder
    std::string console_tail;      // the last lines the run printed
    std::vector<std::string> others;   // runs to compare with
    std::string notice;            // after a refused action
};
std::string Page_Run(const RunView &v);

struct CompareView {
    std::vector<std::string> runs;     // with results
    std::string a, b;
    std::vector<YearEstimate> ea, eb;
    bool a_charts = false, b_charts = false;
};
std::string Page_Compare(const CompareView &v);

std::string Page_Refused(int status, const std::string &reason);

}  // namespace tarn_serve
