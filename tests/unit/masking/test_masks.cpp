#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <set>

#include "core/error.h"
#include "masking/mask_folder.h"
#include "masking/masks.h"
#include "test_error.h"
#include "test_rect.h"

using namespace tavvy;

TEST(MaskCatalogue, KeepsPngFilesInListingOrderAndDropsTheFinalExtension) {
    const std::vector<DirEntry> entries = {
        {".", true},          {"..", true},         {"b.png", false},   {"A.PNG", false},
        {"readme.txt", false}, {"Hats.png", true},  {"x.png.bak", false}, {"a.png.png", false},
        {"Cat.Png", false},   {"x", false},         {".png", false},    {"png", false},
    };
    // A folder named like a mask, notes, backups and names without the extension never reach
    // the catalogue; a file named just ".png" is a mask with an empty name, kept as the system lists it.
    EXPECT_EQ(maskNamesFromEntries(entries),
              (std::vector<std::string>{"b", "A", "a.png", "Cat", ""}));
}

TEST(MaskCatalogue, EmptyFolderGivesEmptyList) { EXPECT_TRUE(maskNamesFromEntries({}).empty()); }

// tavvy-cli and the benchmarks list a real folder: sorted by name, whatever order the file
// system gives; a folder that is not there has no masks.
TEST(MaskCatalogue, FolderIsListedSortedByName) {
    const auto dir = std::filesystem::temp_directory_path() / "tavvy-catalogue-test";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "Hats.png");
    for (const char* name : {"Owl.png", "b.png", "Cat.PNG", "notes.txt", "Ape.png"}) std::ofstream(dir / name) << "x";
    EXPECT_EQ(maskNamesInFolder(dir), (std::vector<std::string>{"Ape", "Cat", "Owl", "b"}));
    std::filesystem::remove_all(dir);
    EXPECT_TRUE(maskNamesInFolder(dir).empty());
}

TEST(MaskRect, ThreeTimesTheFaceAboutItsCentre) {
    struct Case { IntRect face, mask; };
    const Case cases[] = {
        {{100, 50, 140, 100}, {60, 0, 180, 150}},
        {{0, 0, 30, 40}, {-30, -40, 60, 80}},          // screen corner: negative start
        {{1900, 1060, 1920, 1080}, {1880, 1040, 1940, 1100}},
        {{10, 10, 10, 30}, {10, -10, 10, 50}},          // zero width stays zero width
        {{10, 10, 30, 10}, {-10, 10, 50, 10}},          // zero height stays zero height
    };
    for (const auto& c : cases) EXPECT_EQ(maskRect(c.face), c.mask) << c.face.left << "," << c.face.top;
}

TEST(MaskRect, ClampsInsteadOfOverflowing) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max(), kMin = std::numeric_limits<int32_t>::min();
    EXPECT_EQ(maskRect({kMax - 10, 0, kMax, 10}), (IntRect{kMax - 20, -10, kMax, 20}));
    EXPECT_EQ(maskRect({kMin, kMin, kMax, kMax}), (IntRect{kMin, kMin, kMax, kMax}));
}

TEST(Caption, CountsFacesWithSingularForOne) {
    EXPECT_EQ(faceCountCaption(0), "Tavvy 0 Faces Detected");
    EXPECT_EQ(faceCountCaption(1), "Tavvy 1 Face Detected");
    EXPECT_EQ(faceCountCaption(2), "Tavvy 2 Faces Detected");
    EXPECT_EQ(faceCountCaption(137), "Tavvy 137 Faces Detected");
}

TEST(MaskChoice, EmptyCatalogueInRandomModeFailsWithListIndexError) {
    Random rng;
    EXPECT_ERROR(chooseMask({}, true, "Cat", rng, 42), "List index out of bounds (0)");
}

TEST(MaskChoice, NamedModeUsesMaskNameWhateverTheList) {
    Random rng;
    EXPECT_EQ(chooseMask({}, false, "Cat", rng, 1), "Cat");
    EXPECT_EQ(chooseMask({"Dog", "Owl"}, false, "Cat", rng, 1), "Cat");
}

TEST(MaskChoice, RandomModeReachesEveryEntryAndNothingElse) {
    const std::vector<std::string> list = {"a", "b", "c", "d", "e", "f", "g"};
    Random rng;
    std::set<std::string> seen;
    for (uint32_t seed = 0; seed < 2000; ++seed) seen.insert(chooseMask(list, true, "", rng, seed * 2654435761u));
    EXPECT_EQ(seen, std::set<std::string>(list.begin(), list.end()));

    for (uint32_t seed : {0u, 1u, 0xFFFFFFFFu}) EXPECT_EQ(chooseMask({"Only"}, true, "", rng, seed), "Only");
}

TEST(Random, BelowStaysInRangeAtTheExtremes) {
    // The largest seed products must still land below count, and small counts cover all values.
    for (uint32_t count : {1u, 2u, 3u, 1000u, 0xFFFFFFFFu}) {
        Random rng(0xFFFFFFFFu);
        for (int i = 0; i < 1000; ++i) EXPECT_LT(rng.below(count), count);
    }
}
