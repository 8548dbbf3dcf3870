// The mask layer against the masks "Draw On Screen" paints: the layer laid over a screen gives
// that screen with the masks drawn on it by drawMasksOn (the trusted path), to rounding.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/whole_file.h"
#include "follow/mask_layer.h"
#include "masking/mask_folder.h"
#include "masking/masks.h"
#include "source_paths.h"
#include "test_pixmap.h"
#include "test_rect.h"

namespace tavvy::follow {
namespace {

Pixmap gradientScreen(int32_t w, int32_t h) {
    return test::paintedPixmap(w, h, [](int32_t x, int32_t y, uint8_t* px) {
        px[0] = static_cast<uint8_t>(x * 3);
        px[1] = static_cast<uint8_t>(y * 5);
        px[2] = static_cast<uint8_t>((x + y) * 2);
    });
}

// The layer over the screen, as the system composes a window with per-pixel alpha.
Pixmap composed(Pixmap screen, const Pixmap& layer) {
    for (std::size_t i = 0; i < screen.bgra.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            screen.bgra[i + c] = static_cast<uint8_t>(
                std::min(255, layer.bgra[i + c] + (screen.bgra[i + c] * (255 - layer.bgra[i + 3]) + 127) / 255));
    return screen;
}

TEST(MaskLayer, OverTheScreenLooksAsTheMasksPaintedOnIt) {
    std::vector<DirEntry> entries;
    for (const auto& e : std::filesystem::directory_iterator(test::sourcePath("Masks")))
        entries.push_back({e.path().filename().string(), e.is_directory()});
    const std::vector<std::string> masks = maskNamesFromEntries(entries);
    ASSERT_GE(masks.size(), 2u);
    // Upright, turned, overlapping, and one reaching past the screen's edge.
    const std::vector<FollowedFace> faces{{1, {40, 30, 80, 70}, 0, masks[0]},
                                          {2, {70, 40, 110, 84}, 30, masks[1]},
                                          {3, {180, 100, 230, 150}, -12, masks[0]}};
    const Pixmap screen = gradientScreen(240, 160);
    Pixmap layer = Pixmap::create(240, 160);
    MaskPictures pictures(maskFilesIn(test::sourcePath("Masks")));
    const IntRect bounds = drawMaskLayer(layer, faces, pictures);
    // The window showing the layer covers every mask pixel and stays on the screen.
    EXPECT_EQ(intersection(bounds, IntRect{0, 0, 240, 160}), bounds);
    int outsideBounds = 0, covered = 0;
    for (int32_t y = 0; y < layer.height; ++y)
        for (int32_t x = 0; x < layer.width; ++x) {
            if (layer.at(x, y)[3] == 0) continue;
            ++covered;
            outsideBounds += x < bounds.left || x >= bounds.right || y < bounds.top || y >= bounds.bottom;
        }
    EXPECT_GT(covered, 1000);
    EXPECT_EQ(outsideBounds, 0);
    EXPECT_EQ(bounds.right, 240) << "the mask reaching past the screen's edge";
    Pixmap untouched = Pixmap::create(240, 160);
    EXPECT_EQ(drawMaskLayer(untouched, std::vector<FollowedFace>{{4, {300, 10, 340, 50}, 0, masks[0]}}, pictures),
              IntRect{}) << "a face off the screen draws nothing";

    Pixmap painted = screen;
    PixmapSurface surface(painted);
    std::vector<IntRect> rects;
    std::vector<float> rolls;
    for (const auto& f : faces) {
        rects.push_back(wholePixels(f.box));
        rolls.push_back(f.roll);
    }
    std::size_t next = 0;
    drawMasksOn(surface, rects, [&] { return faces[next++].mask; }, pictures, rolls);

    const Pixmap shown = composed(screen, layer);
    int worst = 0, drawn = 0;
    for (std::size_t i = 0; i < shown.bgra.size(); i += 4)
        for (int c = 0; c < 3; ++c) {
            worst = std::max(worst, std::abs(int(shown.bgra[i + c]) - int(painted.bgra[i + c])));
            drawn += painted.bgra[i + c] != screen.bgra[i + c];
        }
    EXPECT_GT(drawn, 1000);
    EXPECT_LE(worst, 2);
}

TEST(MaskLayer, TheWindowOverTheMasksNeverCoversTheWholeWorkArea) {
    const IntRect screen{0, 0, 1920, 1080}, work{0, 0, 1920, 1040};  // a taskbar at the bottom
    struct Case {
        IntRect drawn, work, window;
    } cases[] = {
        {{100, 50, 400, 300}, screen, {100, 50, 400, 300}},  // the masks' own rectangle
        {{}, screen, {}},                                     // no mask: no window
        {{0, 0, 1920, 1080}, screen, {0, 0, 1919, 1080}},     // masks over the whole screen
        {{0, 0, 1920, 1080}, work, {0, 0, 1919, 1080}},       // ... or over the whole work area
        {{0, 0, 1920, 1039}, work, {0, 0, 1920, 1039}},       // one row short of it already
        {{1, 0, 1920, 1080}, screen, {1, 0, 1920, 1080}},
    };
    for (const Case& c : cases) EXPECT_EQ(layerWindowRect(c.drawn, c.work), c.window);
}

TEST(MaskLayer, ChangesOutsideTheMasksAndTheLayerStillOnTheSnapshot) {
    Pixmap layer = Pixmap::create(64, 32);
    for (int32_t y = 0; y < 14; ++y)
        for (int32_t x = 0; x < 14; ++x) {
            uint8_t* p = layer.at(x, y);
            p[0] = 10, p[1] = 200, p[2] = 30, p[3] = 255;
        }
    const Pixmap before = gradientScreen(64, 32);
    Pixmap now = before;
    EXPECT_FALSE(changedOutside(before, now, layer));
    now.at(3, 3)[1] ^= 1;  // under the mask: the snapshot may show the mask there
    EXPECT_FALSE(changedOutside(before, now, layer));
    EXPECT_TRUE(changedOutside(before, now, Pixmap{}));  // no layer in the snapshot: every pixel counts
    now.at(40, 20)[2] ^= 1;
    EXPECT_TRUE(changedOutside(before, now, layer));
    EXPECT_TRUE(changedOutside(before, gradientScreen(64, 33), layer));

    Pixmap snapshot = before;
    EXPECT_FALSE(showsLayer(snapshot, layer));
    for (int32_t y = 0; y < 14; ++y)
        for (int32_t x = 0; x < 14; ++x) std::copy_n(layer.at(x, y), 3, snapshot.at(x, y));
    EXPECT_TRUE(showsLayer(snapshot, layer));
    EXPECT_FALSE(showsLayer(snapshot, Pixmap::create(64, 32)));  // nothing opaque: nothing to show
}

}  // namespace
}  // namespace tavvy::follow
