// Percentile limits of a sample: the rank of a limit among n values, and the k-th smallest
// element of a one-based vector v[1..n].
#pragma once

namespace tarn {

// Rank of the limit at `fraction` among n values: round(n * fraction + 0.5) with halves away
// from zero, which is floor(n * fraction) + 1 for 0 <= fraction < 1 (the 2.5 % limit of 40
// values is the 2nd smallest, of 39 the smallest).  A NaN or a rank beyond 2e9 either way is
// brought to +-2e9, so a caller's clamp to 1..n always applies.  The one rank rule of every
// limit of the library: bootstrap intervals, the run store, the London method.
long Stat_Rank(long n, double fraction);

// k-th smallest element of v[1..n]; rearranges v.
double Stat_Select(long k, long n, double *v);

}  // namespace tarn
