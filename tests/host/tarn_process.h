// The tarn program as the host tests run it: in a subprocess from a scratch folder of the
// test, with its terminal output captured in a file.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tarn::test {

namespace fs = std::filesystem;

struct Result {
    int code = -1;          // exit code, or 128 + signal
    std::string out;        // standard output and standard error together
};

// Runs argv (argv[0] a program, found on the PATH) in cwd with `env` added to the
// environment; output_file receives stdout+stderr.
inline pid_t SpawnCommand(const std::vector<std::string> &argv, const fs::path &cwd,
                          const fs::path &output_file, const std::vector<std::string> &env = {}) {
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// Runs tarn with args in cwd; output_file receives stdout+stderr.
inline pid_t Spawn(const std::vector<std::string> &args, const fs::path &cwd, const fs::path &output_file) {
    std::vector<std::string> argv = {TARN_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return SpawnCommand(argv, cwd, output_file);
}

inline std::string ReadFile(const fs::path &p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Waits at most `seconds`; kills the child on a hang so the suite never blocks.
inline int Wait(pid_t pid, int seconds = 240) {
    int status = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "tarn did not finish within " << seconds << " s";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class Tarn : public ::testing::Test {
protected:
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("tarn_host_" + std::to_string(getpid()) + "_" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(dir_);
    }

    Result Run(const std::vector<std::string> &args) {
        fs::path out = dir_ / "terminal.txt";
        Result r;
        r.code = Wait(Spawn(args, dir_, out));
        r.out = ReadFile(out);
        return r;
    }

    // A copy of the bundled example (data and configuration) to modify.
    fs::path CopyExample(const std::string &name) {
        fs::path to = dir_ / name;
        fs::copy(fs::path(TARN_SOURCE_DIR) / "examples" / "small", to, fs::copy_options::recursive);
        return to;
    }

    fs::path Write(const std::string &name, const std::string &text) {
        fs::path p = dir_ / name;
        std::ofstream(p) << text;
        return p;
    }

    fs::path dir_;
};

}  // namespace tarn::test
