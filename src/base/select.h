// k-th smallest element of a one-based vector v[1..n]; rearranges v.
#pragma once

namespace tarn {

double Stat_Select(long k, long n, double *v);

}  // namespace tarn
