#include "fit/parallel_starts.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "fit/fit_run.h"
#include "fit/likelihood.h"

namespace tarn {
namespace {

struct StartMessages {
    std::vector<std::string> texts;
    bool done = false;
};

void CollectMessage(void *user, const char *text) {
    static_cast<StartMessages *>(user)->texts.emplace_back(text);
}

}  // namespace

bool Fit_StartsInParallel(FitContext &ctx, const ParallelStarts &starts, double &worker_seconds) {
    worker_seconds = 0.0;
    const int count = starts.count;
    if (count < 1) return true;
    const int threads = starts.threads < count ? (starts.threads < 1 ? 1 : starts.threads) : count;

    // One copy per worker; each start begins from the records as the main fit found them.
    std::vector<FitContext *> copies(static_cast<std::size_t>(threads), nullptr);
    bool ok = true;
    for (FitContext *&c : copies) {
        c = Fit_CopyContext(ctx);
        if (!c) {
            ok = false;
            break;
        }
        if (!ctx.objective) c->objective = Fit_CancellableObjective;
    }
    if (!ok) {
        for (FitContext *c : copies) Fit_FreeContext(c);
        return false;
    }

    std::vector<StartMessages> messages(static_cast<std::size_t>(count) + 1);
    std::vector<double> seconds(static_cast<std::size_t>(threads), 0.0);
    std::mutex mutex;
    std::condition_variable finished;
    int next = 1;             // the next start to hand out
    int last_worker = -1;     // the copy that fitted start `count`

    auto worker = [&](int t) {
        FitContext &c = *copies[static_cast<std::size_t>(t)];
        const double started = Fit_ThreadProcessorSeconds();
        while (true) {
            int i;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (next > count) break;
                i = next++;
                if (i == count) last_worker = t;
            }
            StartMessages &m = messages[static_cast<std::size_t>(i)];
            Fit_TakeRecords(ctx, c);
            {
                const LogSink sink{CollectMessage, &m};
                Log_SinkScope scope(&sink);
                starts.fit(i, c);
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                m.done = true;
            }
            finished.notify_all();
        }
        seconds[static_cast<std::size_t>(t)] = Fit_ThreadProcessorSeconds() - started;
    };
    // A thread the system refuses leaves its starts to the others; with none, nothing was done
    // and the starts are fitted one after the other by the caller.
    std::vector<std::thread> workers;
    workers.reserve(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        try {
            workers.emplace_back(worker, t);
        } catch (const std::exception &) {
            break;
        }
    }
    if (workers.empty()) {
        for (FitContext *c : copies) Fit_FreeContext(c);
        return false;
    }

    // In start order: wait for the start's fit, answering the host meanwhile, and deliver its
    // messages as they would have come one start after the other.  Log_Print sends them on
    // the calling thread's path (the host's, or the sink of a fit that is itself a worker's).
    for (int i = 1; i <= count; ++i) {
        StartMessages &m = messages[static_cast<std::size_t>(i)];
        {
            std::unique_lock<std::mutex> lock(mutex);
            while (!m.done) {
                if (finished.wait_for(lock, std::chrono::milliseconds(100)) ==
                    std::cv_status::timeout) {
                    lock.unlock();
                    Log_PollCancel();
                    lock.lock();
                }
            }
        }
        for (const std::string &text : m.texts) Log_Print("%s", text.c_str());
        if (starts.done) starts.done(i);
    }
    for (std::thread &w : workers) w.join();

    if (last_worker >= 0) {
        Fit_TakeRecords(*copies[static_cast<std::size_t>(last_worker)], ctx);
    }
    for (std::size_t t = 0; t < copies.size(); ++t) {
        ctx.model_solutions += copies[t]->model_solutions;
        ctx.sensitivity_solutions += copies[t]->sensitivity_solutions;
        worker_seconds += seconds[t];
        Fit_FreeContext(copies[t]);
    }
    return true;
}

}  // namespace tarn
