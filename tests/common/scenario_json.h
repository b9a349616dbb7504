// The example data sets' scenario files: a minimal JSON reader (enough for the scenarios'
// objects, arrays, numbers and plain strings), and the setter calls a host makes to set a
// scenario up ("host_calls"), read from it and applied through the exported interface.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarn.h"

namespace tarn::test {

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

struct HostCall {
    std::string name;
    std::vector<double> args;
};

// The "host_calls" array of a scenario file: a list of [name, number, ...] lists.
inline std::vector<HostCall> ReadHostCalls(const std::string &path) {
    const std::string text = ReadText(path);  // the parser keeps a reference to it
    const Json scenario = JsonParser(text).Parse();
    std::vector<HostCall> calls;
    const auto list = scenario.fields.find("host_calls");
    if (list == scenario.fields.end()) return calls;
    for (const Json &item : list->second.items) {
        HostCall call;
        for (const Json &j : item.items) {
            if (j.kind == Json::String && call.name.empty())
                call.name = j.str;
            else if (j.kind == Json::Number)
                call.args.push_back(j.num);
        }
        calls.push_back(call);
    }
    return calls;
}

// Applies one call; returns false for a setter this harness does not know.
inline bool ApplyHostCall(const HostCall &c) {
    using IntSetter = void(TARN_CALL *)(int32_t);
    using RealSetter = void(TARN_CALL *)(double);
    static const std::map<std::string, IntSetter> ints = {
        {"tarnSetModelDoIncidenceMethod", tarnSetModelDoIncidenceMethod},
        {"tarnSetModelDoLondonMethod", tarnSetModelDoLondonMethod},
        {"tarnSetModelDoBS", tarnSetModelDoBS},
        {"tarnSetModelDoLHS", tarnSetModelDoLHS},
        {"tarnSetMinYear", tarnSetMinYear},
        {"tarnSetMaxYear", tarnSetMaxYear},
        {"tarnSetModelNoKnots", tarnSetModelNoKnots},
        {"tarnSetSplineType", tarnSetSplineType},
        {"tarnSetStartIncZero", tarnSetStartIncZero},
        {"tarnSetMaxIncCorr", tarnSetMaxIncCorr},
        {"tarnSetAutoThetaFix", tarnSetAutoThetaFix},
        {"tarnSetModelNoTime", tarnSetModelNoTime},
        {"tarnSetModelCD4Rate", tarnSetModelCD4Rate},
        {"tarnSetModelFitDist", tarnSetModelFitDist},
        {"tarnSetNIterMax", tarnSetNIterMax},
        {"tarnSetStartRandom", tarnSetStartRandom},
    };
    static const std::map<std::string, RealSetter> reals = {
        {"tarnSetFitPosMinYear", tarnSetFitPosMinYear},
        {"tarnSetFitPosMaxYear", tarnSetFitPosMaxYear},
        {"tarnSetFitPosCD4MinYear", tarnSetFitPosCD4MinYear},
        {"tarnSetFitPosCD4MaxYear", tarnSetFitPosCD4MaxYear},
        {"tarnSetFitAIDSPosMinYear", tarnSetFitAIDSPosMinYear},
        {"tarnSetFitAIDSPosMaxYear", tarnSetFitAIDSPosMaxYear},
        {"tarnSetFitAIDSMinYear", tarnSetFitAIDSMinYear},
        {"tarnSetFitAIDSMaxYear", tarnSetFitAIDSMaxYear},
        {"tarnSetDelta4Fac", tarnSetDelta4Fac},
        {"tarnSetRDisp", tarnSetRDisp},
    };
    const auto &a = c.args;
    if (auto it = ints.find(c.name); it != ints.end() && a.size() == 1) {
        it->second(static_cast<int32_t>(a[0]));
        return true;
    }
    if (auto it = reals.find(c.name); it != reals.end() && a.size() == 1) {
        it->second(a[0]);
        return true;
    }
    if (c.name == "tarnSetModelTc" && a.size() == 5) {
        tarnSetModelTc(static_cast<int32_t>(a[0]), static_cast<int32_t>(a[1]), a[2], a[3], a[4]);
        return true;
    }
    if (c.name == "tarnSetModelDelta" && a.size() == 3) {
        tarnSetModelDelta(static_cast<int32_t>(a[0]), static_cast<int32_t>(a[1]),
                          static_cast<int32_t>(a[2]));
        return true;
    }
    if (c.name == "tarnSetModelCountry") return true;   // empty in the examples
    return false;
}

#ifdef TARN_TESTDATA_DIR
// A run set up as a host sets up an example data set of the test data: the run state
// initialised, the scenario's host calls applied, the input folder and (unless empty) the
// output folder set.  Returns the name of the first call that could not be applied, "" when
// every call was.
inline std::string ConfigureExample(const std::string &example, const std::string &out_dir) {
    const std::string data = std::string(TARN_TESTDATA_DIR) + "/" + example;
    InitializeModelRun();
    std::string failed;
    for (const HostCall &c : ReadHostCalls(data + "/scenario.json"))
        if (!ApplyHostCall(c) && failed.empty()) failed = c.name;
    tarnSetModelInputDataPath(data.c_str());
    if (!out_dir.empty()) tarnSetModelOutputResultsPath(out_dir.c_str());
    return failed;
}
#endif

}  // namespace tarn::test
