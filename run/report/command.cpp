/*
 * Runs the report writer for two callers: the command, whose outcome becomes an exit code, and a
 * finished run, where a failed report costs a warning and not the results. Both hand Report_Write
 * an outcome to fill and then print the problems it holds.
 */
#include "command.h"
#include "say.h"

#include <cstdio>

#include "charts.h"
#include "exit_codes.h"
#include "report.h"

namespace fs = std::filesystem;

namespace tarn_report {
using tarn_host::Say;

int Report_Command(const fs::path &dir, const fs::path &truth, const std::string &generator) {
    ReportOutcome r;
    std::string error;
    std::error_code ec;
    // For "." the normalised absolute path ends in a slash and has no file name; the step below
    // then takes its parent, which names the folder itself.
    fs::path where = fs::absolute(dir, ec).lexically_normal();
    if (ec) where = dir;
    if (where.filename().empty()) where = where.parent_path();   // "results/" names the folder results
    if (!Report_Write(where, truth, generator, r, error)) {
        Say(2, "error: %s\ntarn: no report was written\n", error.c_str());
        // The exit code depends on how the message begins, so this prefix must match the wording
        // Report_Write uses for files it cannot write.
        bool unreadable = error.rfind("cannot write ", 0) != 0;
        return unreadable ? tarn_host::kExitData : tarn_host::kExitRun;
    }
    for (const std::string &p : r.problems) Say(2, "warning: %s\n", p.c_str());
    for (const std::string &n : r.notes) Say(1, "note: %s\n", n.c_str());
    Say(1, "Report: %s (%zu chart%s, each also as report-NAME.svg)\n", r.html.string().c_str(), r.charts.size(),
                r.charts.size() == 1 ? "" : "s");
    return tarn_host::kExitOk;
}

bool Report_AfterRun(const fs::path &out_dir, const std::string &generator) {
    ReportOutcome r;
    std::string error;
    if (!Report_Write(out_dir, {}, generator, r, error)) {
        // A report of the earlier run in this folder would now describe results that are gone.
        const bool removed = Report_RemoveEarlier(out_dir);
        Say(2, "warning: the report was not written: %s (the results are complete; "
                             "try tarn report %s)%s\n", error.c_str(), out_dir.string().c_str(),
                     removed ? "; the earlier run's report was removed" : "");
        return false;
    }
    for (const std::string &p : r.problems) Say(2, "warning: report: %s\n", p.c_str());
    return true;
}

bool Report_RemoveEarlier(const fs::path &out_dir) {
    // These overloads do not throw, and a file that is not there is no error, so the loop can try
    // every known name.
    std::error_code ec;
    const bool removed = fs::remove(out_dir / "report.html", ec);
    for (const std::string &id : Charts_AllIds()) fs::remove(out_dir / ("report-" + id + ".svg"), ec);
    return removed;
}

}  // namespace tarn_report
