#include "uncertainty/parallel.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/threads.h"
#include "fit/likelihood.h"

namespace tarn {
namespace {

// One run on its way through the series: its own records, and the messages of its fit.
struct Slot {
    FitContext *ctx = nullptr;
    std::vector<std::string> messages;
    int run = 0;
    bool done = false;
};

void CollectMessage(void *user, const char *text) {
    static_cast<Slot *>(user)->messages.emplace_back(text);
}

}  // namespace

int Parallel_Run(const FitContext &base, const ParallelSeries &series) {
    const int first = series.first, last = series.last;
    if (last < first) return first;
    const int threads = Threads_ForJobs(series.threads, last - first + 1);
    // Two runs per worker in flight: one being fitted, one drawn and waiting, so no worker
    // idles while the calling thread delivers messages and writes files.
    const int n_slots = std::min(2 * threads, last - first + 1);

    // Every run starts from the records as they were when the series started, whatever the
    // calling thread does with the run state meanwhile.
    FitContext *start = Fit_CopyContext(base);
    std::vector<Slot> slots(static_cast<std::size_t>(n_slots));
    bool ok = start != nullptr;
    for (Slot &s : slots) {
        s.ctx = ok ? Fit_CopyContext(base) : nullptr;
        ok = ok && s.ctx;
        if (!s.ctx) continue;
        s.ctx->sink = LogSink{CollectMessage, &s};
        if (!base.objective) s.ctx->objective = Fit_CancellableObjective;
    }
    if (!ok) {
        for (Slot &s : slots) Fit_FreeContext(s.ctx);
        Fit_FreeContext(start);
        return first - 1;
    }

    std::mutex mutex;
    std::condition_variable queued, finished;
    std::deque<Slot *> queue;
    bool stopping = false;

    auto worker = [&]() {
        while (true) {
            Slot *s = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex);
                queued.wait(lock, [&] { return stopping || !queue.empty(); });
                if (stopping) return;
                s = queue.front();
                queue.pop_front();
            }
            {
                Log_SinkScope scope(&s->ctx->sink);
                series.fit(s->run, *s->ctx);
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                s->done = true;
            }
            finished.notify_all();
        }
    };
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) workers.emplace_back(worker);

    auto cancelled = [&] { return series.stop_on_cancel && Log_Cancelled(); };
    int next = first, next_prepared = first, refused = last + 1, stopped_at = last + 1;
    if (series.announce) series.announce(first);
    while (next <= last) {
        // Set up the next runs in order, as far as there are free copies.
        while (next_prepared <= last && next_prepared < refused && next_prepared - next < n_slots) {
            Slot &s = slots[static_cast<std::size_t>((next_prepared - first) % n_slots)];
            Fit_TakeRecords(*start, *s.ctx);
            s.messages.clear();
            s.run = next_prepared;
            s.done = false;
            if (series.prepare && !series.prepare(next_prepared, *s.ctx)) {
                refused = next_prepared;
                break;
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                queue.push_back(&s);
            }
            queued.notify_one();
            ++next_prepared;
        }
        if (next == refused) {
            stopped_at = next;
            break;
        }
        // The next run in order: wait for its fit, answering the host meanwhile.
        Slot &s = slots[static_cast<std::size_t>((next - first) % n_slots)];
        {
            std::unique_lock<std::mutex> lock(mutex);
            while (!s.done && !cancelled()) {
                if (finished.wait_for(lock, std::chrono::milliseconds(100)) == std::cv_status::timeout) {
                    lock.unlock();
                    Log_PollCancel();
                    lock.lock();
                }
            }
        }
        if (cancelled()) {
            stopped_at = next;
            break;
        }
        if (next != first && series.announce) series.announce(next);
        for (const std::string &m : s.messages) {
            Log_Emit(m.c_str());
            if (cancelled()) break;
        }
        if (cancelled() || (series.finish && !series.finish(next, *s.ctx))) {
            stopped_at = next;
            break;
        }
        ++next;
    }

    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        queue.clear();
    }
    queued.notify_all();
    for (std::thread &w : workers) w.join();
    for (Slot &s : slots) Fit_FreeContext(s.ctx);
    Fit_FreeContext(start);
    return stopped_at;
}

}  // namespace tarn
