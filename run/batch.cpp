/*
 * Runs several configurations as separate `tarn run` processes, a limited number at a time, and
 * sums up how they ended. Batch_Run checks all configurations first, then a single loop passes on
 * interrupts, starts jobs and collects ended ones. Each configuration is a Job, which Launch marks
 * as started and the loop marks as finished. The signal handler shares just a counter with that
 * loop. Once nothing runs any more, the figures are read back from the files in the output
 * folders, for the printed table and the CSV.
 */
#include "batch.h"
#include "say.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "config.h"
#include "exit_codes.h"
#include "folder_files.h"
#include "summary.h"

namespace fs = std::filesystem;

namespace tarn_host {
namespace {

using Clock = std::chrono::steady_clock;

// Launch sends a run's output to this name and ReadFigures looks for the main-fit line under it,
// so both must use the same constant.
constexpr const char *kConsoleFile = kBatchConsoleFile;

// A count and not a flag, because the loop in Batch_Run treats the first, second and third
// interrupt differently. The type is one that a handler may write while the main code reads it.
volatile std::sig_atomic_t g_batch_interrupts = 0;

// Does no more than count: sending signals and printing are left to the loop, since most library
// calls are not allowed inside a handler.
extern "C" void OnBatchSignal(int) { g_batch_interrupts = g_batch_interrupts + 1; }

// Goes from not started to started to finished. `pid` is meaningful once started, and `code`,
// `signal` and `seconds` once finished.
struct Job {
    std::string config;          // as given on the command line
    fs::path output;             // its output folder
    pid_t pid = -1;
    bool started = false, finished = false;
    int code = -1;               // exit code, or 128 + signal
    int signal = 0;
    Clock::time_point start;
    double seconds = 0;
};

// Follows Linux's link to the running executable, so the runs use the same program whatever PATH
// says. Empty on failure, which Batch_Run reports.
std::string SelfExecutable() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

// A file that cannot be opened gives an empty string, which Batch_MainFitState turns into "-".
std::string ReadText(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The signal is tested before the code, because a killed job also carries a code, 128 + signal.
std::string Outcome(const Job &j) {
    if (!j.started) return "not started";
    if (!j.finished) return "running";
    if (j.signal) return "killed (signal " + std::to_string(j.signal) + ")";
    switch (j.code) {
        case kExitOk: return "done";
        case kExitConfig: return "configuration rejected";
        case kExitData: return "input data unusable";
        case kExitRun: return "no main results";
        case kExitCancelled: return "cancelled";
        default: return "failed (exit " + std::to_string(j.code) + ")";
    }
}

}  // namespace

// The main-fit line of the run's own summary ("  Main fit:          converged ...").
std::string Batch_MainFitState(const std::string &console) {
    const std::string text = ReadText(console);
    // "-" means that the run printed no such line, while "none" below means that the line is there
    // with a text other than the three known ones. The 11 is the length of the searched label.
    const std::size_t at = text.find("  Main fit:");
    if (at == std::string::npos) return "-";
    std::size_t from = text.find_first_not_of(' ', at + 11);
    std::string line = text.substr(from, text.find('\n', from) - from);
    if (line.rfind("converged", 0) == 0) return "converged";
    if (line.rfind("not refitted", 0) == 0) return "resumed";
    if (line.rfind("results written", 0) == 0) return "not converged";
    return "none";
}

namespace {

// The defaults stand for "unknown": Number prints a NaN as "-", so a missing file or column shows
// as a dash and not as a zero.
struct Figures {
    std::string main_fit = "-";
    double dev_per_df = NAN;
    double year = NAN, infections = NAN, undiagnosed = NAN, undiagnosed_p = NAN;
};

Figures ReadFigures(const Job &j) {
    Figures f;
    // A job that was not started keeps the defaults, so that files left in its folder by an
    // earlier run do not pass for its figures.
    if (!j.started) return f;
    f.main_fit = Batch_MainFitState((j.output / kConsoleFile).string());
    CsvTable main, params;
    // Takes the first row as the main fit's. The index is checked against the row too, as a row
    // may be shorter than the header.
    if (Csv_Read(j.output / "Param_BS.csv", params) && !params.rows.empty()) {
        int c = params.Column("X2_Total");
        if (c >= 0 && c < static_cast<int>(params.rows.front().size()))
            f.dev_per_df = params.rows.front()[c];
    }
    if (Csv_Read(j.output / "Result_main.csv", main) && !main.rows.empty()) {
        // The last row stands for the last year; the rows are taken to be in year order.
        const std::vector<double> &last = main.rows.back();
        auto cell = [&](const char *name) {
            int c = main.Column(name);
            return c >= 0 && c < static_cast<int>(last.size()) ? last[c] : NAN;
        };
        f.year = cell("year");
        f.infections = cell("N_Inf_M");
        f.undiagnosed = cell("N_Und");
        f.undiagnosed_p = cell("N_Und_Alive_p");
    }
    return f;
}

// `format` must hold exactly one conversion for a double. Infinities come out as "-" like NaN.
std::string Number(double v, const char *format) {
    if (!std::isfinite(v)) return "-";
    char b[64];
    std::snprintf(b, sizeof b, format, v);
    return b;
}

// A label short enough for the table: the path as given, shortened from the left.
std::string Label(const std::string &config, std::size_t width) {
    // Keeps the right end, where paths in one folder differ. At width 13, "populations/north.toml"
    // becomes "...north.toml". The width must be at least 3, and PrintTable passes 13 or more.
    if (config.size() <= width) return config;
    return "..." + config.substr(config.size() - (width - 3));
}

void PrintTable(int to, const std::vector<Job> &jobs, const std::vector<Figures> &figs) {
    // Starts at the length of the heading "Configuration" and grows with the longest path up to
    // 40; longer paths are cut by Label.
    std::size_t width = 13;
    for (const Job &j : jobs) width = std::max(width, std::min<std::size_t>(j.config.size(), 40));
    Say(to, "\n%-*s  %-24s %-13s %8s %6s %12s %12s %7s %9s\n", static_cast<int>(width),
                 "Configuration", "Result (exit code)", "Main fit", "Dev/df", "Year",
                 "Infections", "Undiagnosed", "% und.", "Time");
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const Job &j = jobs[i];
        const Figures &f = figs[i];
        std::string result = Outcome(j);
        // A killed job is left without the code, since its text already names the signal.
        if (j.finished && !j.signal) result += " (" + std::to_string(j.code) + ")";
        std::string time = j.finished ? Number(j.seconds, "%.0f s") : "-";
        Say(to, "%-*s  %-24s %-13s %8s %6s %12s %12s %7s %9s\n", static_cast<int>(width),
                     Label(j.config, width).c_str(), result.c_str(), f.main_fit.c_str(),
                     Number(f.dev_per_df, "%.3f").c_str(), Number(f.year, "%.0f").c_str(),
                     Number(f.infections, "%.1f").c_str(), Number(f.undiagnosed, "%.1f").c_str(),
                     Number(f.undiagnosed_p, "%.1f%%").c_str(), time.c_str());
    }
    Say(to, "(Dev/df: deviance of the main fit per degree of freedom; the figures are the "
                     "model's for the last year)\n\nOutput folders (what each run printed is in its "
                     "%s):\n", kConsoleFile);
    for (const Job &j : jobs)
        Say(to, "  %-*s  %s\n", static_cast<int>(width), Label(j.config, width).c_str(),
                     j.output.string().c_str());
}

// `figs` must run parallel to `jobs`. An unfinished job has empty exit_code and seconds cells,
// whereas an unknown figure is written as "-".
bool WriteCsv(const fs::path &file, const std::vector<Job> &jobs, const std::vector<Figures> &figs) {
    std::FILE *f = std::fopen(file.c_str(), "w");
    if (!f) return false;
    std::fputs("configuration,result,exit_code,main_fit,deviance_per_df,year,N_Inf_M,N_Und,"
               "N_Und_Alive_p,seconds,output_dir\n", f);
    auto num = [](double v) { return Number(v, "%.6f"); };
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const Job &j = jobs[i];
        const Figures &g = figs[i];
        std::fprintf(f, "%s,%s,%s,%s,%s,%s,%s,%s,%s,%s,%s\n", j.config.c_str(), Outcome(j).c_str(),
                     j.finished ? std::to_string(j.code).c_str() : "",
                     g.main_fit.c_str(), num(g.dev_per_df).c_str(), Number(g.year, "%.0f").c_str(),
                     num(g.infections).c_str(), num(g.undiagnosed).c_str(),
                     num(g.undiagnosed_p).c_str(), j.finished ? Number(j.seconds, "%.1f").c_str() : "",
                     j.output.string().c_str());
    }
    // Closing flushes the buffer, so a full disk may show up only here.
    return std::fclose(f) == 0;
}

// Hours are not wrapped at a day: 3725 seconds give 01:02:05, and 100 hours or more simply widen
// the field.
std::string Clock_Elapsed(Clock::time_point from) {
    long s = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - from).count());
    char b[32];
    std::snprintf(b, sizeof b, "%02ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
    return b;
}

// Starts `tarn run` for one configuration in its own process group: a Ctrl-C at the
// terminal then reaches only the batch, which passes exactly one interrupt on to each run
// (two would make a run quit at once instead of winding down).
bool Launch(Job &j, const std::string &exe, int threads, const std::vector<std::string> &more) {
    std::vector<std::string> args = {exe, "run", j.config, "--output", j.output.string()};
    args.insert(args.end(), more.begin(), more.end());
    if (threads > 0) {
        args.push_back("--threads");
        args.push_back(std::to_string(threads));
    }
    // Taken before the fork, so that the child can compare it with its parent's id.
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        setpgid(0, 0);
        // A batch that dies without passing the interrupt on still stops its runs cleanly.
        prctl(PR_SET_PDEATHSIG, SIGINT);
        // If the batch died before the prctl call took effect, no death signal would follow. A
        // changed parent id reveals that case, and the child leaves at once.
        if (getppid() != parent) _exit(kExitCancelled);
        // Runs sit in background process groups, where reading from the terminal would stop them;
        // from /dev/null they get end of file instead.
        int in = open("/dev/null", O_RDONLY);
        // A fresh file takes the name: a symlink there (to a file outside the output
        // folder, say) is replaced, not written through.
        std::string error;
        int out = Files_OpenFresh(j.output, kConsoleFile, error);
        // Printed before the dup2 calls, so the message still reaches the batch's own stderr.
        if (out < 0) std::fprintf(stderr, "tarn batch: %s\n", error.c_str());
        // _exit skips the stdio flush of a normal exit, which could print buffered text copied
        // from the parent a second time. The parent sees 126 as an ordinary failed exit code.
        if (in < 0 || out < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        close(in);
        close(out);
        // The child inherits OnBatchSignal, which would merely raise the child's own copy of the
        // counter. With the default action, an interrupt that arrives before execv ends the child.
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        // The pointers refer to the strings in `args`, which must stay unchanged until execv; the
        // null pointer marks the end of the list.
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        // Reached when execv fails, as a successful call does not return.
        _exit(127);
    }
    setpgid(pid, pid);   // also from here, so the group exists before any signal is sent
    // Also the id of the job's process group, which Batch_Run signals as -pid.
    j.pid = pid;
    j.started = true;
    j.start = Clock::now();
    return true;
}

}  // namespace

// Counts the cores this process may use, so a restriction by taskset or a container's CPU set is
// respected. When the mask cannot be read it falls back on the machine's count, and on 1 if that
// is unknown.
int Batch_AvailableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int>(n) : 1;
}

int Batch_Run(const BatchOptions &o) {
    if (o.configs.empty()) {
        Say(2, "tarn batch: name at least one configuration file\n");
        return kExitConfig;
    }
    // Every configuration is read and checked before anything runs: a typo in the tenth
    // population should not surface an hour into the batch.
    std::vector<Job> jobs;
    // Problems are collected over all files, so one attempt reports them all.
    std::vector<std::string> errors;
    std::map<std::string, std::string> by_output, by_config;
    for (const std::string &file : o.configs) {
        std::vector<std::string> errs;
        RunConfig c = Config_Load(file, errs);
        if (errs.empty()) Config_CheckPaths(c, errs);
        errors.insert(errors.end(), errs.begin(), errs.end());
        if (!errs.empty()) continue;
        std::error_code ec;
        // The resolved path is the key, so "a.toml" and "./a.toml" count as the same file. For
        // output folders the weak form matters, since they need not exist yet.
        const std::string key = fs::weakly_canonical(file, ec).string();
        if (by_config.count(key)) {
            errors.push_back(file + ": named twice in the batch");
            continue;
        }
        by_config[key] = file;
        const std::string out = fs::weakly_canonical(c.output_dir, ec).string();
        auto seen = by_output.find(out);
        if (seen != by_output.end()) {
            errors.push_back(file + " and " + seen->second + " both write to " + out +
                             ": give each configuration its own [output] dir");
            continue;
        }
        by_output[out] = file;
        Job j;
        j.config = file;
        j.output = c.output_dir;
        jobs.push_back(j);
    }
    // The folders must exist before Launch, which opens the console file inside them.
    for (Job &j : jobs) {
        std::error_code ec;
        fs::create_directories(j.output, ec);
        if (ec) errors.push_back(j.config + ": cannot create the output folder " + j.output.string() +
                                 ": " + ec.message());
    }
    for (const std::string &e : errors) Say(2, "error: %s\n", e.c_str());
    if (!errors.empty()) {
        Say(2, "tarn batch: %zu problem%s in the configurations; nothing was run\n",
                     errors.size(), errors.size() == 1 ? "" : "s");
        return kExitConfig;
    }
    const std::string exe = o.program.empty() ? SelfExecutable() : o.program;
    if (exe.empty()) {
        Say(2, "tarn batch: cannot find the tarn program itself (/proc/self/exe)\n");
        return kExitConfig;
    }

    const int cores = Batch_AvailableCores();
    const int n = static_cast<int>(jobs.size());
    // There is at least one job here, so `parallel` is at least 1 and the division below is
    // defined. On 16 cores, 3 configurations run together with 16 / 3 = 5 threads each; on 8 cores
    // with 20 jobs asked for, 8 / 20 = 0 is raised to 1.
    const int parallel = o.jobs > 0 ? std::min(o.jobs, n) : std::min(n, cores);
    // The cores are shared out among the runs that go at the same time.
    const int threads = o.threads > 0 ? o.threads : std::max(1, cores / parallel);

    const Clock::time_point t0 = Clock::now();
    if (!o.quiet)
        Say(1, "tarn batch: %d configuration%s, %d at a time, %d thread%s each (%d core%s)\n",
                    n, n == 1 ? "" : "s", parallel, threads, threads == 1 ? "" : "s", cores,
                    cores == 1 ? "" : "s");
    Say_Flush();

    // Cleared before the handlers go in, so interrupts counted during an earlier batch in this
    // process do not cancel this one. The previous handlers are saved and put back after the loop.
    g_batch_interrupts = 0;
    struct sigaction sa {}, old_int {}, old_term {};
    sa.sa_handler = OnBatchSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &old_int);
    sigaction(SIGTERM, &sa, &old_term);

    // `next` is the first job not yet started, and `forwarded` is the interrupt count already
    // acted on; once above 0 it also blocks new starts.
    int next = 0, running = 0, forwarded = 0;
    bool launch_failed = false;
    while (true) {
        // Read once per pass, so that the test, the signal sent and the value stored agree even if
        // another interrupt arrives in between.
        const int interrupts = g_batch_interrupts;
        if (interrupts > forwarded) {
            int still = 0;
            for (Job &j : jobs)
                if (j.started && !j.finished) {
                    // The negative id addresses the whole process group. Interrupts one and two go
                    // on as SIGINT; from the third on the groups are killed outright.
                    kill(-j.pid, interrupts > 2 ? SIGKILL : SIGINT);
                    ++still;
                }
            if (forwarded == 0)
                Say(2, "\nCancelling: %d running configuration%s wind%s down, %d not "
                                     "started (press Ctrl-C again to stop them at once)\n",
                             still, still == 1 ? "" : "s", still == 1 ? "s" : "", n - next);
            forwarded = interrupts;
        }
        // After an interrupt or a failed start nothing new begins, but runs already going are
        // still waited for.
        while (forwarded == 0 && !launch_failed && running < parallel && next < n) {
            Job &j = jobs[next];
            if (!Launch(j, exe, threads, o.run_args)) {
                // Launch returns false right after a failed fork, so errno still holds that
                // reason.
                Say(2, "tarn batch: cannot start a process for %s: %s\n",
                             j.config.c_str(), std::strerror(errno));
                launch_failed = true;
                break;
            }
            ++next;
            ++running;
            if (!o.quiet) {
                Say(1, "[%s] started  %s\n", Clock_Elapsed(t0).c_str(), j.config.c_str());
                Say_Flush();
            }
        }
        // Ends when nothing runs and nothing more will be started, so all started children have
        // been collected by then.
        if (running == 0 && (forwarded > 0 || launch_failed || next == n)) break;

        int status = 0;
        // WNOHANG keeps the loop turning, so an interrupt is noticed within about 20 ms. After a
        // child is collected the loop goes on without sleeping and can fill the free slot at once.
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        for (Job &j : jobs) {
            // Finished jobs are passed over because the system may give an old process id to a
            // later run.
            if (j.pid != pid || j.finished) continue;
            j.finished = true;
            j.seconds = std::chrono::duration<double>(Clock::now() - j.start).count();
            // Without WUNTRACED, waitpid reports just ended children, so the other branch is a
            // normal exit. A run ended by SIGKILL (9) gets code 137.
            if (WIFSIGNALED(status)) {
                j.signal = WTERMSIG(status);
                j.code = 128 + j.signal;
            } else {
                j.code = WEXITSTATUS(status);
            }
            --running;
            if (!o.quiet) {
                Say(1, "[%s] finished %s: %s\n", Clock_Elapsed(t0).c_str(), j.config.c_str(),
                            Outcome(j).c_str());
                Say_Flush();
            }
        }
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);

    if (o.exit_codes) {
        o.exit_codes->clear();
        // One entry per configuration in the order given; -1 marks a job that was not started.
        for (const Job &j : jobs) o.exit_codes->push_back(j.finished ? j.code : -1);
    }
    int code = kExitOk;
    for (const Job &j : jobs)
        if (!j.finished || j.code != kExitOk) code = kExitBatchFailed;
    // An interrupt outranks the jobs' own results: the batch counts as cancelled even if every run
    // ended well.
    if (forwarded > 0) code = kExitCancelled;
    // Without the table the function stops here, so no summary CSV is written either.
    if (!o.table) return code;
    std::vector<Figures> figs;
    for (const Job &j : jobs) figs.push_back(ReadFigures(j));
    PrintTable(1, jobs, figs);
    Say(1, "\n%s in %s\n",
                code == kExitOk ? "All configurations done"
                                : (code == kExitCancelled ? "Batch cancelled"
                                                          : "Some configurations did not finish"),
                Clock_Elapsed(t0).c_str());
    if (!o.summary_csv.empty()) {
        if (WriteCsv(o.summary_csv, jobs, figs)) {
            Say(1, "Table written to %s\n", o.summary_csv.c_str());
        } else {
            Say(2, "tarn batch: cannot write the table to %s\n", o.summary_csv.c_str());
            // A failed write turns a success into a failure, but does not hide an earlier failure
            // or cancellation.
            if (code == kExitOk) code = kExitBatchFailed;
        }
    }
    Say_Flush();
    return code;
}

}  // namespace tarn_host
