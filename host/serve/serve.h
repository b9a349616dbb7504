// tarn serve: a small web server on 127.0.0.1 that puts the program's runs behind a few
// pages, for people who do not work in a terminal.
#pragma once

#include <string>

namespace tarn_serve {

struct ServeOptions {
    int port = 8765;              // 0: any free port
    bool open_browser = false;    // open the address in the desktop's browser
    std::string workspace = ".";  // the folder of the runs
};

// Serves until SIGINT or SIGTERM, then cancels the runs it started and waits for them to
// wind down.  Returns an exit code (0, or 2 when the server cannot start).
int Serve_Main(const ServeOptions &o);

}  // namespace tarn_serve
