// The two heaps around a rank against a plain sort of the values so far: the value at the rank
// after every addition, for ranks that stay, move by one, jump and fall outside the list,
// and across a move of the heaps into larger storage.
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "base/rank_heaps.h"
#include "base/select.h"

namespace tarn {
namespace {

struct HeapCase {
    const char *name;
    int n;
    long (*rank)(int n);   // the rank among the first n values
    int distinct;          // values drawn from 0..distinct-1 (0: continuous)
};

TEST(RankHeaps, ValueAtTheRankIsThatOfASortedCopy) {
    const HeapCase cases[] = {
        {"lower 2.5 %", 1000, [](int n) { return Stat_Rank(n, 0.025); }, 0},
        {"upper 97.5 % with equals", 1000, [](int n) { return Stat_Rank(n, 0.975); }, 7},
        {"median", 501, [](int n) { return Stat_Rank(n, 0.5); }, 0},
        {"smallest", 200, [](int) { return 1L; }, 3},
        {"largest, and ranks beyond the list", 200, [](int n) { return n + 5L; }, 0},
        {"below the list", 50, [](int) { return -3L; }, 0},
        {"rank jumping back and forth", 300, [](int n) { return n % 2 ? 1L : static_cast<long>(n); }, 0},
    };
    for (const HeapCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 gen(5);
        std::uniform_real_distribution<double> u(-10.0, 10.0);
        std::vector<double> x(1, 0.0), seen;
        // Start small and move to storage of the full size half-way.
        int cap = c.n / 2;
        std::vector<std::uint16_t> slot(static_cast<std::size_t>(cap));
        RankHeaps r;
        for (int i = 1; i <= c.n; ++i) {
            if (i > cap) {
                std::vector<std::uint16_t> more(static_cast<std::size_t>(c.n));
                RankHeaps_Move(r, slot.data(), cap, more.data(), c.n);
                slot.swap(more);
                cap = c.n;
            }
            const double v = c.distinct ? static_cast<double>(gen() % c.distinct) : u(gen);
            x.push_back(v);
            seen.push_back(v);
            RankHeaps_Add(r, slot.data(), cap, x.data(), i, c.rank(i));
            std::vector<double> sorted = seen;
            std::sort(sorted.begin(), sorted.end());
            const long k = std::clamp(c.rank(i), 1L, static_cast<long>(i));
            ASSERT_EQ(RankHeaps_Value(r, slot.data(), x.data()), sorted[static_cast<std::size_t>(k - 1)])
                << "after " << i << " values";
            ASSERT_EQ(r.lower, k);
        }
        std::vector<std::uint16_t> order(static_cast<std::size_t>(c.n));
        RankHeaps_Order(r, slot.data(), cap, x.data(), order.data());
        for (int j = 1; j < c.n; ++j)
            ASSERT_TRUE(RankHeaps_Before(x.data(), order[j - 1], order[j])) << j;
    }
}

}  // namespace
}  // namespace tarn
