/*
 * Keeps the note that ties an output folder to its configuration, and works out how far a
 * bootstrap series got. The note holds one meaningful line, either `example` or `config` and a
 * path, and the reader accepts just what the writer produces, so both must change together.
 * Progress is read from the result files alone.
 */
#include "resume.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace tarn_host {

bool Resume_WriteRunNote(const fs::path &out_dir, const fs::path &config_file) {
    std::ofstream out(out_dir / kRunNoteFile);
    if (!out) return false;
    out << "# Written by tarn run: the configuration of the runs in this folder, read by\n"
           "# `tarn run --resume` to continue their bootstrap series.\n";
    // An empty path stands for the built-in example. Any other is stored absolute, so the note
    // still holds when a resume starts from another directory.
    if (config_file.empty())
        out << "example\n";
    else
        out << "config " << fs::absolute(config_file).lexically_normal().string() << "\n";
    return static_cast<bool>(out);
}

bool Resume_ReadRunNote(const fs::path &out_dir, fs::path &config_file, bool &example,
                        std::string &why) {
    std::ifstream in(out_dir / kRunNoteFile);
    if (!in) {
        why = "no " + std::string(kRunNoteFile) + " in " + out_dir.string() +
              " (the folder of a tarn run names its configuration there)";
        return false;
    }
    example = false;
    config_file.clear();
    // The first recognised line decides; comments, blank and unknown lines are passed over.
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        if (line == "example") {
            example = true;
            return true;
        }
        if (line.rfind("config ", 0) == 0) {
            config_file = line.substr(7);
            return true;
        }
    }
    why = std::string(kRunNoteFile) + " in " + out_dir.string() + " names no configuration";
    return false;
}

// Returns -1 without a main run (number 0) in Param_BS.csv, else the last finished bootstrap run,
// or 0 if there is none.
int Resume_LastFinishedRun(const fs::path &out_dir) {
    std::ifstream params(out_dir / "Param_BS.csv");
    std::string line;
    bool main = false;
    int from_params = 0;
    if (std::getline(params, line)) {   // the header
        while (std::getline(params, line)) {
            if (line.empty()) continue;
            const int run = std::atoi(line.c_str());
            if (run == 0) main = true;
            else if (run > from_params) from_params = run;
        }
    }
    if (!main) return -1;

    std::ifstream in(out_dir / "Resume_BS.txt", std::ios::binary);
    // Without the resume file the highest run number in the table counts: rows 0, 1, 2 give 2.
    if (!in) return from_params;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only complete lines count: a record cut short by a killed process has no line end,
    // and the library ignores it too.
    int last = 0;
    // The last complete `done` line wins, not the highest. With "done 7" ended by a newline and
    // "done 8" cut off before its own, the result is 7.
    for (std::size_t pos = 0, end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1)
        if (text.compare(pos, 5, "done ") == 0) last = std::atoi(text.c_str() + pos + 5);
    return last;
}

}  // namespace tarn_host
