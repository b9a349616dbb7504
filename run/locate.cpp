#include "locate.h"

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
    candidates.emplace_back(TARN_SOURCE_EXAMPLES);
    for (const fs::path &c : candidates) {
        fs::path small = c / "small";
        if (fs::exists(small / "HIV.csv", ec)) return small.lexically_normal();
    }
    return {};
}

}  // namespace tarn_host
