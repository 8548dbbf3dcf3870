#include <gtest/gtest.h>

#include "core/menu_model.h"

using namespace tavvy;

namespace {

std::vector<std::string> shownCaptions(const std::vector<std::string>& masks) {
    std::vector<std::string> out;
    for (const auto& e : visibleMenu(maskMenuEntries(masks))) out.push_back(e.separator ? "-----" : e.caption);
    return out;
}

}  // namespace

TEST(MaskMenu, EntriesInOrderWithMasksByTheirPlace) {
    const auto entries = maskMenuEntries({"Cat", "Owl"});
    ASSERT_EQ(entries.size(), 8u);
    EXPECT_EQ(entries[0].kind, MenuEntry::Kind::Random);
    EXPECT_EQ(entries[1].kind, MenuEntry::Kind::Separator);
    EXPECT_EQ(entries[3].caption, "Owl");
    EXPECT_EQ(entries[3].mask, 1u);
    EXPECT_EQ(entries[4].kind, MenuEntry::Kind::Separator);
    EXPECT_EQ(entries[5].kind, MenuEntry::Kind::About);
    EXPECT_EQ(entries[6].kind, MenuEntry::Kind::Separator);
    EXPECT_EQ(entries[7].kind, MenuEntry::Kind::FollowFaces);
    EXPECT_EQ(entries[7].caption, "Follow Faces");
}

TEST(MaskMenu, WhatOpensAsTheUserSeesIt) {
    struct Case { std::vector<std::string> masks, shown; };
    const Case cases[] = {
        // No masks: the doubled separator is hidden.
        {{}, {"&Random", "-----", "&About", "-----", "&Follow Faces"}},
        {{"Cat", "Clown", "Robot"},
         {"&Random", "-----", "&Cat", "C&lown", "R&obot", "-----", "&About", "-----", "&Follow Faces"}},
        // An ampersand is shown literally; "-" is an ordinary entry, not a separator.
        {{"A&B", "-"}, {"&Random", "-----", "&A&&B", "-", "-----", "A&bout", "-----", "&Follow Faces"}},
        // Every letter taken: no accelerator, the caption as it is.
        {{"RR", "R"}, {"&Random", "-----", "RR", "R", "-----", "&About", "-----", "&Follow Faces"}},
        {{"9 Lives"}, {"&Random", "-----", "&9 Lives", "-----", "&About", "-----", "&Follow Faces"}},
        // "Follow Faces" comes after everything else and takes the first letter left to it.
        {{"Frog"}, {"&Random", "-----", "&Frog", "-----", "&About", "-----", "F&ollow Faces"}},
    };
    for (const auto& c : cases) EXPECT_EQ(shownCaptions(c.masks), c.shown) << c.masks.size();
}

TEST(MaskMenu, VisibleEntriesPointBackToTheirEntries) {
    const auto entries = maskMenuEntries({});
    const auto shown = visibleMenu(entries);
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[0].entry, 0u);
    EXPECT_EQ(shown[1].entry, 1u);
    EXPECT_EQ(shown[2].entry, 3u);  // the second separator (entry 2) is the hidden one
    EXPECT_EQ(shown[4].entry, 5u);  // "Follow Faces" 
}
