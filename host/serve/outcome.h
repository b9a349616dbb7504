// How a run ended, read back from the small JSON file the program writes with
// --outcome-json (docs/cli.md lists its fields).
#pragma once

#include <string>
#include <vector>

namespace tarn_serve {

struct Outcome {
    int exit_code = -1;
    std::string failure;
    std::vector<std::string> config_errors;
    int bootstrap_planned = 0, bootstrap_done = 0;
    int cancelled = 0;          // the library's outcome: the run was cancelled
};

// False when the text is not such a file (no exit code in it).
bool Outcome_Parse(const std::string &json, Outcome &out);

}  // namespace tarn_serve
