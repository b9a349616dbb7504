#include "scale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace tarn_report {

namespace {

constexpr int kMaxTicks = 40;   // a safety bound: the steps below give about `target`

// Digits after the point needed to write `step` and its multiples exactly (0..12).
int DecimalsOf(double step) {
    for (int d = 0; d <= 12; ++d) {
        double s = step * std::pow(10.0, d);
        if (std::round(s) != 0 && std::fabs(s - std::round(s)) < 1e-6 * std::fabs(s)) return d;
    }
    return 12;
}

// The round step (1, 2, 2.5 or 5 times a power of ten) nearest above raw.
double NiceStep(double raw) {
    double mag = std::pow(10.0, std::floor(std::log10(raw)));
    for (double f : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (f * mag >= raw * (1 - 1e-9)) return f * mag;
    return 10 * mag;
}

}  // namespace

void Range::Add(double v) {
    // Beyond the size an axis can hold (Axis_Values clamps there) a value is left off the
    // chart; counting it here would squash every other value onto the axis' zero.
    if (!std::isfinite(v) || std::fabs(v) > kAxisLimit) return;
    if (Empty()) min = max = v;
    else { min = std::min(min, v); max = std::max(max, v); }
}

void Range::Add(const std::vector<double> &v) {
    for (double x : v) Add(x);
}

bool Range::Empty() const { return std::isnan(min); }

Range Range_Empty() {
    return Range{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
}

Axis Axis_Values(double min, double max, bool from_zero, int target) {
    target = std::clamp(target, 2, 10);
    if (!std::isfinite(min) && !std::isfinite(max)) min = max = 0;
    else if (!std::isfinite(min)) min = max;
    else if (!std::isfinite(max)) max = min;
    if (min > max) std::swap(min, max);
    if (from_zero) {
        min = std::min(min, 0.0);
        max = std::max(max, 0.0);
    }
    // Values of any size stay well inside the double range once halved, so the span and
    // the rounded ends cannot overflow.
    min = std::clamp(min, -kAxisLimit, kAxisLimit);
    max = std::clamp(max, -kAxisLimit, kAxisLimit);
    double size = std::max(std::fabs(min), std::fabs(max));
    if (max - min <= size * 1e-12) {
        // A constant (all zero, or one value throughout): an axis around it.
        if (size == 0) {
            min = 0;
            max = 1;
        } else {
            min -= size * 0.1;
            max += size * 0.1;
        }
    }
    Axis a;
    double step = NiceStep((max - min) / target);
    a.lo = std::floor(min / step) * step;
    a.hi = std::ceil(max / step) * step;
    // Rounding of huge or tiny numbers can leave the rounded ends a hair inside the data.
    if (a.lo > min) a.lo -= step;
    if (a.hi < max) a.hi += step;
    a.decimals = DecimalsOf(step);
    int n = static_cast<int>(std::lround((a.hi - a.lo) / step));
    n = std::clamp(n, 1, kMaxTicks);
    const double unit = std::pow(10.0, a.decimals);
    for (int i = 0; i <= n; ++i) {
        double v = a.lo + i * step;
        if (a.decimals < 12 && std::fabs(v) < 1e15) v = std::round(v * unit) / unit;   // 0.30000000000000004 -> 0.3
        a.ticks.push_back(v);
    }
    a.hi = std::max(a.hi, a.ticks.back());
    return a;
}

Axis Axis_Years(double first, double last, int target) {
    target = std::clamp(target, 2, 20);
    if (!std::isfinite(first) && !std::isfinite(last)) first = last = 2000;
    else if (!std::isfinite(first)) first = last;
    else if (!std::isfinite(last)) last = first;
    if (first > last) std::swap(first, last);
    first = std::clamp(first, -1e6, 1e6);
    last = std::clamp(last, -1e6, 1e6);
    double step = 1;
    for (double s : {1.0, 2.0, 5.0, 10.0, 20.0, 25.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 1e4, 1e5, 1e6}) {
        step = s;
        if ((last - first) / s <= target) break;
    }
    Axis a;
    a.lo = first - 0.5;
    a.hi = last + 0.5;
    for (;;) {
        a.ticks.clear();
        for (double t = std::ceil(a.lo / step) * step; t <= a.hi + 1e-9 && a.ticks.size() < kMaxTicks; t += step)
            a.ticks.push_back(t);
        if (a.ticks.size() >= 2) break;
        // A single year: widen by a year on each side so that the axis still reads as years.
        a.lo -= 1;
        a.hi += 1;
    }
    a.decimals = 0;
    return a;
}

std::string Axis_Label(double v, int decimals) {
    if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v > 0 ? "inf" : "-inf");
    char b[64];
    if (std::fabs(v) >= 1e15) {
        std::snprintf(b, sizeof b, "%.3g", v);
        return b;
    }
    decimals = std::clamp(decimals, 0, 12);
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    std::string s = b;
    bool negative = s[0] == '-';
    if (negative && s.find_first_not_of("-0.") == std::string::npos) {   // "-0.00" -> "0.00"
        s.erase(0, 1);
        negative = false;
    }
    std::string digits = negative ? s.substr(1) : s;
    std::size_t point = digits.find('.');
    std::string whole = digits.substr(0, point), rest = point == std::string::npos ? "" : digits.substr(point);
    if (whole.size() >= 5) {
        std::string grouped;
        for (std::size_t i = 0; i < whole.size(); ++i) {
            if (i > 0 && (whole.size() - i) % 3 == 0) grouped += "\u2009";   // thin space
            grouped += whole[i];
        }
        whole = grouped;
    }
    return (negative ? "\u2212" : "") + whole + rest;   // a true minus sign
}

}  // namespace tarn_report
