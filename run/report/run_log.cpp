/*
 * Reads a message log line by line into a RunLog, as a small state machine with two flags. While
 * in_listing holds, lines go only to a pending settings list, which is stored when its closing
 * line arrives; other lines are searched for fixed phrases. main_phase starts true and goes false
 * for good at the first bootstrap or re-estimation line, after which convergence and knot messages
 * are ignored. The fit windows, and the knot count when no message gave one, come last, because
 * they are looked up in the finished settings.
 */
#include "run_log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace tarn_report {

namespace {

// The settings listing: one entry per line, the label padded to 29 characters.  It begins
// with "model country" (sometimes glued to the end of the knots line before it) and ends
// at the line "Parameters updated.".
constexpr std::size_t kLabelWidth = 29;

std::string Trim(const std::string &s) {
    // When s holds only blanks both searches give npos, and testing a alone is enough: if a first
    // non-blank exists, a last one does too.
    std::size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Searching backwards from position 0 can match only at the very start, so a long line is not
// scanned.
bool Starts(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

std::optional<Window> WindowOf(const RunLog &log, const char *min_label, const char *max_label) {
    std::string lo = RunLog_Setting(log, min_label), hi = RunLog_Setting(log, max_label);
    // A window needs both ends. The order of the two is not checked here, so a pair with first >
    // last passes through unchanged and keeps its meaning of "not fitted".
    if (lo.empty() || hi.empty()) return std::nullopt;
    char *e1 = nullptr, *e2 = nullptr;
    double a = std::strtod(lo.c_str(), &e1), b = std::strtod(hi.c_str(), &e2);
    // strtod leaves the end pointer at the start when it finds no number. Text after a number is
    // accepted.
    if (e1 == lo.c_str() || e2 == hi.c_str()) return std::nullopt;
    return Window{a, b};
}

}  // namespace

std::string RunLog_Setting(const RunLog &log, const std::string &label) {
    // The first entry with the label wins. An entry whose value is blank gives the same "" as a
    // label that is absent.
    for (const auto &[l, v] : log.settings)
        if (l == label) return v;
    return "";
}

bool RunLog_Read(const fs::path &file, RunLog &out, std::string &error) {
    // Clearing first means that nothing of an earlier log survives in out, not even when the file
    // cannot be opened.
    out = RunLog{};
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = file.filename().string() + ": cannot be opened (" + std::strerror(errno) + ")";
        return false;
    }
    std::map<std::string, std::size_t> warning_index;
    bool in_listing = false, main_phase = true;
    std::vector<std::pair<std::string, std::string>> listing;
    std::string line;
    while (std::getline(in, line)) {
        // The stream is binary, so a log with CRLF line ends keeps its '\r' until it is removed
        // here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t at = line.find("model country");
        // Only digits, dots and blanks may stand before the label, which admits the glued knots
        // line ("3 1985.0 model country") but not a sentence that mentions the words. A new start
        // drops the entries of a listing that never closed.
        if (at != std::string::npos && Trim(line.substr(0, at)).find_first_not_of("0123456789. ") ==
                                           std::string::npos) {
            in_listing = true;
            listing.clear();
            line = line.substr(at);
        }
        if (in_listing) {
            if (Starts(line, "Parameters updated.")) {
                in_listing = false;
                // Each closed listing replaces the one before, so the last complete one stays. One
                // cut off by the end of the log is used only if nothing was stored earlier.
                out.settings = listing;
            } else if (!Trim(line).empty()) {
                std::string label = Trim(line.substr(0, std::min(kLabelWidth, line.size())));
                std::string value = line.size() > kLabelWidth ? Trim(line.substr(kLabelWidth)) : "";
                listing.emplace_back(label, value);
            }
            continue;
        }
        if (line.find("### WARNING ###") != std::string::npos) {
            std::string text = Trim(line);
            if (text.size() > 300) text = text.substr(0, 300) + "...";
            // The map holds positions in out.warnings, which keeps the order of first appearance.
            // The size is taken before the append, so it is the new entry's index. The key is the
            // shortened text: warnings that differ only after 300 bytes count as one.
            auto [it, fresh] = warning_index.emplace(text, out.warnings.size());
            if (fresh) out.warnings.emplace_back(text, 0);
            ++out.warnings[it->second].second;
        }
        if (line.find("Run cancellation pending") != std::string::npos) out.cancelled = true;
        double v = 0;
        // sscanf returns 1 only when a number was converted, so a line without one leaves the
        // limit at NaN. Of several such lines the last counts.
        if (std::sscanf(line.c_str(), "Setting CI lower bound percentile: %lf", &v) == 1) out.ci_lower = v;
        if (std::sscanf(line.c_str(), "Setting CI upper bound percentile: %lf", &v) == 1) out.ci_upper = v;
        if (Starts(line, "Setting random seed: ")) out.seed = Trim(line.substr(21));
        if (Starts(line, "bootstrap scheme ")) out.bs_scheme = Trim(line.substr(10));
        if (Starts(line, "Setting model input data path: ")) out.input_dir = line.substr(31);
        if (line.find("estimating parameters, bootstrap iteration") != std::string::npos ||
            line.find("estimating parameters, run") != std::string::npos)
            main_phase = false;
        // Everything below belongs to the main fit alone; a bootstrap run that fails must not
        // change its verdict.
        if (!main_phase) continue;
        int n = 0;
        std::size_t k = line.find("### CHANGE KNOTS TO");
        if (k != std::string::npos && std::sscanf(line.c_str() + k, "### CHANGE KNOTS TO %d", &n) == 1)
            out.knots = n;
        // The last message decides the verdict while failures add up: two failed tries and then a
        // success give kConverged with failed_fits 2.
        if (line.find("fit did NOT converge") != std::string::npos) {
            out.main_fit = RunLog::Fit::kNotConverged;
            ++out.failed_fits;
        } else if (line.find("fit converged") != std::string::npos) {
            out.main_fit = RunLog::Fit::kConverged;
        }
    }
    if (in_listing && out.settings.empty()) out.settings = listing;   // log cut inside the listing
    if (out.knots < 0) {
        std::string k = RunLog_Setting(out, "internal knots");
        if (!k.empty()) out.knots = std::atoi(k.c_str());
    }
    out.win_hiv = WindowOf(out, "model min fit pos", "model max fit pos");
    out.win_cd4 = WindowOf(out, "model min fit CD4", "model max fit CD4");
    out.win_hiv_aids = WindowOf(out, "model min fit HIV/AIDS", "model max fit HIV/AIDS");
    out.win_aids = WindowOf(out, "model min fit AIDS", "model max fit AIDS");
    return true;
}

}  // namespace tarn_report
