// libFuzzer target for the input readers.  The input is two option bytes followed by file
// contents:
//   byte 0: bits 0-5 shift min_year (1950 + 0..63), bit 6 selects London data type 2,
//           bit 7 turns on the verbose path echo;
//   byte 1: how many "/." segments to add to the input directory (0..127), which moves the
//           full file paths across the 259-character limit while naming the same directory;
//   rest:   the content written to HIV.csv, HIV_CD4_2.csv, HIVAIDS.csv and London band 5,
//           and also read straight from memory.
// Every slot a reader fills must be finite; the sanitizers watch every buffer.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/run_state.h"
#include "data/import.h"
#include "data/input_file.h"
#include "data/lm_import.h"
#include "tarn.h"

namespace {

std::string g_dir;

void WriteFile(const std::string &name, const uint8_t *data, size_t size) {
    std::FILE *f = std::fopen((g_dir + "/" + name).c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

void CheckFinite(const double *slots, int count) {
    for (int r = 0; r < count; ++r)
        if (!std::isfinite(slots[r])) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The readers log every file they open; keep the fuzzer's own output readable.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    char pattern[] = "/tmp/tarn-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    g_dir = pattern;
    InitializeModelRun();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    uint8_t options = size > 0 ? data[0] : 0;
    uint8_t padding = size > 1 ? data[1] : 0;
    const uint8_t *content = size > 2 ? data + 2 : data;
    size_t content_size = size > 2 ? size - 2 : 0;

    tarn::ModelSettings &s = tarn::Settings();
    s.min_year = 1950 + (options & 0x3f);
    s.max_year = s.min_year + 36;
    s.n_years = 36;
    s.lm_type = (options & 0x40) ? 2 : 1;
    s.verbose = (options & 0x80) ? 2 : 1;
    std::string dir = g_dir;
    for (int i = 0; i < (padding & 0x7f); ++i) dir += "/.";
    std::snprintf(s.input_data_path, sizeof s.input_data_path, "%s", dir.c_str());

    // Straight from memory.
    double slots[tarn::kYearSlots] = {};
    if (content_size > 0) {
        std::FILE *f = fmemopen(const_cast<uint8_t *>(content), content_size, "rb");
        if (f) {
            tarn::Data_ReadYearValues(f, s.min_year, slots);
            std::fclose(f);
        }
    }
    CheckFinite(slots, tarn::kYearSlots);

    // Through the file readers.
    WriteFile("HIV.csv", content, content_size);
    WriteFile("HIV_CD4_2.csv", content, content_size);
    WriteFile("HIVAIDS.csv", content, content_size);
    char band[32];
    std::snprintf(band, sizeof band, "HIV_CD4_LM_%d_5.csv", s.lm_type);
    WriteFile(band, content, content_size);

    tarn::Data_Import();
    tarn::Lm_ImportData();

    const tarn::ObsData &obs = tarn::Obs();
    CheckFinite(obs.hiv, tarn::kYearSlots);
    for (int r = 0; r < tarn::kYearSlots; ++r) {
        CheckFinite(obs.cd4[r], tarn::kStageCols);
        CheckFinite(obs.lm_cd4[r], 11);
        CheckFinite(obs.lm_cd4_all[r], 11);
    }
    // What was read from memory and from the file must agree whenever the path fits.
    if (dir.size() + std::strlen("/HIV.csv") <= static_cast<size_t>(tarn::kMaxInputPath) &&
        std::memcmp(slots, obs.hiv, sizeof slots) != 0)
        __builtin_trap();
    return 0;
}
