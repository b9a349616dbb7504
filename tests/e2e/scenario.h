// Runs an example data set as a host would: the setter calls listed in its scenario.json
// ("host_calls"), then the input and output directories, then ProcessModelRun.  Also reads
// the comma-separated tables the run writes and the data set's truth.
#pragma once

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tarn.h"

namespace tarn::e2e {

// Numbers are held as doubles whatever the setter takes; ApplyHostCall converts them back, which
// is exact for any int32_t value.
struct HostCall {
    std::string name;
    std::vector<double> args;
};

// The "host_calls" array of a scenario file: a list of [name, number, ...] lists.
inline std::vector<HostCall> ReadHostCalls(const std::string &path) {
    // A file that cannot be opened leaves the text empty, so the result is an empty list, the same
    // as for a file without the key.
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    std::vector<HostCall> calls;
    std::size_t pos = text.find("\"host_calls\"");
    if (pos == std::string::npos) return calls;
    pos = text.find('[', pos);
    if (pos == std::string::npos) return calls;
    // Depth 1 is the outer array and depth 2 a single call. For [["tarnSetMinYear", 1980]] the
    // second bracket starts a call, the string sets its name, 1980 becomes its argument, and the
    // first closing bracket stores it.
    int depth = 0;
    HostCall current;
    for (std::size_t i = pos; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '[') {
            ++depth;
            if (depth == 2) current = HostCall{};
        } else if (c == ']') {
            if (depth == 2) calls.push_back(current);
            // Closing the outer array ends the scan, so arrays further on in the file are not
            // taken for calls.
            if (--depth == 0) break;
        } else if (c == '"' && depth == 2) {
            // Jumping to the closing quote keeps digits within a name, such as the 4 in
            // tarnSetDelta4Fac, from being read as arguments.
            const std::size_t end = text.find('"', i + 1);
            current.name = text.substr(i + 1, end - i - 1);
            i = end;
        } else if (depth == 2 && (std::isdigit(static_cast<unsigned char>(c)) || c == '-')) {
            char *end = nullptr;
            current.args.push_back(std::strtod(text.c_str() + i, &end));
            // strtod consumes sign, fraction and exponent together. Stepping back by one leaves i
            // on the number's last character, and the loop's increment then lands on the one after
            // it: for "-0.5," that is the comma.
            i = static_cast<std::size_t>(end - text.c_str()) - 1;
        }
    }
    return calls;
}

// Applies one call; returns false for a setter this harness does not know.
inline bool ApplyHostCall(const HostCall &c) {
    using IntSetter = void(TARN_CALL *)(int32_t);
    using RealSetter = void(TARN_CALL *)(double);
    // Setters taking one integer. A new setter in a scenario file needs an entry here or in the
    // table below, or a branch of its own, or the call is refused.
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
    // Setters taking one double, which include the fit's year limits; their values are passed on
    // unconverted.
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
    // The number of arguments must match too: a known name with the wrong count falls through to
    // the final false. The cast drops any fraction, so 2.7 would be passed as 2.
    if (auto it = ints.find(c.name); it != ints.end() && a.size() == 1) {
        it->second(static_cast<int32_t>(a[0]));
        return true;
    }
    if (auto it = reals.find(c.name); it != reals.end() && a.size() == 1) {
        it->second(a[0]);
        return true;
    }
    // The first two arguments are integers and the last three stay real.
    if (c.name == "tarnSetModelTc" && a.size() == 5) {
        tarnSetModelTc(static_cast<int32_t>(a[0]), static_cast<int32_t>(a[1]), a[2], a[3], a[4]);
        return true;
    }
    if (c.name == "tarnSetModelDelta" && a.size() == 3) {
        tarnSetModelDelta(static_cast<int32_t>(a[0]), static_cast<int32_t>(a[1]),
                          static_cast<int32_t>(a[2]));
        return true;
    }
    // Accepted without calling the setter, whatever arguments were read.
    if (c.name == "tarnSetModelCountry") return true;   // empty in the examples
    return false;
}

// A comma-separated table with a header: column name -> values, one per data line.
struct Table {
    // Cells stay as text, so columns that are not numeric can be loaded; conversion waits until At
    // is called.
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    // Names must match exactly, spaces included. The first of two equal names wins, and -1 means
    // there is no such column.
    int Col(const std::string &name) const {
        for (std::size_t i = 0; i < header.size(); ++i)
            if (header[i] == name) return static_cast<int>(i);
        return -1;
    }
    // The row must exist and reach the named column, and the column must be in the header, since
    // the index is not checked. std::stod throws if the cell is empty or does not start with a
    // number.
    double At(std::size_t row, const std::string &name) const {
        return std::stod(rows[row][static_cast<std::size_t>(Col(name))]);
    }
};

// Splits at every comma, with no treatment of quotes. "1980,,5" gives three fields with an empty
// one in the middle, but "a,b," gives two, because getline finds nothing after the last comma; a
// row can therefore be shorter than the header.
inline std::vector<std::string> SplitCsv(const std::string &line) {
    std::vector<std::string> out;
    std::stringstream ss(line);
    for (std::string f; std::getline(ss, f, ',');) out.push_back(f);
    return out;
}

inline Table ReadTable(const std::string &path) {
    Table t;
    std::ifstream in(path);
    std::string line;
    // A missing or empty file gives a table with no header and no rows, in which Col returns -1
    // for every name.
    if (!std::getline(in, line)) return t;
    t.header = SplitCsv(line);
    // Blank lines are dropped, so a row index counts the non-empty lines after the header, from 0.
    while (std::getline(in, line))
        if (!line.empty()) t.rows.push_back(SplitCsv(line));
    return t;
}

}  // namespace tarn::e2e
