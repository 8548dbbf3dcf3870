/*
 * Checks the two texts of an error box: the message with its closing full stop, and the caption
 * derived from the program's path. Each is a table of inputs and exact results, with no state
 * shared between them.
 */
#include <gtest/gtest.h>

#include "core/ui_text.h"

using namespace tavvy;

TEST(ErrorBoxText, FullStopOnlyAfterCharactersSortingAfterIt) {
    struct Case { const char* message; const char* shown; };
    // Only the last byte decides, compared with '.' (0x2E). It must be compared as unsigned: the
    // final 0xA9 of the UTF-8 row would be negative as a signed char and get no full stop.
    const Case cases[] = {
        {"Cannot open file \"x.png\". Access is denied", "Cannot open file \"x.png\". Access is denied."},
        {"List index out of bounds (0)", "List index out of bounds (0)"},  // ')' sorts before '.'
        {"Already stopped.", "Already stopped."},
        {"Version 7", "Version 7."},                                    // digits sort after '.'
        {"Ends with a slash/", "Ends with a slash/."},                  // '/' is 0x2F
        {"Ends with a dash -", "Ends with a dash -"},                   // '-' is 0x2D
        {"Two lines\r\n", "Two lines\r\n"},
        {"Masque d\xC3\xA9", "Masque d\xC3\xA9."},                      // non-ASCII sorts after '.'
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(errorBoxText(c.message), c.shown) << c.message;
}

TEST(ErrorBoxCaption, NameUpToFirstDotWithLaterLettersLowered) {
    struct Case { std::u16string path; std::u16string caption; };
    // The folder part goes first, at either kind of slash, so dots in folder names do not count.
    // The name is then cut at its first dot, not its last: "my.tool.exe" gives "My", and
    // ".hidden.exe" leaves nothing.
    const Case cases[] = {
        {u"TAVVY.EXE", u"Tavvy"},
        {u"C:\\Program Files\\Tavvy\\TAVVY.EXE", u"Tavvy"},
        {u"my.tool.exe", u"My"},
        {u"/home/user/.wine/drive_c/Tavvy.exe", u"Tavvy"},
        {u"C:\\dir.with.dots\\MixedCASE.exe", u"Mixedcase"},
        {u"tavvy.exe", u"Tavvy"},
        {u"1st.exe", u"1st"},
        {u"NO_EXTENSION", u"No_extension"},
        {u"C:\\x\\.hidden.exe", u""},
        {u"\u00C9CRAN.EXE", u"\u00C9cran"},   // Latin-1 capitals are lowered after the first
        {u"\u00E9cran.exe", u"\u00C9cran"},
        {u"\u0422\u0410\u0412\u0418.exe", u"\u0422\u0430\u0432\u0438"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorBoxCaption(c.path), c.caption);
}
