// The rank rule of a bootstrap series' limits, as the library writes them into Result_CI.csv:
// of the n runs' values of a quantity in ascending order, the limit at the fraction f is the
// value of rank floor(f n) + 1, at most n, without interpolation (for 200 runs the 6th and
// the 196th at 0.025 and 0.975).  Every limit the run layer computes from runs (the report's
// limits from Result_BS.csv, tarn combine, tarn pool) keeps this rule, so that they are those
// a single run would write.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tarn_host {

// The 1-based rank of the limit at f among n values (0 when n is 0).
inline std::size_t Percentile_Rank(std::size_t n, double f) {
    if (n == 0) return 0;
    const double r = std::floor(f * static_cast<double>(n));
    return r < 0 ? 1 : std::min(n, static_cast<std::size_t>(r) + 1);
}

}  // namespace tarn_host
