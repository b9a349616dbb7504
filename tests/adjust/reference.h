// Holding an estimator against R or Python on the same data: the data go to a scratch
// folder as CSV, a short script there fits the same model with the reference package and
// prints its numbers, one per line.  A script exits with 77 when its interpreter lacks the
// package; the test is then skipped, saying which.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "../common/temp_dir.h"

namespace tarn::test {

struct ReferenceRun {
    bool skipped = false;
    bool failed = false;
    std::string why;
    std::vector<double> numbers;
};

// interpreter: "/usr/bin/python3" or "/usr/bin/Rscript"; files: (name, contents) written
// beside the script.
inline ReferenceRun RunReference(const char *interpreter, const std::string &script,
                                 const std::vector<std::pair<std::string, std::string>> &files) {
    ReferenceRun run;
    if (access(interpreter, X_OK) != 0) {
        run.skipped = true;
        run.why = std::string(interpreter) + " is not installed";
        return run;
    }
    const std::string dir = MakeTempDir("tarn_adjust_ref");
    if (dir.empty()) {
        run.failed = true;
        run.why = "no scratch folder";
        return run;
    }
    for (const auto &[name, text] : files) std::ofstream(dir + "/" + name) << text;
    std::ofstream(dir + "/script") << script;
    const std::string cmd = "cd '" + dir + "' && " + interpreter + " script > out.txt 2> err.txt";
    const int status = std::system(cmd.c_str());
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(dir + "/err.txt");
    std::string err_text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    if (code == 77) {
        run.skipped = true;
        run.why = err_text;
    } else if (code != 0) {
        run.failed = true;
        run.why = "the reference script failed: " + err_text;
    } else {
        std::ifstream out(dir + "/out.txt");
        for (double v; out >> v;) run.numbers.push_back(v);
    }
    RemoveDir(dir);
    return run;
}

}  // namespace tarn::test
