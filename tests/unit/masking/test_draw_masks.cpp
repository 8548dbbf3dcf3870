#include <gtest/gtest.h>

#include <map>

#include "core/error.h"
#include "image/png.h"
#include "masking/draw_masks.h"

using namespace tavvy;

namespace {

// An opaque w x h PNG filled with one colour.
std::vector<uint8_t> solidPng(int32_t w, int32_t h, uint8_t r, uint8_t g, uint8_t b) {
    Pixmap p = Pixmap::create(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* px = p.at(x, y);
            px[0] = b, px[1] = g, px[2] = r, px[3] = 0;
        }
    return encodePngRgb(p);
}

struct FakeFolder {
    std::map<std::string, std::vector<uint8_t>> files;
    std::map<std::string, int> reads;
    ReadFile reader() {
        return [this](const std::filesystem::path& p, const FileKind&) {
            const std::string name = p.filename().string();
            ++reads[name];
            auto it = files.find(name);
            if (it == files.end()) throwCannotOpen(p.string(), "The system cannot find the file specified");
            return it->second;
        };
    }
};

uint32_t rgbAt(const Pixmap& p, int32_t x, int32_t y) {
    const uint8_t* px = p.at(x, y);
    return uint32_t{px[2]} << 16 | uint32_t{px[1]} << 8 | px[0];
}

}  // namespace

TEST(DrawMasks, EachFaceGetsItsChosenMaskLaterOverEarlier) {
    FakeFolder folder;
    folder.files["Red.png"] = solidPng(3, 3, 255, 0, 0);
    folder.files["Blue.png"] = solidPng(3, 3, 0, 0, 255);
    Pixmap screen = Pixmap::create(40, 20);
    PixmapSurface surface(screen);
    MaskPictures pictures("Masks", folder.reader());
    // Masks (0,0)-(9,9) red, then (6,3)-(15,12) blue over it.
    const IntRect faces[] = {{3, 3, 6, 6}, {9, 6, 12, 9}};
    std::vector<std::string> order = {"Red", "Blue"};
    std::size_t next = 0;
    drawMasksOn(surface, faces, [&] { return order[next++]; }, pictures);

    EXPECT_EQ(next, 2u);
    EXPECT_EQ(rgbAt(screen, 0, 0), 0xFF0000u);
    EXPECT_EQ(rgbAt(screen, 5, 8), 0xFF0000u);
    EXPECT_EQ(rgbAt(screen, 7, 5), 0x0000FFu);  // overlap: the later face's mask wins
    EXPECT_EQ(rgbAt(screen, 14, 11), 0x0000FFu);
    EXPECT_EQ(rgbAt(screen, 15, 12), 0u);       // right/bottom edges are exclusive
    EXPECT_EQ(rgbAt(screen, 30, 2), 0u);
}

TEST(DrawMasks, HundredFacesDecodeEachMaskOnce) {
    FakeFolder folder;
    folder.files["Cat.png"] = solidPng(4, 4, 1, 2, 3);
    folder.files["Owl.png"] = solidPng(4, 4, 3, 2, 1);
    Pixmap screen = Pixmap::create(64, 64);
    PixmapSurface surface(screen);
    MaskPictures pictures("Masks", folder.reader());
    std::vector<IntRect> faces(100, IntRect{20, 20, 24, 24});
    int i = 0;
    drawMasksOn(surface, faces, [&] { return (i++ % 2) ? "Owl" : "Cat"; }, pictures);
    EXPECT_EQ(pictures.decodes(), 2u);
    EXPECT_EQ(folder.reads["Cat.png"], 1);
    EXPECT_EQ(folder.reads["Owl.png"], 1);
}

TEST(DrawMasks, ErrorStopsAtThatFaceAndEarlierMasksStay) {
    FakeFolder folder;
    folder.files["Red.png"] = solidPng(2, 2, 255, 0, 0);
    folder.files["Broken.png"] = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
    Pixmap screen = Pixmap::create(30, 30);
    PixmapSurface surface(screen);
    MaskPictures pictures("Masks", folder.reader());
    const IntRect faces[] = {{2, 2, 4, 4}, {12, 12, 14, 14}, {22, 22, 24, 24}};
    std::vector<std::string> order = {"Red", "Broken", "Red"};
    std::size_t next = 0;
    try {
        drawMasksOn(surface, faces, [&] { return order[next++]; }, pictures);
        FAIL() << "no exception";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(),
                  "The file being read is not a valid \"Portable Network Graphics\" image because it contains an "
                  "invalid header. This file may be corrupted, try obtaining it again");
    }
    EXPECT_EQ(next, 2u);
    EXPECT_EQ(rgbAt(screen, 0, 0), 0xFF0000u);  // first face kept its mask
    EXPECT_EQ(rgbAt(screen, 21, 21), 0u);       // third face got none
}

TEST(DrawMasks, MissingMaskFileNamesTheFullPath) {
    const auto dir = std::filesystem::temp_directory_path() / "tavvy-masks-test";
    std::filesystem::create_directories(dir);
    MaskPictures pictures(dir, readWholeFileStd);
    try {
        pictures.get("Nobody");
        FAIL() << "no exception";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "Cannot open file \"" + (dir / "Nobody.png").string() + "\". No such file or directory");
    }
}

TEST(DrawMasks, NoFacesLoadsNothing) {
    FakeFolder folder;
    Pixmap screen = Pixmap::create(8, 8);
    PixmapSurface surface(screen);
    MaskPictures pictures("Masks", folder.reader());
    bool asked = false;
    drawMasksOn(surface, {}, [&] { asked = true; return std::string("Cat"); }, pictures);
    EXPECT_FALSE(asked);
    EXPECT_TRUE(folder.reads.empty());
}
