#include "serve.h"

#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "access.h"
#include "routes.h"
#include "runs.h"
#include "tarn_run.h"
#include "workspace.h"

namespace tarn_serve {
namespace {

constexpr int kExitOk = 0, kExitConfig = 2;
// How long the runs get to wind down when the server stops before they are killed (a
// killed series is still resumable from its work folder).
constexpr int kStopGraceSeconds = 120;

std::string SelfExecutable() {
    std::error_code ec;
    const fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

std::string ExampleData() {
    TarnRunConfig *c = tarnRunConfigNew();
    std::string dir;
    if (c && tarnRunConfigLoadExample(c)) {
        const char *v = tarnRunConfigValue(c, "data", "input_dir");
        dir = v ? v : "";
        if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
    }
    tarnRunConfigFree(c);
    return dir;
}

// The desktop's own opener, as a process of its own that the server does not wait for.
void OpenBrowser(const std::string &url) {
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        if (fork() == 0) {
            execlp("xdg-open", "xdg-open", url.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        _exit(0);
    }
    if (pid > 0) waitpid(pid, nullptr, 0);
}

}  // namespace

int Serve_Main(const ServeOptions &o) {
    // The signals that stop the server are taken by one thread, never by a request's: they
    // are blocked before any thread starts, and every thread inherits that.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::error_code ec;
    fs::create_directories(o.workspace, ec);
    const fs::path workspace = fs::weakly_canonical(fs::absolute(o.workspace, ec), ec);
    if (ec || !fs::is_directory(workspace)) {
        std::fprintf(stderr, "tarn serve: the workspace %s is not a folder\n", o.workspace.c_str());
        return kExitConfig;
    }
    const std::string program = SelfExecutable();
    if (program.empty()) {
        std::fprintf(stderr, "tarn serve: cannot find the tarn program itself (/proc/self/exe)\n");
        return kExitConfig;
    }
    ServeContext ctx;
    ctx.workspace = workspace;
    ctx.token = Access_NewToken();
    if (ctx.token.empty()) {
        std::fprintf(stderr, "tarn serve: the system's random source cannot be read\n");
        return kExitConfig;
    }
    ctx.example_dir = ExampleData();
    RunManager runs(program);
    ctx.runs = &runs;

    httplib::Server server;
    server.set_payload_max_length(kMaxRequestBytes);
    server.set_read_timeout(30, 0);
    server.set_write_timeout(30, 0);
    server.set_keep_alive_timeout(5);
    Routes_Install(server, ctx);
    int port = o.port;
    if (port == 0) {
        port = server.bind_to_any_port("127.0.0.1");
    } else if (!server.bind_to_port("127.0.0.1", port)) {
        port = -1;
    }
    if (port <= 0) {
        std::fprintf(stderr, "tarn serve: cannot listen on 127.0.0.1:%d\n", o.port);
        return kExitConfig;
    }
    ctx.port = port;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/?token=" + ctx.token;
    std::printf("tarn serve: the runs in %s\n  open %s\n  (Ctrl-C stops the server and "
                "cancels its runs; they can be resumed)\n",
                workspace.c_str(), url.c_str());
    std::fflush(stdout);

    std::thread waiter([&] {
        int sig = 0;
        sigwait(&stop, &sig);
        std::fprintf(stderr, "tarn serve: stopping (signal %d); cancelling the runs\n", sig);
        server.stop();
    });
    if (o.open_browser) OpenBrowser(url);
    server.listen_after_bind();
    // listen_after_bind also returns when the socket fails; the waiter is then woken by
    // a signal of our own.
    if (server.is_running()) server.stop();
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    runs.StopAll(kStopGraceSeconds);
    std::fprintf(stderr, "tarn serve: stopped\n");
    return kExitOk;
}

}  // namespace tarn_serve
