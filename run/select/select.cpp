/*
 * Turns one loaded configuration into a set of candidate configurations, has them fitted, and
 * ranks the results by AIC and BIC. Control runs straight down: check the configuration, write one
 * TOML file and one folder per candidate, fit, measure and judge each row, rank, then write the
 * table, the report and optionally the best configuration. The mode cuts this path short:
 * preparing returns before any fit, and collecting skips both the writing of candidates and the
 * fits. The candidate rows, their configuration paths and their exit codes are parallel lists, so
 * their order must stay the same until every row is judged.
 */
#include "select.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "batch.h"
#include "exit_codes.h"
#include "say.h"

namespace fs = std::filesystem;

namespace tarn_host {

namespace {

// Replaces the whole file. The stream is closed before it is tested, because buffered text may
// fail to reach the disk only at the close.
bool WriteText(const fs::path &file, const std::string &text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

int Select_Run(const LoadedConfig &l, const SelectOptions &o) {
    for (const std::string &e : l.errors) Say(2, "error: %s\n", e.c_str());
    for (const std::string &e : l.refused) Say(2, "error: %s\n", e.c_str());
    // Stops before any folder is created, after every message has been printed.
    if (!l.errors.empty() || !l.refused.empty() || l.state != LoadedConfig::State::kLoaded) {
        Say(2, "tarn select: the configuration cannot be used; nothing was fitted\n");
        return kExitConfig;
    }
    const RunConfig &c = l.config;
    const int criterion = c.select_criterion;
    // The suffix joins the folder's own name, so "runs/a" gives "runs/a-select" beside it, not a
    // folder inside it.
    const fs::path out = o.out_dir.empty() ? fs::path(c.output_dir.string() + "-select")
                                           : fs::absolute(o.out_dir).lexically_normal();
    std::error_code ec;
    fs::create_directories(out / "models", ec);
    if (ec) {
        Say(2, "tarn select: cannot create %s: %s\n", (out / "models").c_str(), ec.message().c_str());
        return kExitConfig;
    }

    const std::string base_text = Load_ConfigText(l);
    std::vector<SelectRow> rows;
    std::vector<std::string> configs, errors;
    for (const Candidate &m : Select_Grid(c)) {
        SelectRow row;
        row.model = m;
        row.dir = out / "models" / m.name;
        fs::create_directories(row.dir, ec);
        const fs::path file = out / "models" / (m.name + ".toml");
        if (o.mode != SelectOptions::Mode::kCollect) {
            const std::string text = Select_CandidateText(base_text, l.base_dir, c, m, row.dir, errors);
            if (text.empty() || !WriteText(file, text)) {
                if (!text.empty()) errors.push_back(file.string() + ": cannot be written");
                continue;
            }
        }
        // Both lists grow together, and only for accepted candidates, so index i means the same
        // candidate in each.
        configs.push_back(file.string());
        rows.push_back(row);
    }
    for (const std::string &e : errors) Say(2, "error: %s\n", e.c_str());
    // Tested after the loop, so one call reports the problems of the whole grid; a single bad
    // candidate still stops the command before any fit.
    if (!errors.empty()) {
        Say(2, "tarn select: %zu candidate%s refused; nothing was fitted\n", errors.size(),
            errors.size() == 1 ? " is" : "s are");
        return kExitConfig;
    }
    if (o.mode == SelectOptions::Mode::kPrepare) {
        std::string list;
        for (const std::string &f : configs) list += f + "\n";
        if (!WriteText(out / "models.txt", list)) {
            Say(2, "tarn select: cannot write %s\n", (out / "models.txt").c_str());
            return kExitConfig;
        }
        Say(1, "tarn select: %zu candidate configurations in %s (listed in models.txt); fit each "
               "with tarn run CONFIG --no-report (tarn batch, a Slurm array), then rank them with "
               "tarn select CONFIG --collect\n", configs.size(), (out / "models").c_str());
        return kExitOk;
    }

    const auto t0 = std::chrono::steady_clock::now();
    // -1 stands for "no exit code known" until the batch fills in its own.
    std::vector<int> codes(rows.size(), -1);
    int code = kExitOk;
    if (o.mode == SelectOptions::Mode::kFit) {
        if (!o.quiet)
            Say(1, "tarn select: %zu candidate models, %d at a time\n", rows.size(),
                o.jobs > 0 ? std::min<int>(o.jobs, static_cast<int>(rows.size()))
                           : std::min<int>(Batch_AvailableCores(), static_cast<int>(rows.size())));
        Say_Flush();
        BatchOptions b;
        b.configs = configs;
        b.jobs = o.jobs;
        b.threads = 0;   // the cores shared out among the fits that go at the same time
        b.quiet = true;
        b.table = false;
        b.program = o.program;
        b.run_args = {"--no-report"};
        b.exit_codes = &codes;
        code = Batch_Run(b);
        // Other failure codes fall through: one failed fit must not keep the remaining candidates
        // from being ranked.
        if (code == kExitConfig || code == kExitCancelled) return code;
    }
    FitWindows windows;
    // A window left unset in the configuration keeps the default that FitWindows starts with.
    auto take = [](const std::optional<Window> &from, double *to) {
        if (from) to[0] = (*from)[0], to[1] = (*from)[1];
    };
    take(c.win_hiv, windows.hiv);
    take(c.win_cd4, windows.cd4);
    take(c.win_hiv_aids, windows.hiv_aids);
    take(c.win_aids, windows.aids);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SelectRow &r = rows[i];
        const fs::path console = r.dir / kBatchConsoleFile;
        int exit_code = codes[i];
        std::string state = Batch_MainFitState(console.string());
        if (o.mode == SelectOptions::Mode::kCollect) {
            // A fit run elsewhere: its results files say whether it finished, its printed
            // summary whether its main fit converged (without one it is not ranked).
            exit_code = fs::exists(r.dir / "Param_BS.csv") ? kExitOk : -1;
            if (exit_code == kExitOk && state == "-") state = "no summary (tarn-console.txt)";
        }
        r.fit = Select_Measure(r.dir, windows, r.model.n_beta, r.model.spline_type,
                               c.last_weight_fixed.value_or(0) == 1, r.model.distribution);
        // Judging decides whether a row may be ranked, so it has to be done for all rows before
        // Select_Rank.
        Select_Judge(r, exit_code, state);
    }
    Select_Rank(rows);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    int ranked = 0;
    const SelectRow *best = nullptr;
    for (const SelectRow &r : rows) {
        if (!r.ranked) continue;
        ++ranked;
        // A criterion other than 1 counts as BIC. The pointer refers into rows, which must not be
        // resized or reordered from here on.
        if ((criterion == 1 ? r.rank_aic : r.rank_bic) == 1) best = &r;
    }
    if (!o.quiet) Select_PrintTable(rows, criterion);
    // The batch's code is dropped here; failed fits show in the rows' states instead. A failed
    // table or report sets the code again but does not end the command, so the other outputs are
    // still tried.
    code = kExitOk;
    if (!Select_WriteCsv(out / "selection.csv", rows, criterion)) {
        Say(2, "tarn select: cannot write %s\n", (out / "selection.csv").c_str());
        code = kExitBatchFailed;
    }
    std::string why;
    if (!Select_WriteReport(out / "select-report.html", rows, criterion,
                            l.file.empty() ? l.source : l.file, why)) {
        Say(2, "tarn select: %s\n", why.c_str());
        code = kExitBatchFailed;
    }
    Say(1, "\n%d of %zu candidates ranked in %.1f s; %s\n", ranked, rows.size(), seconds,
        (out / "selection.csv").c_str());
    // Comes after the table and report are written, so the reasons can be read even when nothing
    // was ranked.
    if (!best) {
        Say(2, "tarn select: no candidate could be ranked (see the State column)\n");
        return kExitBatchFailed;
    }
    Say(1, "Best by %s: %s\n", criterion == 1 ? "AIC" : "BIC", best->model.name.c_str());
    if (!o.best_file.empty()) {
        std::vector<std::string> errs;
        const std::string text = Select_BestText(base_text, l.base_dir, c, best->model, errs);
        const std::string head = "# The best candidate of tarn select by " +
                                 std::string(criterion == 1 ? "AIC" : "BIC") + ": " + best->model.name +
                                 " (" + (out / "selection.csv").string() + ")\n";
        // The text is tested by itself, since with the heading in front it would never be empty.
        if (text.empty() || !WriteText(o.best_file, head + text)) {
            for (const std::string &e : errs) Say(2, "error: %s\n", e.c_str());
            Say(2, "tarn select: cannot write the best model's configuration to %s\n", o.best_file.c_str());
            return kExitBatchFailed;
        }
        Say(1, "Its configuration: %s\n", o.best_file.c_str());
    }
    Say_Flush();
    return code;
}

}  // namespace tarn_host
