// One-based arrays: layouts that the rest of the code relies on, zero fill, failure messages.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/arrays.h"
#include "../common/log_capture.h"

namespace {

// The tests allocate arrays, compare element addresses to pin down the memory layout, and release
// each array with the function that matches its allocator. A matrix is freed with the same first
// column it was allocated with, 1 or 0. A refused allocation shows as a null pointer plus one
// message, which the capture callback puts into this shared list; it is therefore emptied before
// each attempt.
std::vector<std::string> &g_msgs = tarn::test::Captured();

TEST(Arrays, MatrixRowsAreContiguousAndZero) {
    double **m = tarn::matrix(3, 1, 4);
    ASSERT_NE(m, nullptr);
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 4; ++j) EXPECT_EQ(m[i][j], 0.0);
    EXPECT_EQ(&m[2][1], &m[1][4] + 1);
    // Three rows of four make 12 elements, so the last lies 11 past the first.
    EXPECT_EQ(&m[3][4], &m[1][1] + 11);
    tarn::free_matrix(m, 1);
}

TEST(Arrays, MatrixWithColumnZero) {
    double **m = tarn::matrix(20, 0, 5);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(&m[1][1], &m[1][0] + 1);
    EXPECT_EQ(&m[2][0], &m[1][5] + 1);
    // Columns 0 to 5 make six per row, so 20 rows hold 120 elements and the last is at offset 119.
    EXPECT_EQ(&m[20][5], &m[1][0] + 20 * 6 - 1);
    m[20][5] = 1.0;  // last element is inside the block (the sanitizer build checks it)
    tarn::free_matrix(m, 0);
}

TEST(Arrays, VectorOfSizeZeroAndImatrix) {
    // An empty vector still has to be non-null, since null is how a failed allocation is reported.
    double *v = tarn::vector(0);
    ASSERT_NE(v, nullptr);
    tarn::free_vector(v);
    double *w = tarn::vector(5);
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(w[i], 0.0);
    tarn::free_vector(w);

    // The argument is the number of columns, as the step from g[1][250] to g[2][1] shows; the
    // caller does not pass a row count.
    int **g = tarn::imatrix(250);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(&g[2][1], &g[1][250] + 1);
    g[20][250] = 7;
    EXPECT_EQ(g[1][1], 0);
    tarn::free_imatrix(g);
}

TEST(Arrays, TensorLayout) {
    double ***t = tarn::f3tensor(2, 3);
    ASSERT_NE(t, nullptr);
    // The third dimension is 111 without being passed. The last index runs fastest: t[1][2][1] is
    // at offset 111, t[2][1][1] at 333 and t[2][3][111] at 665.
    EXPECT_EQ(&t[1][2][1], &t[1][1][111] + 1);
    EXPECT_EQ(&t[2][1][1], &t[1][3][111] + 1);
    EXPECT_EQ(&t[2][3][111], &t[1][1][1] + 2 * 3 * 111 - 1);
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 3; ++j)
            for (int k = 1; k <= 111; ++k) EXPECT_EQ(t[i][j][k], 0.0);
    tarn::free_f3tensor(t);
}

TEST(Arrays, ImpossibleSizesFailWithTheirMessages) {
    g_msgs.clear();
    registerProgressProvider(tarn::test::CaptureMessage);
    // Each attempt returns true when it got null. The number in a message tells which block was
    // refused, so the sizes are chosen to let the earlier ones through: matrix(4, 1, LONG_MAX / 2)
    // needs only four row pointers before its huge data block.
    struct Case {
        const char *message;
        bool (*attempt)();
    } cases[] = {
        {"allocation failure in vector()", [] { return tarn::vector(LONG_MAX) == nullptr; }},
        {"allocation failure in vector()", [] { return tarn::vector(LONG_MAX / 4) == nullptr; }},
        {"allocation failure 1 in matrix()", [] { return tarn::matrix(LONG_MAX / 2, 1, 2) == nullptr; }},
        {"allocation failure 2 in matrix()", [] { return tarn::matrix(4, 1, LONG_MAX / 2) == nullptr; }},
        {"allocation failure 2 in imatrix()", [] { return tarn::imatrix(LONG_MAX / 8) == nullptr; }},
        {"allocation failure 1 in f3tensor()", [] { return tarn::f3tensor(LONG_MAX / 2, 2) == nullptr; }},
        {"allocation failure 2 in f3tensor()", [] { return tarn::f3tensor(1L << 20, 1L << 40) == nullptr; }},
        {"allocation failure 3 in f3tensor()", [] {
             // The first two blocks succeed, the data block is refused.
             static int calls;
             // Static because a lambda without captures, as a function pointer requires, can still
             // use it; reset so that a repeated run counts from zero.
             calls = 0;
             tarn::Arrays_SetAllocator([](unsigned long bytes) -> void * {
                 return ++calls >= 3 ? nullptr : std::calloc(bytes, 1);
             });
             bool failed = tarn::f3tensor(2, 3) == nullptr;
             // Must come before the return: calls has already reached 3, so this allocator would
             // refuse every later request too.
             tarn::Arrays_SetAllocator(nullptr);
             return failed;
         }},
    };
    for (const Case &c : cases) {
        g_msgs.clear();
        EXPECT_TRUE(c.attempt()) << c.message;
        // Exactly one message per failure; the assertion also guards the access to g_msgs[0]
        // below.
        ASSERT_EQ(g_msgs.size(), 1u) << c.message;
        EXPECT_EQ(g_msgs[0], c.message);
    }
    unRegisterProgressProvider();
}

}  // namespace
