#include "progress.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "exit_codes.h"
#include "say.h"
#include "tarn.h"

namespace tarn_host {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kShownWarnings = 5;

// Read by the signal handler: plain ints of the kind a handler may touch.
volatile std::sig_atomic_t g_interrupts = 0;
volatile std::sig_atomic_t g_signal = 0;     // the first stopping signal received
volatile std::sig_atomic_t g_term_fd = -1;
int g_log_fd = -1;        // the run's log, standard output while no host callback runs
bool g_signals = false;   // the stop signals are the layer's for this run

// Ctrl-C, a kill from a batch scheduler (SIGTERM) and a closed terminal or session
// (SIGHUP) all ask for the same orderly stop.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

struct View {
    Verbosity verbosity = Verbosity::kNormal;
    bool tty = false;
    FILE *term = nullptr;
    Clock::time_point start, boot_start, last_draw;
    std::string phase;
    int iteration = -1;
    double objective = 0;
    bool have_objective = false;
    int boot_run = 0, boot_total = 0;
    int boot_first = 0;                 // first bootstrap run of this process (a resume starts later)
    Clock::time_point boot_run_start;   // start of the current run
    bool line_drawn = false;
    RunOutcome outcome;
    ProgressHooks hooks;
};
View g_view;

// The concise view goes to the terminal, or to the front end when it takes the lines.
void Show(const std::string &text) {
    if (Say_ToHost()) Say_Text(1, text);
    else std::fputs(text.c_str(), g_view.term);
}

void WriteAll(int fd, const char *text, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, text, n);
        if (w <= 0) return;
        text += w;
        n -= static_cast<std::size_t>(w);
    }
}

extern "C" void OnInterrupt(int sig) {
    int fd = g_term_fd >= 0 ? g_term_fd : 2;
    int before = g_interrupts;
    g_interrupts = before + 1;
    if (before == 0) {
        g_signal = sig;
        static const char m[] =
            "\nCancelling: the run winds down; the results of an earlier run in the output "
            "folder stay as they are (press Ctrl-C again to quit at once)\n";
        WriteAll(fd, m, sizeof m - 1);
    } else {
        // The results are still in the temporary folder, so the output folder is untouched.
        static const char m[] =
            "\nStopped at once; the output folder is unchanged (this run's files stay in the "
            "hidden work folder beside it).\n";
        WriteAll(fd, m, sizeof m - 1);
        ::_exit(128 + sig);
    }
}

std::string Elapsed(Clock::time_point from) {
    long s = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - from).count());
    char b[32];
    std::snprintf(b, sizeof b, "%02ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
    return b;
}

void ClearLine() {
    if (g_view.tty && g_view.line_drawn) {
        Show("\r\033[K");
        g_view.line_drawn = false;
    }
}

std::string TimeLeft();

void DrawStatus(bool force) {
    View &v = g_view;
    if (v.verbosity != Verbosity::kNormal || !v.tty) return;
    Clock::time_point now = Clock::now();
    if (!force && now - v.last_draw < std::chrono::milliseconds(100)) return;
    v.last_draw = now;
    std::string s = "[" + Elapsed(v.start) + "] " + v.phase;
    char b[96];
    if (v.boot_run > 0) {
        std::snprintf(b, sizeof b, " | bootstrap %d of %d%s", v.boot_run, v.boot_total,
                      TimeLeft().c_str());
        s += b;
    }
    if (v.iteration >= 0) {
        std::snprintf(b, sizeof b, " | iteration %d", v.iteration);
        s += b;
    }
    if (v.have_objective) {
        std::snprintf(b, sizeof b, " | objective %.6f", v.objective);
        s += b;
    }
    if (s.size() > 150) s.resize(150);
    Show("\r\033[K" + s);
    std::fflush(v.term);
    v.line_drawn = true;
}

// "about 00:03:10 left" from the mean time of the runs finished in this process, or ""
// before the first has finished.
std::string TimeLeft() {
    const View &v = g_view;
    const int done = v.boot_run - v.boot_first;
    if (done <= 0 || v.boot_total < v.boot_run) return "";
    const double per_run = std::chrono::duration<double>(v.boot_run_start - v.boot_start).count() / done;
    const long left = static_cast<long>(per_run * (v.boot_total - v.boot_run + 1) + 0.5);
    char b[48];
    std::snprintf(b, sizeof b, ", about %02ld:%02ld:%02ld left", left / 3600, (left / 60) % 60,
                  left % 60);
    return b;
}

// A plain line for a log-like terminal (not a tty) or a finished step on a tty.
void Say(const std::string &line) {
    View &v = g_view;
    if (v.verbosity != Verbosity::kNormal) return;
    ClearLine();
    Show("[" + Elapsed(v.start) + "] " + line + "\n");
    std::fflush(v.term);
}

void SetPhase(const std::string &phase) {
    if (phase == g_view.phase) return;
    g_view.phase = phase;
    g_view.iteration = -1;
    g_view.have_objective = false;
    if (!g_view.tty) Say(phase);
    DrawStatus(true);
}

bool Has(const char *msg, const char *part) { return std::strstr(msg, part) != nullptr; }

void OnMessage(int32_t progress, const char *msg) {
    View &v = g_view;
    RunOutcome &o = v.outcome;
    ++o.messages;
    if (!msg) return;
    if (v.hooks.on_message) {
        HostCall host;
        v.hooks.on_message(v.hooks.data, progress, v.boot_total, msg);
    }
    if (v.verbosity == Verbosity::kVerbose) {
        Show(msg);
        std::fflush(v.term);
    }

    if (progress > 0 && progress != v.boot_run) {
        if (v.boot_run == 0) {
            v.boot_start = Clock::now();
            v.boot_first = progress;
        }
        v.boot_run = progress;
        v.boot_run_start = Clock::now();
        if (!v.tty)
            Say("bootstrap " + std::to_string(progress) + " of " + std::to_string(v.boot_total) +
                TimeLeft());
        // The run line above is the phase's announcement on a plain terminal.
        if (v.phase != "bootstrap") {
            v.phase = "bootstrap";
            v.iteration = -1;
            v.have_objective = false;
        }
        DrawStatus(true);
    }

    // The library's warnings are easy to miss in the log; the summary repeats them.
    const char *w = msg;
    while (*w == '\n') ++w;
    if (std::strncmp(w, "### WARNING ###", 15) == 0) {
        std::string text(w, std::strcspn(w, "\n"));
        if (text.size() > 200) text = text.substr(0, 200) + "...";
        bool seen = false;
        for (const std::string &t : o.warning_texts) seen = seen || t == text;
        if (!seen && o.warning_texts.size() < kShownWarnings) o.warning_texts.push_back(text);
    }

    int n = 0;
    double x = 0;
    if (std::strcmp(msg, "Run cancellation pending\n") == 0) {
        // The library forwards this notice without echoing it: keep it in the log too.
        std::fputs(msg, stdout);
        SetPhase("cancelling: finishing the remaining steps without fitting");
    } else if (Has(msg, "Processing model")) {
        SetPhase("preparing the configuration");
    } else if (Has(msg, "Running London method model")) {
        SetPhase("London method");
    } else if (Has(msg, "Incidence method population data imported")) {
        SetPhase("incidence method: data read");
    } else if (Has(msg, "... initial fit")) {
        SetPhase("main fit");
    } else if (Has(msg, "automated search for fixed theta")) {
        SetPhase("main fit: searching how many leading weights are zero");
    } else if (std::sscanf(msg, "### CHANGE KNOTS TO %d", &n) == 1) {
        SetPhase("main fit: did not converge, refitting with " + std::to_string(n) +
                 " internal knots");
    } else if (Has(msg, "fit converged, goodness-of-fit")) {
        const char *p = std::strstr(msg, "goodness-of-fit");
        if (p && std::sscanf(p, "goodness-of-fit %lf", &x) == 1) {
            char b[96];
            // An objective of exactly 0 means no data point entered it: nothing converged.
            if (x == 0) std::snprintf(b, sizeof b, "main fit ended with objective 0: nothing was fitted");
            else std::snprintf(b, sizeof b, "main fit converged, objective %.6f", x);
            if (v.tty) Say(b);
            SetPhase(b);
        }
    } else if (Has(msg, "estimating overdispersion")) {
        SetPhase("estimating the negative binomial dispersion");
    } else if (std::sscanf(msg, "   estimating parameters, run %d", &n) == 1) {
        SetPhase("re-estimation run " + std::to_string(n) + " of 250");
    } else if (std::sscanf(msg, "iteration %d", &n) == 1) {
        v.iteration = n;
    } else if (std::strncmp(msg, " LL = ", 6) == 0 && std::sscanf(msg + 6, "%lf", &x) == 1) {
        v.objective = x;
        v.have_objective = true;
    }
    DrawStatus(false);
}

int32_t OnCancelQuery() {
    if (g_interrupts > 0) return 1;
    const ProgressHooks &h = g_view.hooks;
    if (!h.cancelled) return 0;
    bool cancel;
    {
        HostCall host;
        cancel = h.cancelled(h.data) != 0;
    }
    if (cancel) g_view.outcome.cancelled = true;
    return cancel ? 1 : 0;
}

}  // namespace

bool Progress_Begin(const std::filesystem::path &log_path, Verbosity verbosity, int bootstrap_runs,
                    const ProgressHooks &hooks) {
    std::fflush(stdout);
    int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log_fd < 0) {
        Say(2, "tarn: cannot create the log file %s: %s\n", log_path.c_str(),
                     std::strerror(errno));
        return false;
    }
    int term_fd = ::dup(STDOUT_FILENO);
    if (term_fd < 0 || ::dup2(log_fd, STDOUT_FILENO) < 0) {
        Say(2, "tarn: cannot redirect the library's output: %s\n", std::strerror(errno));
        ::close(log_fd);
        if (term_fd >= 0) ::close(term_fd);
        return false;
    }
    // log_fd stays open: standard output returns to it after each host callback.
    g_log_fd = log_fd;
    Say_Capture(term_fd, log_fd);
    // The log is read while the run goes on and must be whole up to its last line when the
    // run is stopped: one write per line, not per 4 KB buffer.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);

    g_view = View{};
    g_view.verbosity = verbosity;
    g_view.term = ::fdopen(term_fd, "w");
    const char *term_env = std::getenv("TERM");
    g_view.tty = !Say_ToHost() && ::isatty(term_fd) && !(term_env && std::strcmp(term_env, "dumb") == 0);
    g_view.hooks = hooks;
    g_view.start = g_view.last_draw = Clock::now();
    g_view.boot_total = bootstrap_runs;
    g_term_fd = term_fd;
    g_interrupts = 0;
    g_signal = 0;

    g_signals = hooks.handle_signals;
    registerProgressProvider(OnMessage);
    registerCancellationPending(OnCancelQuery);
    if (!g_signals) return true;
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    for (int sig : kStopSignals) sigaddset(&sa.sa_mask, sig);
    sa.sa_flags = SA_RESTART;
    for (int sig : kStopSignals) sigaction(sig, &sa, nullptr);
    // A terminal or pipe that went away must not end the run in the middle of a write.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

RunOutcome Progress_End() {
    unRegisterProgressProvider();
    unRegisterCancellationPending();
    ClearLine();
    // The log is standard output: a write that failed (a full disk) makes it incomplete.
    const bool log_failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    std::clearerr(stdout);
    std::fflush(g_view.term);
    int fd = g_term_fd;
    // From here the handler writes to standard error; after the restore a Ctrl-C ends the
    // program as usual.
    g_term_fd = -1;
    if (fd >= 0) ::dup2(fd, STDOUT_FILENO);
    if (g_log_fd >= 0) ::close(g_log_fd);
    g_log_fd = -1;
    Say_Capture(-1, -1);
    if (g_view.term) std::fclose(g_view.term);
    g_view.term = nullptr;
    RunOutcome o = g_view.outcome;
    o.cancelled = o.cancelled || g_interrupts > 0;
    o.signal = g_signal;
    o.log_failed = log_failed;
    return o;
}

void Progress_HoldSignals(bool hold) {
    if (!g_signals) return;
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kStopSignals) sigaddset(&set, sig);
    sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

bool Progress_StopSignalled() { return g_interrupts > 0; }

int Progress_StopSignal() { return g_signal; }

void Progress_RestoreSignals() {
    if (!g_signals) return;
    for (int sig : kStopSignals) std::signal(sig, SIG_DFL);
    std::signal(SIGPIPE, SIG_DFL);
}

// The library's outcome, as data: what the run's summary and its failure are told from.
TarnRunStatus Progress_LibraryStatus() {
    TarnRunStatus s{};
    tarnGetRunStatus(&s);
    return s;
}

void Progress_TakeStatus(RunOutcome &o, const TarnRunStatus &s) {
    o.fit_converged = s.main_fit == 1;
    o.failed_fits = s.failed_fits;
    o.knots_now = s.failed_fits > 0 ? s.knots : -1;
    o.stopped = s.stopped != 0;
    o.write_failed = s.write_failed != 0;
    o.warnings = s.warnings;
    o.cancelled = o.cancelled || s.cancelled != 0;
}

FILE *Progress_Terminal() { return g_view.term ? g_view.term : stdout; }


}  // namespace tarn_host
