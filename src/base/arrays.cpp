#include "base/arrays.h"

#include <cstdlib>

#include "base/log.h"

namespace tarn {

namespace {
BlockAllocator g_block_allocator = nullptr;

// count * size bytes, zero-filled; nullptr when the product overflows or memory is short.
void *ZeroBlock(long count, unsigned long size) {
    if (count < 0) return nullptr;
    unsigned long bytes;
    if (__builtin_mul_overflow(static_cast<unsigned long>(count), size, &bytes)) return nullptr;
    if (bytes == 0) bytes = 1;
    return g_block_allocator ? g_block_allocator(bytes) : std::calloc(bytes, 1);
}

// a * b + 1 elements, or -1 when that does not fit in a long.
long CountPlusOne(long a, long b) {
    long prod, sum;
    if (a < 0 || b < 0 || __builtin_mul_overflow(a, b, &prod) || __builtin_add_overflow(prod, 1L, &sum))
        return -1;
    return sum;
}
}  // namespace

void Arrays_SetAllocator(BlockAllocator allocator) { g_block_allocator = allocator; }

double *vector(long n) {
    long count = (n < 0 || n == __LONG_MAX__) ? -1 : n + 1;
    auto *v = static_cast<double *>(ZeroBlock(count, sizeof(double)));
    if (!v) Log_Print("allocation failure in vector()");
    return v;
}

void free_vector(double *v) { std::free(v); }

double **matrix(long nrh, long ncl, long nch) {
    long ncol = nch - ncl + 1;
    long rows = (nrh < 0 || nrh == __LONG_MAX__) ? -1 : nrh + 1;
    auto **m = static_cast<double **>(ZeroBlock(rows, sizeof(double *)));
    if (!m) {
        Log_Print("allocation failure 1 in matrix()");
        return nullptr;
    }
    auto *data = static_cast<double *>(ZeroBlock(CountPlusOne(nrh, ncol), sizeof(double)));
    if (!data) {
        Log_Print("allocation failure 2 in matrix()");
        std::free(m);
        return nullptr;
    }
    // Row pointers are offset by ncl so that m[i][ncl] is the first element of row i.
    for (long i = 1; i <= nrh; ++i) m[i] = data + 1 + (i - 1) * ncol - ncl;
    m[0] = data;  // slot 0 is never an index: it keeps the block reachable for release
    return m;
}

void free_matrix(double **m, long ncl) {
    if (!m) return;
    (void)ncl;
    std::free(m[0]);
    std::free(m);
}

int **imatrix(long ncol) {
    auto **m = static_cast<int **>(ZeroBlock(21, sizeof(int *)));
    if (!m) {
        Log_Print("allocation failure 1 in imatrix()");
        return nullptr;
    }
    auto *data = static_cast<int *>(ZeroBlock(CountPlusOne(20, ncol), sizeof(int)));
    if (!data) {
        Log_Print("allocation failure 2 in imatrix()");
        std::free(m);
        return nullptr;
    }
    for (long i = 1; i <= 20; ++i) m[i] = data + (i - 1) * ncol;  // m[i][1] = data[1 + (i-1)*ncol]
    m[0] = data;  // keeps the block reachable for release
    return m;
}

void free_imatrix(int **m) {
    if (!m) return;
    std::free(m[0]);
    std::free(m);
}

double ***f3tensor(long na, long nb) {
    long top = (na < 0 || na == __LONG_MAX__) ? -1 : na + 1;
    auto ***t = static_cast<double ***>(ZeroBlock(top, sizeof(double **)));
    if (!t) {
        Log_Print("allocation failure 1 in f3tensor()");
        return nullptr;
    }
    long mid = CountPlusOne(na, nb);
    auto **rows = static_cast<double **>(ZeroBlock(mid, sizeof(double *)));
    if (!rows) {
        Log_Print("allocation failure 2 in f3tensor()");
        std::free(t);
        return nullptr;
    }
    long cells = (mid < 0) ? -1 : CountPlusOne(mid - 1, kTensorDepth);
    auto *data = static_cast<double *>(ZeroBlock(cells, sizeof(double)));
    if (!data) {
        Log_Print("allocation failure 3 in f3tensor()");
        std::free(rows);
        std::free(t);
        return nullptr;
    }
    for (long i = 1; i <= na; ++i) {
        t[i] = rows + (i - 1) * nb;  // t[i][j] = rows[(i-1)*nb + j]
        for (long j = 1; j <= nb; ++j)
            t[i][j] = data + ((i - 1) * nb + (j - 1)) * kTensorDepth;  // t[i][j][1] = data[1 + ...]
    }
    t[0] = rows;           // keep both blocks reachable even when na or nb is 0
    rows[0] = data;
    return t;
}

void free_f3tensor(double ***t) {
    if (!t) return;
    double **rows = t[0];
    std::free(rows[0]);
    std::free(rows);
    std::free(t);
}

}  // namespace tarn
