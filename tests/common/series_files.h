// The files of a bootstrap series as the tests compare them: whole files byte for byte, and
// the parameter file without its `runtime` column (each fit's own processor seconds, which
// no two runs share).
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace tarn::test {

// The bytes of a file; empty when it cannot be read.
inline std::string ReadBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The text of Param_BS.csv with the second field (runtime) of every line left out.
inline std::string WithoutRuntime(const std::string &text) {
    std::stringstream in(text), out;
    for (std::string line; std::getline(in, line);) {
        const std::size_t a = line.find(',');
        const std::size_t b = a == std::string::npos ? a : line.find(',', a + 1);
        out << (b == std::string::npos ? line : line.substr(0, a) + line.substr(b)) << "\n";
    }
    return out.str();
}

}  // namespace tarn::test
