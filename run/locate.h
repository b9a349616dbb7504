// Finding the files installed with the program.
#pragma once

#include <filesystem>

namespace tarn_host {

// The folder of the bundled "small" example (data and tarn.toml), looked for beside the
// program: TARN_EXAMPLES_DIR if set, then <bin>/../share/tarn/examples (installed), then
// <bin>/examples (build tree), then beside the run layer's library likewise, then the
// source tree.  Empty when none exists.
std::filesystem::path Locate_Example();

}  // namespace tarn_host
