// Scratch folders of the tests: made under /tmp with a unique suffix, removed with all they
// hold.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tarn::test {

// "/tmp/<stem>_XXXXXX" made unique; empty when it cannot be created.
inline std::string MakeTempDir(const char *stem) {
    std::string tmpl = std::string("/tmp/") + stem + "_XXXXXX";
    if (!mkdtemp(tmpl.data())) return {};
    return tmpl;
}

inline void RemoveDir(const std::string &dir) {
    if (dir.empty() || dir.find('\'') != std::string::npos) return;
    const std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
}

}  // namespace tarn::test
