// The value at one rank of a list that grows one value at a time, kept by two heaps: the
// `rank` smallest values in a max-heap whose top is the value at that rank, the others in a
// min-heap.  Adding a value and moving the split by one rank cost O(log n) each, and nothing
// touches the values already in place, so a list of a thousand values costs about what a list
// of ten does (the two-heap scheme of a running median, with binary heaps as in J. W. J.
// Williams, "Algorithm 232: Heapsort", Communications of the ACM 7 (1964), 347-348).
//
// The values stay in the caller's array x[1..n] in arrival order; the heaps hold arrival
// numbers (at most 65535 values).  Values are ordered by number, and equal numbers the later
// arrival first, which is where an insertion "before the values equal to it" into a sorted
// array puts them: the heaps then give the same element at every rank as such an array, even
// among zeros of both signs (equal, but written "0.000000" and "-0.000000").  A NaN has no
// place in that order: the caller keeps NaNs out.
//
// The heaps live in caller-owned storage of `cap` slots, the max-heap from the first slot up
// and the min-heap from the last slot down, so that together they fill at most n slots and a
// zero-filled record is an empty list.
#pragma once

#include <cstdint>

namespace tarn {

inline constexpr int kRankHeapsMaxValues = 65535;

struct RankHeaps {
    std::uint16_t lower = 0;   // values in the max-heap (ranks 1..lower)
    std::uint16_t upper = 0;   // values in the min-heap (ranks lower + 1..n)
};

// True when arrival a comes before arrival b in the order above.
inline bool RankHeaps_Before(const double *x, int a, int b) {
    return x[a] < x[b] || (x[a] == x[b] && a > b);
}

// Takes arrival i (x[i] set, i = lower + upper + 1 <= cap) and moves the split so that the
// max-heap holds the `rank` smallest values (rank brought into 1..i).
void RankHeaps_Add(RankHeaps &r, std::uint16_t *slot, int cap, const double *x, int i, long rank);

// The value at the rank of the last RankHeaps_Add (the list must not be empty).
inline double RankHeaps_Value(const RankHeaps &, const std::uint16_t *slot, const double *x) {
    return x[slot[0]];
}

// Writes the arrival numbers of the list in ascending order into order[0..n-1].
void RankHeaps_Order(const RankHeaps &r, const std::uint16_t *slot, int cap, const double *x,
                     std::uint16_t *order);

// Moves the heaps from storage of old_cap slots to storage of new_cap slots (new_cap at least
// the list's length; the two may not overlap).
void RankHeaps_Move(const RankHeaps &r, const std::uint16_t *from, int old_cap, std::uint16_t *to,
                    int new_cap);

}  // namespace tarn
