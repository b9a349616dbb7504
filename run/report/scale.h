// Axes of the report's charts: a value range turned into round tick values that cover it,
// and the mapping of values to positions.  Every range yields a usable axis, whatever the
// data: all zero, a single year, a million, negative values, NaN or infinite entries.
#pragma once

#include <string>
#include <vector>

namespace tarn_report {

struct Axis {
    double lo = 0, hi = 1;          // the axis runs from lo to hi (lo < hi always)
    std::vector<double> ticks;      // round values in [lo, hi], ascending, at least two
    int decimals = 0;               // decimals that show every tick exactly
};

// A value axis covering every finite value in [min, max] (NaN and infinities are ignored
// by the caller's range; here a non-finite bound counts as absent).  The ends are rounded
// out to a tick; with from_zero the axis includes 0.  About `target` ticks.
Axis Axis_Values(double min, double max, bool from_zero, int target = 5);

// A calendar-year axis: whole-year ticks on a round step (1, 2, 5, 10, ... years), running
// half a year beyond the first and last year so that points at the ends stay inside.
Axis Axis_Years(double first, double last, int target = 8);

// The text of a tick value: `decimals` digits after the point, thousands grouped by a thin
// space ("1 000 000"), a minus sign for negatives, never "-0".
std::string Axis_Label(double v, int decimals);

// The largest value size an axis holds: half the double range and more, so that spans and
// rounded ends cannot overflow.
inline constexpr double kAxisLimit = 1e300;

// The smallest and largest finite values among several series, leaving out values beyond
// +-kAxisLimit (NaN, NaN when none).
struct Range {
    double min, max;
    void Add(double v);
    void Add(const std::vector<double> &v);
    bool Empty() const;
};
Range Range_Empty();

// Linear map of [d0, d1] onto [r0, r1].
struct Linear {
    double d0, d1, r0, r1;
    double operator()(double v) const { return r0 + (v - d0) * (r1 - r0) / (d1 - d0); }
};

}  // namespace tarn_report
