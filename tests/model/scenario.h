// Test support for the model tests: a minimal JSON reader for the example scenarios, a
// reader for their truth tables, and a loader (shared with the model benchmark) that puts a scenario's settings and true
// parameters straight into the run records (no configuration code involved).
#pragma once

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/run_state.h"
#include "tarn.h"

namespace model_test {

struct Json {
    enum Kind { Null, Number, String, Array, Object } kind = Null;
    double num = 0;
    std::string str;
    std::vector<Json> items;
    std::map<std::string, Json> fields;

    const Json &operator[](const std::string &k) const {
        auto it = fields.find(k);
        if (it == fields.end()) throw std::runtime_error("missing key " + k);
        return it->second;
    }
    const Json &operator[](size_t i) const { return items.at(i); }
    std::vector<double> nums() const {
        std::vector<double> v;
        for (const Json &j : items) v.push_back(j.num);
        return v;
    }
};

class JsonParser {
public:
    explicit JsonParser(const std::string &text) : s_(text) {}
    Json Parse() {
        Json j = Value();
        return j;
    }

private:
    void Ws() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    Json Value() {
        Ws();
        Json j;
        const char c = s_.at(i_);
        if (c == '{') {
            j.kind = Json::Object;
            ++i_;
            Ws();
            if (s_[i_] == '}') { ++i_; return j; }
            for (;;) {
                Ws();
                std::string key = Str();
                Ws();
                ++i_;  // ':'
                j.fields[key] = Value();
                Ws();
                if (s_[i_++] == '}') return j;
            }
        }
        if (c == '[') {
            j.kind = Json::Array;
            ++i_;
            Ws();
            if (s_[i_] == ']') { ++i_; return j; }
            for (;;) {
                j.items.push_back(Value());
                Ws();
                if (s_[i_++] == ']') return j;
            }
        }
        if (c == '"') {
            j.kind = Json::String;
            j.str = Str();
            return j;
        }
        if (s_.compare(i_, 4, "true") == 0) { i_ += 4; j.kind = Json::Number; j.num = 1; return j; }
        if (s_.compare(i_, 5, "false") == 0) { i_ += 5; j.kind = Json::Number; return j; }
        if (s_.compare(i_, 4, "null") == 0) { i_ += 4; return j; }
        char *end = nullptr;
        j.kind = Json::Number;
        j.num = std::strtod(s_.c_str() + i_, &end);
        i_ = static_cast<size_t>(end - s_.c_str());
        return j;
    }
    std::string Str() {
        std::string out;
        ++i_;  // opening quote
        while (s_[i_] != '"') {
            if (s_[i_] == '\\') ++i_;
            out += s_[i_++];
        }
        ++i_;
        return out;
    }
    const std::string &s_;
    size_t i_ = 0;
};

inline std::string ReadText(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Truth table: column name -> values by row (row 0 = the first model year).
struct Table {
    std::vector<std::string> names;
    std::map<std::string, std::vector<double>> cols;
};

inline Table ReadCsv(const std::string &path) {
    Table t;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    {
        std::stringstream ss(line);
        std::string name;
        while (std::getline(ss, name, ',')) t.names.push_back(name);
    }
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::stringstream ss(line);
        std::string cell;
        for (size_t c = 0; c < t.names.size() && std::getline(ss, cell, ','); ++c)
            t.cols[t.names[c]].push_back(std::strtod(cell.c_str(), nullptr));
    }
    return t;
}

// Records of a fresh run state filled with one example scenario at its true parameters.
class ScenarioFixture {
public:
    Json scenario;
    Table truth;

    void Load(const std::string &name) {
        const std::string dir = std::string(TARN_TESTDATA_DIR) + "/" + name;
        const std::string text = ReadText(dir + "/scenario.json");
        scenario = JsonParser(text).Parse();
        truth = ReadCsv(dir + "/truth.csv");
        InitializeModelRun();

        const Json &st = scenario["settings"];
        const Json &pr = scenario["progression"];
        const Json &tr = scenario["truth"];
        tarn::ModelSettings &s = tarn::Settings();
        tarn::ModelParams &p = tarn::Params();
        tarn::ModelResults &r = tarn::Results();

        s.min_year = int(st["min_year"].num);
        s.max_year = int(st["max_year"].num);
        s.n_years = s.max_year - s.min_year;
        s.n_eval_years = s.n_years + 1;
        s.min_year_real = s.min_year;
        s.max_year_real = s.max_year;
        s.n_knots = int(st["n_knots"].num);
        s.spline_type = int(st["spline_type"].num);
        s.start_inc_zero = int(st["start_inc_zero"].num);
        s.max_inc_corr = int(st["max_inc_corr"].num);
        s.n_times = int(st["n_times"].num);
        s.spline_order = 4;
        s.n_splines = s.n_knots + s.spline_order;
        s.fit_min_year = scenario["derived"]["fit_min_year"].num;
        const std::vector<double> knots = scenario["derived"]["knots"].nums();
        for (size_t m = 0; m < knots.size(); ++m) s.knots[m + 1] = knots[m];
        s.knots_distance = double(s.n_years) / (s.n_knots + 1);
        // Per-order knot tables: j copies of each end, the internal knots between.
        for (int j = 1; j <= s.spline_order + 1; ++j) {
            for (int m = 1; m <= j; ++m) s.knots_by_order[j][m] = s.min_year;
            for (int e = 1; e <= s.n_knots; ++e)
                s.knots_by_order[j][j + e] = s.min_year + e * s.knots_distance;
            for (int m = j + s.n_knots + 1; m <= s.n_knots + 2 * j; ++m)
                s.knots_by_order[j][m] = s.max_year;
        }

        p.n_intervals = s.n_times;
        const std::vector<double> tc = st["tc"].nums();
        for (int j = 1; j <= int(tc.size()); ++j) p.tc[j].value = tc[j - 1];
        for (int j = int(tc.size()) + 1; j <= tarn::kMaxTc; ++j) p.tc[j].value = s.max_year;
        const std::vector<double> beta = tr["beta"].nums();
        for (size_t b = 0; b < beta.size(); ++b) p.beta[b + 1].value = beta[b];
        for (int j = 1; j <= p.n_intervals; ++j) {
            p.delta_m[1][j].value = 0.0;
            p.delta_m[p.n_stages][j].value = p.aids_diag_rate.value;
        }
        for (int st_i = 1; st_i <= p.n_stages; ++st_i)
            for (int j = 1; j <= p.n_intervals; ++j) {
                const int b = int(st["delta_p"][st_i - 1][j - 1].num);
                if (b != 0) p.delta_m[st_i][j].value = beta[b - 1];
            }
        p.d4_fac.value = st["d4_fac"].num;
        p.alphaP.value = pr["alphaP"].num;
        p.mu.value = pr["mu"].num;
        const std::vector<double> q = pr["q"].nums(), f = pr["f"].nums();
        for (size_t k = 0; k < q.size(); ++k) p.q[k + 1].value = q[k];
        for (size_t k = 0; k < f.size(); ++k) p.f[k + 1].value = f[k];
        const std::vector<double> theta = tr["theta"].nums();
        for (size_t i = 0; i < theta.size(); ++i) p.theta[i + 1].value = theta[i];

        for (int y = 1; y < tarn::kYearSlots; ++y) {
            r.year[y] = s.min_year + y - 1;
            for (int k = 1; k < tarn::kStageCols; ++k) r.stage_survival[y][k] = 1.0;
        }
        const std::vector<double> &pcd4 = truth.cols.at("p_cd4");
        for (size_t y = 0; y < pcd4.size(); ++y) tarn::Obs().p_cd4[y + 1] = pcd4[y];
    }
    void Release() { FinalizeModelRun(); }
};

}  // namespace model_test
