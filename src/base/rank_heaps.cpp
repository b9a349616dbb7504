// Two binary heaps of arrival numbers around one rank.  A heap is addressed through its first
// slot and a step (+1 for the max-heap at the front of the storage, -1 for the min-heap at its
// back), so both share one block of storage without either knowing where the other ends.
#include "base/rank_heaps.h"

#include <algorithm>
#include <cstddef>

namespace tarn {
namespace {

struct Heap {
    std::uint16_t *first;
    std::ptrdiff_t step;
    bool max;   // the top is the last value in the order (max-heap) or the first (min-heap)
    std::uint16_t &At(int j) const { return first[step * j]; }
};

// True when arrival a belongs above arrival b in heap h.
bool Above(const Heap &h, const double *x, int a, int b) {
    return h.max ? RankHeaps_Before(x, b, a) : RankHeaps_Before(x, a, b);
}

void Push(const Heap &h, int &n, const double *x, std::uint16_t a) {
    int j = n++;
    while (j > 0) {
        const int parent = (j - 1) / 2;
        if (!Above(h, x, a, h.At(parent))) break;
        h.At(j) = h.At(parent);
        j = parent;
    }
    h.At(j) = a;
}

std::uint16_t Pop(const Heap &h, int &n, const double *x) {
    const std::uint16_t top = h.At(0);
    const std::uint16_t last = h.At(--n);
    int j = 0;
    for (;;) {
        int child = 2 * j + 1;
        if (child >= n) break;
        if (child + 1 < n && Above(h, x, h.At(child + 1), h.At(child))) ++child;
        if (!Above(h, x, h.At(child), last)) break;
        h.At(j) = h.At(child);
        j = child;
    }
    if (n > 0) h.At(j) = last;
    return top;
}

Heap Lower(std::uint16_t *slot) { return {slot, 1, true}; }
Heap Upper(std::uint16_t *slot, int cap) { return {slot + (cap - 1), -1, false}; }

}  // namespace

void RankHeaps_Add(RankHeaps &r, std::uint16_t *slot, int cap, const double *x, int i, long rank) {
    const Heap lo = Lower(slot), hi = Upper(slot, cap);
    int nl = r.lower, nu = r.upper;
    // A value before the max-heap's top belongs to the smallest ones; any other value is at
    // least every one of them.
    if (nl > 0 && RankHeaps_Before(x, i, lo.At(0))) Push(lo, nl, x, static_cast<std::uint16_t>(i));
    else Push(hi, nu, x, static_cast<std::uint16_t>(i));
    const long want = rank < 1 ? 1 : (rank > nl + nu ? nl + nu : rank);
    while (nl > want) Push(hi, nu, x, Pop(lo, nl, x));
    while (nl < want) Push(lo, nl, x, Pop(hi, nu, x));
    r.lower = static_cast<std::uint16_t>(nl);
    r.upper = static_cast<std::uint16_t>(nu);
}

void RankHeaps_Order(const RankHeaps &r, const std::uint16_t *slot, int cap, const double *x,
                     std::uint16_t *order) {
    int n = 0;
    for (int j = 0; j < r.lower; ++j) order[n++] = slot[j];
    for (int j = 0; j < r.upper; ++j) order[n++] = slot[cap - 1 - j];
    std::sort(order, order + n, [x](int a, int b) { return RankHeaps_Before(x, a, b); });
}

void RankHeaps_Move(const RankHeaps &r, const std::uint16_t *from, int old_cap, std::uint16_t *to,
                    int new_cap) {
    std::copy(from, from + r.lower, to);
    std::copy(from + (old_cap - r.upper), from + old_cap, to + (new_cap - r.upper));
}

}  // namespace tarn
