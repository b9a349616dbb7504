// One-based, zero-filled numeric arrays in the classic row-pointer layout: a pointer array
// plus one contiguous data block whose first element is never used.  A failed allocation
// (including a size whose byte count would overflow) is reported through the message log
// and returns nullptr; the caller decides how to stop.
#pragma once

namespace tarn {

// v[1..n]; one block of n + 1 doubles.
double *vector(long n);
void free_vector(double *v);

// m[1..nrh][ncl..nch] (ncl is 0 or 1); row i starts (i - 1) * (nch - ncl + 1) doubles
// after row 1.
double **matrix(long nrh, long ncl, long nch);
void free_matrix(double **m, long ncl);

// m[1..20][1..ncol] of int.
int **imatrix(long ncol);
void free_imatrix(int **m);

// t[1..na][1..nb][1..111]; the 111 doubles of [i][j] follow those of [i][j - 1].
inline constexpr long kTensorDepth = 111;

// Tests replace the block allocator (zero-filled bytes) to exercise each failure path;
// nullptr restores calloc.
using BlockAllocator = void *(*)(unsigned long bytes);
void Arrays_SetAllocator(BlockAllocator allocator);
double ***f3tensor(long na, long nb);
void free_f3tensor(double ***t);

}  // namespace tarn
