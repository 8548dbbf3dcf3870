// Intersection over union of rectangles, integer and floating.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "core/geometry.h"
#include "test_rect.h"

using namespace tavvy;

// Float boxes are compared in float (the detector's 0.3f thresholds), integer ones in double.
static_assert(std::is_same_v<decltype(iou(RectF{}, RectF{})), float>);
static_assert(std::is_same_v<decltype(iou(IntRect{}, IntRect{})), double>);

// Expected values are overlap over union: in the second row 5 x 10 = 50 is shared, and 100 + 100 -
// 50 = 150 is covered.
TEST(Iou, IntegerRectangles) {
    // From kMin to kMax a side is 2^32 - 1 long, which int32_t cannot hold, so sides have to be
    // widened before they are subtracted.
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
    struct Case {
        IntRect a, b;
        double expected;
    };
    const Case cases[] = {
        {{0, 0, 10, 10}, {0, 0, 10, 10}, 1.0},
        {{0, 0, 10, 10}, {5, 0, 15, 10}, 50.0 / 150},
        {{0, 0, 10, 10}, {2, 2, 7, 7}, 25.0 / 100},      // contained
        {{0, 0, 10, 10}, {20, 20, 30, 30}, 0.0},         // disjoint
        {{0, 0, 10, 10}, {10, 0, 20, 10}, 0.0},          // sharing an edge
        {{0, 0, 10, 10}, {10, 10, 20, 20}, 0.0},         // sharing a corner
        {{5, 5, 5, 9}, {0, 0, 10, 10}, 0.0},             // empty inside the other
        {{3, 3, 3, 3}, {3, 3, 3, 3}, 0.0},               // two empty ones: 0, not 0/0
        {{10, 10, 0, 0}, {-5, -5, 20, 20}, 0.0},         // right of its right edge: empty
        {{10, 10, 0, 0}, {10, 10, 0, 0}, 0.0},
        // Sides and products beyond 32 bits.
        {{0, 0, 70000, 70000}, {35000, 0, 105000, 70000}, 1.0 / 3},
        {{kMin, kMin, kMax, kMax}, {0, 0, kMax, kMax}, 0.25},
        {{kMin, kMin, kMax, kMax}, {kMin, kMin, kMax, kMax}, 1.0},
    };
    for (const Case& c : cases) {
        // The tolerance matters for the kMin row against the positive quarter: its exact ratio is
        // about 1e-10 below 0.25.
        EXPECT_NEAR(iou(c.a, c.b), c.expected, 1e-9) << testing::PrintToString(c.a) << " " << testing::PrintToString(c.b);
        // Swapping the arguments must give the identical double, with no tolerance.
        EXPECT_EQ(iou(c.a, c.b), iou(c.b, c.a)) << testing::PrintToString(c.a) << " " << testing::PrintToString(c.b);
    }
}

TEST(Iou, FloatRectanglesAndNotANumber) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        RectF a, b;
        float expected;
    };
    // Comparisons with NaN are false, so a minimum or maximum can keep either operand depending on
    // their order. The result must still be 0, since a NaN overlap would fail the comparison
    // below.
    const Case cases[] = {
        {{0.5f, 0.5f, 10.5f, 10.5f}, {5.5f, 0.5f, 15.5f, 10.5f}, 1.0f / 3},
        {{0, 0, 10, 10}, {10, 0, 20, 10}, 0.0f},
        {{0, 0, 10, 10}, {nan, 0, 10, 10}, 0.0f},
        {{0, 0, 10, 10}, {0, 0, nan, 10}, 0.0f},
        {{nan, nan, nan, nan}, {nan, nan, nan, nan}, 0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(iou(c.a, c.b), c.expected) << testing::PrintToString(c.a) << " " << testing::PrintToString(c.b);
        EXPECT_FLOAT_EQ(iou(c.b, c.a), c.expected) << testing::PrintToString(c.a) << " " << testing::PrintToString(c.b);
    }
}

TEST(Area, EmptyIsZeroAndLargeIsExact) {
    EXPECT_EQ(area(IntRect{5, 5, 5, 9}), 0.0);
    // Both sides are -10 here, and their plain product would be +100, so emptiness has to be
    // judged on each side before multiplying.
    EXPECT_EQ(area(IntRect{10, 10, 0, 0}), 0.0);
    // 70000 x 70000 is above 2^32, yet a double holds it exactly, which allows EXPECT_EQ.
    EXPECT_EQ(area(IntRect{-70000, 0, 0, 70000}), 4.9e9);
    // Rectangles that lie apart must leave an intersection whose area counts as zero.
    EXPECT_EQ(area(intersection(IntRect{0, 0, 10, 10}, IntRect{20, 0, 30, 10})), 0.0);
    // The larger left and top and the smaller right and bottom win: max(0, -3) = 0 for the top,
    // min(10, 6) = 6 for the bottom.
    EXPECT_EQ(intersection(IntRect{0, 0, 10, 10}, IntRect{4, -3, 30, 6}), (IntRect{4, 0, 10, 6}));
}
