// k-th smallest by Hoare's selection with median-of-three partitioning. Callers rely on the
// exact rearrangement left in v (the London method keeps summing into the rearranged vector),
// so the swap sequence is part of the contract and must not be "improved".
#include "base/select.h"

#include <cmath>
#include <limits>
#include <utility>

namespace tarn {

long Stat_Rank(long n, double fraction) {
    // Halves round away from zero; for 0 <= fraction < 1 this is floor(n * fraction) + 1.
    const double r = std::round(static_cast<double>(n) * fraction + 0.5);
    if (!(r >= -2e9 && r <= 2e9)) return r > 0 ? 2000000000L : -2000000000L;  // NaN too
    return static_cast<long>(r);
}

double Stat_Select(long k, long n, double *v) {
    // Outside 1 <= k <= n there is no k-th smallest: with no element (or no vector) the
    // result is NaN and v is not touched; a rank beyond either end is taken as that end.
    if (v == nullptr || n < 1) return std::numeric_limits<double>::quiet_NaN();
    if (k < 1) k = 1;
    if (k > n) k = n;

    long l = 1;
    long r = n;
    for (;;) {
        if (r <= l + 1) {
            if (r == l + 1 && v[r] < v[l]) std::swap(v[l], v[r]);
            return v[k];
        }
        const long mid = (l + r) / 2;
        std::swap(v[mid], v[l + 1]);
        if (v[l + 1] > v[r]) std::swap(v[l + 1], v[r]);
        if (v[l] > v[r]) std::swap(v[l], v[r]);
        if (v[l + 1] > v[l]) std::swap(v[l + 1], v[l]);
        // Now v[l+1] <= v[l] <= v[r]: v[l] is the partitioning element and the two ends stop
        // the scans (a NaN stops them as well, since every comparison with it is false). The
        // explicit limits l and r change no step; they only make the bounds independent of
        // the values.
        const double a = v[l];
        long i = l + 1;
        long j = r;
        for (;;) {
            do ++i; while (i < r && v[i] < a);
            do --j; while (j > l && v[j] > a);
            if (j < i) break;
            std::swap(v[i], v[j]);
        }
        v[l] = v[j];
        v[j] = a;
        if (j >= k) r = j - 1;
        if (j <= k) l = i;
    }
}

}  // namespace tarn
