// Where the run layer's lines for the user go: to the front end's text callback when it gave
// one, else to standard output (stream 1) and standard error (stream 2), as the tarn program
// prints them.
#pragma once

#include <string>

#include "tarn_run.h"

namespace tarn_host {

// Routes the lines of the current call of the C interface; restores the earlier route when
// it ends (calls do not nest across threads: the layer is single-threaded like the library).
class SayScope {
public:
    SayScope(TarnRunTextFn fn, void *data);
    ~SayScope();
    SayScope(const SayScope &) = delete;
    SayScope &operator=(const SayScope &) = delete;

private:
    TarnRunTextFn fn_;
    void *data_;
};

// While a run lasts the layer points standard output at the run's log, for the library's
// echo.  A host's callback is the host's own code: while one runs, standard output is the
// host's again, so what it prints is shown, not logged.  Say_Capture(term, log) tells
// which descriptors those are (-1, -1: no run is captured); a HostCall is held around every
// call of a host callback (nesting is fine).
void Say_Capture(int term_fd, int log_fd);
class HostCall {
public:
    HostCall();
    ~HostCall();
    HostCall(const HostCall &) = delete;
    HostCall &operator=(const HostCall &) = delete;
};

// A formatted line (the format is always a literal of the layer, never a text from a file).
void Say(int stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
void Say_Text(int stream, const std::string &text);
// True when the front end takes the lines itself.
bool Say_ToHost();
// Flushes standard output when the layer writes there; false when that failed.
bool Say_Flush();

}  // namespace tarn_host
