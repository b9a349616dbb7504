#include "locate.h"

#include <dlfcn.h>

#include <cstdlib>
#include <vector>

namespace fs = std::filesystem;

namespace tarn_host {

fs::path Locate_Example() {
    std::error_code ec;
    std::vector<fs::path> candidates;
    if (const char *env = std::getenv("TARN_EXAMPLES_DIR")) candidates.emplace_back(env);
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        fs::path bin = exe.parent_path();
        candidates.push_back(bin.parent_path() / "share" / "tarn" / "examples");
        candidates.push_back(bin / "examples");
    }
    // Beside the run layer's own library, for a front end that is not the program (an
    // interpreter): <lib>/../share/tarn/examples installed, <build>/examples in the build tree.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&Locate_Example), &info) && info.dli_fname) {
        fs::path lib = fs::absolute(info.dli_fname, ec).parent_path();
        candidates.push_back(lib.parent_path() / "share" / "tarn" / "examples");
        candidates.push_back(lib.parent_path() / "examples");
    }
    candidates.emplace_back(TARN_SOURCE_EXAMPLES);
    for (const fs::path &c : candidates) {
        fs::path small = c / "small";
        if (fs::exists(small / "HIV.csv", ec)) return small.lexically_normal();
    }
    return {};
}

}  // namespace tarn_host
