// Exit codes of the tarn program (documented in docs/cli.md).
#pragma once

namespace tarn_host {

inline constexpr int kExitOk = 0;            // done (tarn check: no errors; warnings allowed)
inline constexpr int kExitConfig = 2;        // command line or configuration file rejected
inline constexpr int kExitData = 3;          // input data unusable (folder or all files missing)
inline constexpr int kExitRun = 4;           // the run ended without its main results file
inline constexpr int kExitBatchFailed = 5;   // tarn batch: a configuration did not end with 0
inline constexpr int kExitMerge = 6;         // tarn merge: the shards do not make one series
inline constexpr int kExitCancelled = 130;   // cancelled with Ctrl-C (128 + SIGINT)

}  // namespace tarn_host
