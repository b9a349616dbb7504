// The server's addresses and what each one does, between the access rules in front and the
// workspace, the run layer and the run manager behind.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "runs.h"

namespace httplib {
class Server;
}

namespace tarn_serve {

struct ServeContext {
    std::filesystem::path workspace;   // absolute
    std::string token;
    int port = 0;
    std::string example_dir;           // the bundled example's data, "" when not found
    RunManager *runs = nullptr;
    std::mutex layer;                  // the run layer does one thing at a time in a process
};

void Routes_Install(httplib::Server &server, ServeContext &ctx);

}  // namespace tarn_serve
