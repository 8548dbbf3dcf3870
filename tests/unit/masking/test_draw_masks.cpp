#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <fstream>
#include <map>

#include "core/error.h"
#include "test_error.h"
#include "image/picture_files.h"
#include "image/png.h"
#include "masking/draw_masks.h"
#include "masking/mask_folder.h"
#include "test_pixmap.h"

using namespace tavvy;

namespace {

// An opaque w x h PNG filled with one colour.
std::vector<uint8_t> solidPng(int32_t w, int32_t h, uint8_t r, uint8_t g, uint8_t b) {
    return encodePngRgb(test::paintedPixmap(w, h, [&](int32_t, int32_t, uint8_t* px) {
        px[0] = b, px[1] = g, px[2] = r, px[3] = 0;
    }));
}

struct FakeFolder {
    std::map<std::string, std::vector<uint8_t>> files;
    std::map<std::string, int> reads;
    ReadMaskFile reader() {
        return [this](const std::string& name, const FileKind&) {
            ++reads[name];
            auto it = files.find(name);
            if (it == files.end()) throwCannotOpen(name, "The system cannot find the file specified");
            return it->second;
        };
    }
};

// A width x height screen and the mask pictures of a fake Masks folder.
struct MaskScene {
    MaskScene(int32_t width, int32_t height) : screen(Pixmap::create(width, height)) {}
    FakeFolder folder;
    Pixmap screen;
    PixmapSurface surface{screen};
    MaskPictures pictures{folder.reader()};
};

uint32_t rgbAt(const Pixmap& p, int32_t x, int32_t y) {
    const uint8_t* px = p.at(x, y);
    return uint32_t{px[2]} << 16 | uint32_t{px[1]} << 8 | px[0];
}

}  // namespace

TEST(DrawMasks, EachFaceGetsItsChosenMaskLaterOverEarlier) {
    MaskScene scene(40, 20);
    auto& [folder, screen, surface, pictures] = scene;
    folder.files["Red.png"] = solidPng(3, 3, 255, 0, 0);
    folder.files["Blue.png"] = solidPng(3, 3, 0, 0, 255);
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

// A command's masks: the named one over every face, or a random entry of the catalogue; a
// random choice from an empty catalogue fails before anything is drawn or read.
TEST(DrawMasks, ChosenMaskForEveryFaceFromTheNameOrTheCatalogue) {
    MaskScene scene(30, 10);
    auto& [folder, screen, surface, pictures] = scene;
    folder.files["Red.png"] = solidPng(3, 3, 255, 0, 0);
    Pixmap two = Pixmap::create(2, 1);  // red on the left, blue on the right
    two.at(0, 0)[2] = 255;
    two.at(1, 0)[0] = 255;
    folder.files["Duo.png"] = encodePngRgb(two);
    const IntRect faces[] = {{3, 3, 6, 6}, {18, 3, 21, 6}};  // masks at x 0-8 and 15-23
    const std::vector<std::string> none, onlyDuo = {"Duo"};
    const std::string red = "Red", unused;

    EXPECT_ERROR(drawChosenMasks(surface, faces, {}, {none, true, red}, pictures), "List index out of bounds (0)");
    EXPECT_TRUE(folder.reads.empty());

    drawChosenMasks(surface, faces, {}, {none, false, red}, pictures);
    EXPECT_EQ(rgbAt(screen, 1, 1), 0xFF0000u);
    EXPECT_EQ(rgbAt(screen, 16, 1), 0xFF0000u);

    const float rolls[] = {180.0f};  // the first face's head upside down, the second without a roll
    drawChosenMasks(surface, faces, rolls, {onlyDuo, true, red}, pictures);
    EXPECT_EQ(rgbAt(screen, 1, 4), 0x0000FFu);
    EXPECT_EQ(rgbAt(screen, 16, 4), 0xFF0000u);
    EXPECT_EQ(folder.reads, (std::map<std::string, int>{{"Red.png", 1}, {"Duo.png", 1}}));
}

TEST(DrawMasks, HundredFacesDecodeEachMaskOnce) {
    MaskScene scene(64, 64);
    auto& [folder, screen, surface, pictures] = scene;
    folder.files["Cat.png"] = solidPng(4, 4, 1, 2, 3);
    folder.files["Owl.png"] = solidPng(4, 4, 3, 2, 1);
    std::vector<IntRect> faces(100, IntRect{20, 20, 24, 24});
    int i = 0;
    drawMasksOn(surface, faces, [&] { return (i++ % 2) ? "Owl" : "Cat"; }, pictures);
    EXPECT_EQ(pictures.decodes(), 2u);
    EXPECT_EQ(folder.reads["Cat.png"], 1);
    EXPECT_EQ(folder.reads["Owl.png"], 1);
}

// The decoded masks held between faces stay within the budget in bytes, dropping the least
// recently used first; a mask in use stays whatever is dropped.
TEST(DrawMasks, DecodedMasksStayWithinTheBudgetLeastRecentlyUsedDropped) {
    FakeFolder folder;
    for (const char* name : {"A.png", "B.png", "C.png"}) folder.files[name] = solidPng(16, 16, 9, 9, 9);
    const std::size_t mask = 16 * 16 * 4;
    MaskPictures pictures(folder.reader(), 2 * mask);
    const struct {
        const char* name;
        std::size_t decodes;  // after this get
    } steps[] = {{"A", 1}, {"B", 2}, {"A", 2}, {"C", 3} /* drops B */, {"A", 3}, {"B", 4} /* drops C */, {"A", 4}, {"C", 5}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const auto picture = pictures.get(step.name);
        EXPECT_EQ(picture->width, 16);
        EXPECT_EQ(pictures.decodes(), step.decodes);
        EXPECT_LE(pictures.heldBytes(), 2 * mask);
    }
    // A mask larger than the whole budget is drawn but not kept.
    folder.files["Big.png"] = solidPng(32, 32, 1, 1, 1);
    EXPECT_EQ(pictures.get("Big")->width, 32);
    EXPECT_EQ(pictures.get("Big")->width, 32);
    EXPECT_EQ(pictures.decodes(), 7u);
    EXPECT_LE(pictures.heldBytes(), 2 * mask);
}

// A mask above a screen's worth of pixels is refused as too large, naming the limit; a mask
// file above the largest such PNG is refused by its size before it is read.
TEST(DrawMasks, MasksAboveTheLimitsAreRefusedAsTooLarge) {
    FakeFolder folder;
    auto huge = solidPng(1, 1, 0, 0, 0);
    const uint8_t size[8] = {0, 0, 0x1e, 0x01, 0, 0, 0x10, 0xe0};  // 7681 x 4320, IHDR CRC redone below
    std::memcpy(huge.data() + 16, size, 8);
    const uint32_t crc = static_cast<uint32_t>(crc32(0, huge.data() + 12, 17));
    for (int i = 0; i < 4; ++i) huge[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    folder.files["Huge.png"] = huge;
    MaskPictures pictures(folder.reader());
    EXPECT_ERROR(pictures.get("Huge"),
                 "PNG image is too large: 7681 x 4320 pixels, above the limit of 33177600 pixels and 16384 pixels a side");

    const auto dir = std::filesystem::temp_directory_path() / "tavvy-masks-cap-test";
    std::filesystem::create_directories(dir);
    {
        // A small picture's header, then one IDAT chunk that fills the file: nothing in the head
        // refuses it, its size does.
        std::vector<uint8_t> head = solidPng(2, 2, 255, 0, 0);
        head.resize(33);
        const uint32_t length = static_cast<uint32_t>(maxPngFileBytes(kMaxMaskPixels) + 1 - 33 - 12);
        for (int i = 0; i < 4; ++i) head.push_back(static_cast<uint8_t>(length >> (24 - 8 * i)));
        head.insert(head.end(), {'I', 'D', 'A', 'T'});
        std::ofstream out(dir / "Sparse.png", std::ios::binary);
        out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    }
    std::filesystem::resize_file(dir / "Sparse.png", maxPngFileBytes(kMaxMaskPixels) + 1);
    MaskPictures onDisk(maskFilesIn(dir));
    EXPECT_ERROR(onDisk.get("Sparse"), "The file \"" + (dir / "Sparse.png").string() +
                                           "\" is too large: 286345217 bytes, above the limit of 286345216 bytes");
    std::filesystem::remove_all(dir);
}

TEST(DrawMasks, ErrorStopsAtThatFaceAndEarlierMasksStay) {
    MaskScene scene(30, 30);
    auto& [folder, screen, surface, pictures] = scene;
    folder.files["Red.png"] = solidPng(2, 2, 255, 0, 0);
    folder.files["Broken.png"] = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
    const IntRect faces[] = {{2, 2, 4, 4}, {12, 12, 14, 14}, {22, 22, 24, 24}};
    std::vector<std::string> order = {"Red", "Broken", "Red"};
    std::size_t next = 0;
    EXPECT_ERROR(drawMasksOn(surface, faces, [&] { return order[next++]; }, pictures),
                 "The file being read is not a valid \"Portable Network Graphics\" image because it contains an "
                 "invalid header. This file may be corrupted, try obtaining it again");
    EXPECT_EQ(next, 2u);
    EXPECT_EQ(rgbAt(screen, 0, 0), 0xFF0000u);  // first face kept its mask
    EXPECT_EQ(rgbAt(screen, 21, 21), 0u);       // third face got none
}

TEST(DrawMasks, MissingMaskFileNamesTheFullPath) {
    const auto dir = std::filesystem::temp_directory_path() / "tavvy-masks-test";
    std::filesystem::create_directories(dir);
    MaskPictures pictures(maskFilesIn(dir));
    EXPECT_ERROR(pictures.get("Nobody"),
                 "Cannot open file \"" + (dir / "Nobody.png").string() + "\". No such file or directory");
}

TEST(DrawMasks, NoFacesLoadsNothing) {
    MaskScene scene(8, 8);
    auto& [folder, screen, surface, pictures] = scene;
    bool asked = false;
    drawMasksOn(surface, {}, [&] { asked = true; return std::string("Cat"); }, pictures);
    EXPECT_FALSE(asked);
    EXPECT_TRUE(folder.reads.empty());
}

// Each face's mask turns by its own roll; faces past the end of the rolls stay upright.
TEST(DrawMasks, EachMaskTurnsWithItsFacesRoll) {
    MaskScene scene(60, 20);
    auto& [folder, screen, surface, pictures] = scene;
    // 2 x 1 picture: red on the left, blue on the right.
    Pixmap two = Pixmap::create(2, 1);
    two.at(0, 0)[2] = 255;
    two.at(1, 0)[0] = 255;
    folder.files["Duo.png"] = encodePngRgb(two);
    const IntRect faces[] = {{4, 4, 8, 8}, {24, 4, 28, 8}, {44, 4, 48, 8}};  // masks 12 x 12 at x = 0, 20, 40
    const float rolls[] = {180.0f, 5.0f};
    drawMasksOn(surface, faces, [] { return std::string("Duo"); }, pictures, rolls);
    EXPECT_EQ(rgbAt(screen, 1, 6), 0x0000FFu);   // half turn: blue on the left
    EXPECT_EQ(rgbAt(screen, 10, 6), 0xFF0000u);
    EXPECT_EQ(rgbAt(screen, 21, 6), 0xFF0000u);  // 5 degrees: upright
    EXPECT_EQ(rgbAt(screen, 30, 6), 0x0000FFu);
    EXPECT_EQ(rgbAt(screen, 41, 6), 0xFF0000u);  // no roll: upright
}
