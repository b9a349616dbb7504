// The configuration texts of the candidates: the configuration's own, every value in force,
// with the keys of the candidate's model replaced.
#include "grid.h"

#include "execute.h"
#include "toml_text.h"

namespace tarn_host {
namespace {

std::string IntsText(const std::vector<int> &v) {
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
    return s + "]";
}

std::string MatrixText(const std::vector<std::vector<int>> &m) {
    std::string s = "[";
    for (std::size_t i = 0; i < m.size(); ++i) s += (i ? ", " : "") + IntsText(m[i]);
    return s + "]";
}

// The settings that make the base configuration the candidate's model.
std::vector<ConfigSetting> ModelSettings(const RunConfig &base, const Candidate &m) {
    std::vector<ConfigSetting> set = {
        {"incidence", "knots", std::to_string(m.knots)},
        {"incidence", "spline_type", std::to_string(m.spline_type)},
        {"fit", "distribution", m.distribution == 1 ? "\"poisson\"" : "\"negative_binomial\""},
    };
    // The configuration's own period set keeps its breakpoints as written (with the ranges
    // the re-estimation samples in) and its matrix.
    if (m.breakpoints != Select_BaseStarts(base) || base.breakpoints.empty()) {
        set.push_back({"diagnosis_rates", "intervals", std::to_string(m.breakpoints.size())});
        set.push_back({"diagnosis_rates", "breakpoints", IntsText(m.breakpoints)});
        set.push_back({"diagnosis_rates", "matrix", MatrixText(m.matrix)});
    }
    return set;
}

std::string Build(const std::string &text, const std::filesystem::path &base_dir,
                  const std::vector<ConfigSetting> &set, const std::string &name,
                  std::vector<std::string> &errors) {
    std::vector<std::string> problems;
    std::string merged;
    Config_Build(text, name, base_dir, set, true, problems, &merged);
    if (!problems.empty()) {
        for (const std::string &p : problems) errors.push_back(name + ": " + p);
        return "";
    }
    // In the order of the key table, as the configuration a run records.
    LoadedConfig l;
    Load_Text(l, merged, name, base_dir);
    if (!l.errors.empty()) {
        for (const std::string &p : l.errors) errors.push_back(name + ": " + p);
        return "";
    }
    return Load_ConfigText(l);
}

}  // namespace

std::string Select_CandidateText(const std::string &base_text, const std::filesystem::path &base_dir,
                                 const RunConfig &base, const Candidate &m,
                                 const std::filesystem::path &out_dir, std::vector<std::string> &errors) {
    std::vector<ConfigSetting> set = ModelSettings(base, m);
    set.push_back({"bootstrap", "enabled", "false"});
    set.push_back({"reestimation", "enabled", "false"});
    set.push_back({"london", "enabled", "false"});
    set.push_back({"output", "dir", Toml_Quoted(out_dir.string())});
    return Build(base_text, base_dir, set, m.name, errors);
}

std::string Select_BestText(const std::string &base_text, const std::filesystem::path &base_dir,
                            const RunConfig &base, const Candidate &m, std::vector<std::string> &errors) {
    return Build(base_text, base_dir, ModelSettings(base, m), m.name, errors);
}

}  // namespace tarn_host
