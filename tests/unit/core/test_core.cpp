/*
 * Pins the exact wording of error messages and the limits on picture sizes, so that a reworded
 * text or a moved limit fails here. The message tests go from trimming the system's text, through
 * the fallback when nothing usable is left, to joining a reason with a context or a file name.
 * They share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "core/error.h"
#include "core/pixmap.h"
#include "test_error.h"

using namespace tavvy;

TEST(CheckedImageBytes, RefusesOutOfRangeSizesAndOverflow) {
    struct Case { int64_t w, h, bpp; bool ok; };
    // Both limits are inclusive. 16384 x 8192 x 4 is exactly 512 MiB and passes, while 16385 x 1 x
    // 4 is only 65540 bytes and fails on its side alone. The INT64_MAX row must be refused without
    // its product wrapping round to a small size.
    const Case cases[] = {
        {1, 1, 4, true},          {16384, 8192, 4, true},  {16384, 16384, 2, true},
        {16384, 16384, 4, false},  // 1 GiB is above the 512 MiB cap
        {0, 10, 4, false},        {10, 0, 4, false},       {-1, 10, 4, false},
        {16385, 1, 4, false},     {INT64_MAX, INT64_MAX, 4, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(checkedImageBytes(c.w, c.h, c.bpp).has_value(), c.ok) << c.w << "x" << c.h << "x" << c.bpp;
    EXPECT_EQ(*checkedImageBytes(3, 5, 4), 60u);
}

TEST(Pixmap, CreateRefusesAbsurdSizeWithMessage) {
    // At four bytes a pixel this would be only 800000 bytes, far below the cap, so the width is
    // what gets it refused.
    EXPECT_ERROR(Pixmap::create(20000, 10), "Picture size 20000 x 10 is out of range");
}

TEST(SystemMessage, DropsLineBreaksAndFinalFullStop) {
    EXPECT_EQ(trimSystemMessage("Access is denied.\r\n"), "Access is denied");
    EXPECT_EQ(trimSystemMessage("The process cannot access the file because it is being used by another process.\r\n"),
              "The process cannot access the file because it is being used by another process");
    // Inside the text each of the two line break characters becomes a space of its own, hence two
    // spaces; only those at the end are dropped.
    EXPECT_EQ(trimSystemMessage("Two\r\nlines."), "Two  lines");
    EXPECT_EQ(trimSystemMessage(""), "");
}

TEST(SystemMessage, FallsBackToTheCodeWhenTheSystemHasNoText) {
    EXPECT_EQ(systemErrorText(5, "Access is denied.\r\n"), "Access is denied");
    EXPECT_EQ(systemErrorText(317, ""), "System error 317");
    // The text is not empty here but trims to nothing, and that must also give the fallback. The
    // code prints as unsigned, not as -1.
    EXPECT_EQ(systemErrorText(4294967295u, ".\r\n"), "System error 4294967295");
}

// A failed call with and without a context; a call that left no error code says "Out of system
// resources" rather than the system's "The operation completed successfully".
TEST(SystemMessage, FailedCallMessages) {
    struct Case { const char* context; uint32_t code; const char* systemText; const char* message; };
    const Case cases[] = {
        {"", 8, "Not enough memory resources are available to process this command",
         "Not enough memory resources are available to process this command"},
        {"Cannot create the window", 1407, "Cannot find window class",
         "Cannot create the window. Cannot find window class"},
        {"", 0, "The operation completed successfully", "Out of system resources"},
        {"Cannot create a control", 0, "", "Cannot create a control. Out of system resources"},
    };
    for (const auto& c : cases) EXPECT_EQ(failedCallMessage(c.context, c.code, c.systemText), c.message) << c.context;
}

TEST(FileErrors, ExactMessages) {
    EXPECT_ERROR(throwCannotCreate("C:\\work\\Bitmap.bmp", "Access is denied"),
                 "Cannot create file \"C:\\work\\Bitmap.bmp\". Access is denied");
    EXPECT_ERROR(throwCannotOpen("C:\\Masks\\x.png", "The system cannot find the file specified"),
                 "Cannot open file \"C:\\Masks\\x.png\". The system cannot find the file specified");
}
