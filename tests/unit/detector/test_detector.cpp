// The detector's own behaviour: thread independence, the BMP path's errors and the shipped
// configuration on the annotated photos.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "core/error.h"
#include "detector/busy_cells.h"
#include "detector/check.h"
#include "detector/detector.h"
#include "detector/merge.h"
#include "detector/pixel_rows.h"
#include "detector/pyramid.h"
#include "detector_test_data.h"
#include "image/bmp.h"
#include "test_error.h"
#include "test_pixmap.h"

using namespace tavvy;
using namespace tavvy::detector;

namespace {

std::vector<IntRect> boxes(const std::vector<Face>& faces) {
    std::vector<IntRect> out;
    for (const auto& f : faces) out.push_back(f.box);
    return out;
}

}  // namespace

// Threads take bands of rows of the pyramid's levels; every face, score and angle must come out
// the same, bit for bit, however many there are, in floats and in bfloat16 alike.
TEST(DetectFaces, SameFacesScoresAndAnglesWithAnyNumberOfThreads) {
    std::vector<std::pair<const Pixmap*, const tools::AnnotatedImage*>> photos;
    for (const auto& p : test::facePhotos()) photos.push_back({&p.pixels, &p.truth});
    const Pixmap screen = tools::facesScreen(1920, 1080, 24, photos);
    for (const bool bf16 : {false, true}) {
        DetectorSettings single = shippedSettings();
        single.threads = 1;
        single.bf16 = bf16;
        const std::vector<Face> expected = detectFaces(screen, single);
        ASSERT_GE(expected.size(), 18u);  // most of the 24 faces, so that there is much to compare
        for (int threads : {2, 3, 0}) {
            DetectorSettings s = single;
            s.threads = threads;
            const std::vector<Face> got = detectFaces(screen, s);
            ASSERT_EQ(boxes(got), boxes(expected)) << threads << " threads, bf16 " << bf16;
            for (std::size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].score, expected[i].score) << threads << " threads, bf16 " << bf16 << ", face " << i;
                EXPECT_EQ(got[i].roll, expected[i].roll) << threads << " threads, bf16 " << bf16 << ", face " << i;
            }
        }
    }
}

// A kept Detector reuses its levels, workspaces and decoded snapshot: what an earlier, larger or
// smaller picture left in them must not show in a later call.
TEST(Detector, KeptBuffersGiveWhatAFreshDetectorGives) {
    std::vector<std::pair<const Pixmap*, const tools::AnnotatedImage*>> photos;
    for (const auto& p : test::facePhotos()) photos.push_back({&p.pixels, &p.truth});
    const Pixmap big = tools::facesScreen(2560, 1440, 30, photos);
    const Pixmap& small = test::facePhoto("skimage_astronaut.png").pixels;
    const std::vector<uint8_t> smallBmp = encodeBmp(fromPixmap(small));
    const std::vector<Face> bigAlone = detectFaces(big), smallAlone = detectFaces(small);
    ASSERT_GE(bigAlone.size(), 20u);
    ASSERT_EQ(smallAlone.size(), 1u);
    Detector kept;
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(boxes(kept.detect(big)), boxes(bigAlone)) << round;
        EXPECT_EQ(boxes(kept.detectInBmp(smallBmp)), boxes(smallAlone)) << round;
        EXPECT_EQ(boxes(kept.detect(small)), boxes(smallAlone)) << round;
    }
}

// Boxes nested in a better one much bigger or much smaller than themselves go; boxes of about
// the same size, or barely overlapping, stay whatever their scores.
TEST(DropNested, KeepsTheBetterOfNestedBoxesOnly) {
    auto face = [](float score, RectF box) {
        CnnFace f{};
        f.score = score;
        f.box = box;
        return f;
    };
    const RectF head{100, 100, 150, 150};
    struct Case {
        const char* what;
        CnnFace other;
        bool otherKept, headKept;
    } cases[] = {
        {"a weaker box over head and body", face(0.6f, {60, 80, 200, 300}), false, true},
        {"a better box over head and body", face(0.95f, {60, 80, 200, 300}), true, false},
        {"a weaker small box inside the face", face(0.6f, {110, 110, 135, 135}), false, true},
        {"a better small box inside the face", face(0.95f, {110, 110, 135, 135}), true, false},
        {"a weaker box of the same size beside it", face(0.6f, {140, 100, 190, 150}), true, true},
        {"a weaker big box barely touching it", face(0.6f, {140, 140, 300, 300}), true, true},
        {"a weaker box only a little bigger", face(0.6f, {95, 95, 160, 160}), true, true},
    };
    for (const Case& c : cases) {
        const std::vector<CnnFace> kept = dropNested({face(0.9f, head), c.other}, NestingRule{});
        const bool headKept = std::any_of(kept.begin(), kept.end(), [&](const CnnFace& f) { return f.box == head; });
        const bool otherKept =
            std::any_of(kept.begin(), kept.end(), [&](const CnnFace& f) { return f.box == c.other.box; });
        EXPECT_EQ(otherKept, c.otherKept) << c.what;
        EXPECT_EQ(headKept, c.headKept) << c.what;
    }
}

// Skipping plain and text-like areas must not cost a face: the same faces (to a pixel or two,
// the network sees a part's edge as the picture's edge) with and without it.
TEST(DetectFaces, SkippingPlainAreasKeepsEveryFace) {
    std::vector<std::pair<const Pixmap*, const tools::AnnotatedImage*>> photos;
    for (const char* file : {"dlib_2008_001322.png", "tracking_faces.png", "skimage_astronaut.png"})
        photos.push_back({&test::facePhoto(file).pixels, &test::facePhoto(file).truth});
    const Pixmap screen = tools::facesScreen(1920, 1080, 4, photos);
    DetectorSettings whole = shippedSettings();
    whole.skipPlain = false;
    const auto all = boxes(detectFaces(screen, whole));
    ASSERT_GE(all.size(), 4u);
    const auto skipped = boxes(detectFaces(screen));
    EXPECT_EQ(skipped.size(), all.size());
    EXPECT_EQ(tools::matchedShare(all, skipped, 0.8), 1.0);
}

// The pyramid's first level at the picture's own scale is the picture itself, read in place,
// and each next level the rounded mean of 2x2 pixels of the one before (R, G, B), wherever it
// is asked for (here the whole picture, at odd sizes).
TEST(Pyramid, FirstLevelIsThePictureAndEachNextOneItsHalves) {
    const Pixmap picture = test::noisePixmap(301, 277, 7);
    Workers& team = sharedWorkers();
    std::vector<Level> shapes = levelShapes(picture.width, picture.height, 1.0f);
    ASSERT_EQ(shapes.size(), 3u);  // 301x277, 150x138, 75x69
    std::vector<std::vector<IntRect>> needed;
    for (const Level& l : shapes) needed.push_back({{0, 0, l.width, l.height}});
    Pyramid pyramid;
    const std::vector<Level>& levels = pyramid.build(picture, shapes, needed, team, team.size());
    const Level& first = levels[0];
    ASSERT_EQ(first.width, picture.width);
    ASSERT_EQ(first.height, picture.height);
    EXPECT_EQ(first.pixels, picture.bgra.data());
    // Channel c (R, G, B) of a level's pixel.
    auto channel = [](const Level& l, int x, int y, int c) {
        return int{l.at(x, y)[c == 0 ? l.red() : c == 2 ? l.blue() : 1]};
    };
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(channel(first, x, y, c), picture.at(x, y)[2 - c]) << x << "," << y << " " << c;
    for (std::size_t k = 1; k < levels.size(); ++k) {
        const Level &from = levels[k - 1], &level = levels[k];
        ASSERT_EQ(level.pixelBytes, 3);
        for (int y = 0; y < level.height; ++y)
            for (int x = 0; x < level.width; ++x)
                for (int c = 0; c < 3; ++c) {
                    auto at = [&](int xx, int yy) { return channel(from, xx, yy, c); };
                    const int mean = (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) +
                                      at(2 * x + 1, 2 * y + 1) + 2) >>
                                     2;
                    ASSERT_EQ(level.at(x, y)[c], mean) << k << ": " << x << "," << y << " " << c;
                }
    }
}

// Parts that overlap (a level's own and what the next level reads of it) are computed whole:
// each asked-for pixel of a level is the rounded mean of the 2x2 pixels below it, as a pyramid
// computed everywhere has it.
TEST(Pyramid, OverlappingPartsAreComputedWhole) {
    const Pixmap picture = test::noisePixmap(301, 277, 11);
    Workers& team = sharedWorkers();
    const std::vector<Level> shapes = levelShapes(picture.width, picture.height, 1.0f);
    std::vector<std::vector<IntRect>> whole;
    for (const Level& l : shapes) whole.push_back({{0, 0, l.width, l.height}});
    Pyramid reference;
    const std::vector<Level> everywhere = reference.build(picture, shapes, whole, team, team.size());
    const std::vector<std::vector<IntRect>> needed = {
        {}, {{10, 10, 80, 60}, {50, 40, 140, 120}, {60, 45, 70, 50}}, {{0, 0, 30, 30}, {20, 25, 70, 60}}};
    Pyramid pyramid;
    const std::vector<Level>& levels = pyramid.build(picture, shapes, needed, team, team.size());
    for (std::size_t k = 1; k < levels.size(); ++k)
        for (const IntRect& r : needed[k])
            for (int y = r.top; y < std::min(r.bottom, levels[k].height); ++y)
                for (int x = r.left; x < std::min(r.right, levels[k].width); ++x)
                    ASSERT_EQ(std::memcmp(levels[k].at(x, y), everywhere[k].at(x, y), 3), 0)
                        << k << ": " << x << "," << y;
}

// Busy cells against the rule read straight: a 32-pixel cell is busy unless its grey range is
// under 32 or the two most common of 16 grey levels cover 3/4 of it, and busy cells grow by one
// cell all round. Cells of noise, of grey ranges either side of 32 (grey pixels, and colours of
// three greys 31 and 32 apart), of two and of three levels, each among plain cells (so that
// its own outcome shows), at a size whose last column and row of cells are cut short.
TEST(BusyCells, FollowTheRuleCellByCell) {
    constexpr int kW = 8 * kCell + 13, kH = 6 * kCell + 13;
    auto greyOf = [](const uint8_t* p) { return (p[0] * 1868 + p[1] * 9617 + p[2] * 4899 + 8192) >> 14; };
    uint32_t seed = 5;
    auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 24; };
    auto colourOfGrey = [&](int grey, bool roundedUp) {  // a random colour of that grey
        for (;;) {
            std::array<uint8_t, 4> c{uint8_t(next()), uint8_t(next()), uint8_t(next()), 255};
            if (greyOf(c.data()) == grey && ((c[0] * 1868 + c[1] * 9617 + c[2] * 4899) % 16384 >= 8192) == roundedUp)
                return c;
        }
    };
    // Three colours 15 and 16 apart in grey (range 31: plain), and three 16 apart (32: busy);
    // the lightest's grey rounded up, the darkest's down.
    const std::array<std::array<uint8_t, 4>, 3> within{colourOfGrey(90, false), colourOfGrey(105, false),
                                                       colourOfGrey(121, true)},
        beyond{colourOfGrey(90, false), colourOfGrey(106, false), colourOfGrey(122, true)};
    const Pixmap picture = test::paintedPixmap(kW, kH, [&](int x, int y, uint8_t* px) {
        const int c = x / kCell, r = y / kCell;
        int v = 128;
        switch (c % 2 || r % 2 ? -1 : (c / 2 + r / 2 * 5) % 8) {
        case 0: px[0] = uint8_t(next()), px[1] = uint8_t(next()), px[2] = uint8_t(next()), px[3] = 0; return;
        case 1: std::memcpy(px, within[static_cast<std::size_t>((x + 2 * y) % 3)].data(), 4); return;
        case 2: std::memcpy(px, beyond[static_cast<std::size_t>((x + 2 * y) % 3)].data(), 4); return;
        case 3: v = 100 + int(next() % 32); break;                                         // range 31 at most: plain
        case 4: v = (x + y) % 2 ? 100 : 132; break;                                        // range 32, two levels: text
        case 5: v = (x % 3 == 0) ? 20 : (x % 3 == 1 ? 120 : 230); break;                   // three levels: busy
        case 6: v = (x * 7 + y) % 16 < 6 ? 40 : (x * 7 + y) % 16 < 12 ? 200 : 120; break;  // 3/4 in two: text
        case 7: v = 100 + int(next() % 33); break;                                         // range up to 32
        default: break;                                                                    // plain between
        }
        px[0] = px[1] = px[2] = uint8_t(v);  // grey pixels: grey v
        px[3] = 255;
    });
    const int columns = (kW + kCell - 1) / kCell, rows = (kH + kCell - 1) / kCell;
    std::vector<uint8_t> raw(static_cast<std::size_t>(columns) * rows, 0);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            int lo = 255, hi = 0, count = 0;
            std::array<int, 16> h{};
            for (int y = r * kCell; y < std::min(kH, (r + 1) * kCell); ++y)
                for (int x = c * kCell; x < std::min(kW, (c + 1) * kCell); ++x) {
                    const int grey = greyOf(picture.at(x, y));
                    lo = std::min(lo, grey), hi = std::max(hi, grey), ++count;
                    ++h[static_cast<std::size_t>(grey / 16)];
                }
            std::sort(h.rbegin(), h.rend());
            raw[static_cast<std::size_t>(r * columns + c)] = hi - lo >= 32 && 4 * (h[0] + h[1]) < 3 * count;
        }
    std::vector<uint8_t> expected(raw.size(), 0);
    int grownOnly = 0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const std::size_t i = static_cast<std::size_t>(r * columns + c);
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc)
                    if (r + dr >= 0 && r + dr < rows && c + dc >= 0 && c + dc < columns &&
                        raw[static_cast<std::size_t>((r + dr) * columns + c + dc)])
                        expected[i] = 1;
            grownOnly += expected[i] && !raw[i];
        }
    ASSERT_GT(std::count(raw.begin(), raw.end(), 0), 20);  // the picture holds both kinds of cell
    ASSERT_GE(std::count(raw.begin(), raw.end(), 1), 5);
    ASSERT_GT(grownOnly, 0);
    Workers& team = sharedWorkers();
    const CellMap map = busyCells(picture, team, team.size());
    ASSERT_EQ(map.columns, columns);
    ASSERT_EQ(map.rows, rows);
    EXPECT_EQ(map.busy, expected);
}

// The row loops' builds for this processor give the plain build's numbers, at every length (the
// vector builds' tails) and both pixel sizes.
TEST(PixelRows, EveryBuildGivesThePlainOnesNumbers) {
    std::vector<uint8_t> a(8 * 70), b(a.size());
    uint32_t seed = 5;
    for (std::vector<uint8_t>* v : {&a, &b})
        for (uint8_t& x : *v) {
            seed = seed * 1664525u + 1013904223u;
            x = static_cast<uint8_t>(seed >> 24);
        }
    a[0] = 0, a[1] = 255, a[2] = 128;  // the ends of the range
    for (int n = 0; n <= 70; n += 7)
        for (const int bytes : {3, 4}) {
            std::vector<uint8_t> input(3 * 70, 0), inputPlain(input.size(), 0);
            inputPixels(a.data(), bytes, n, input.data());
            plain::inputPixels(a.data(), bytes, n, inputPlain.data());
            EXPECT_EQ(input, inputPlain) << n << " px of " << bytes;
            std::vector<uint8_t> half(3 * 70, 0), halfPlain(half.size(), 0);
            halvePixels(a.data(), b.data(), bytes, n, half.data());
            plain::halvePixels(a.data(), b.data(), bytes, n, halfPlain.data());
            EXPECT_EQ(half, halfPlain) << n << " px of " << bytes;
        }
    // B, G, R, X 0, 255, 128: red first
    uint8_t first[3];
    inputPixels(a.data(), 4, 1, first);
    EXPECT_EQ(first[0], 128);
    EXPECT_EQ(first[1], 255);
    EXPECT_EQ(first[2], 0);
}

// The roll angle follows the eyes: the astronaut turned 30 degrees clockwise on screen gives
// about +30, turned the other way about -30, and upright about 0.
TEST(DetectFaces, RollAngleFollowsTheHeadsTilt) {
    const Pixmap& photo = test::facePhoto("skimage_astronaut.png").pixels;
    for (const double degrees : {0.0, 30.0, -30.0}) {
        // Turn about the picture's centre; pixels from outside read as mid grey.
        Pixmap turned = Pixmap::create(photo.width, photo.height);
        const double a = degrees * 3.14159265358979323846 / 180, c = std::cos(a), s = std::sin(a);
        const double cx = photo.width / 2.0, cy = photo.height / 2.0;
        for (int y = 0; y < photo.height; ++y)
            for (int x = 0; x < photo.width; ++x) {
                // inverse rotation: screen angles grow clockwise because y grows downwards
                const double dx = x - cx, dy = y - cy;
                const int sx = static_cast<int>(std::lround(cx + c * dx + s * dy));
                const int sy = static_cast<int>(std::lround(cy - s * dx + c * dy));
                uint8_t* d = turned.at(x, y);
                if (sx >= 0 && sx < photo.width && sy >= 0 && sy < photo.height) std::memcpy(d, photo.at(sx, sy), 4);
                else d[0] = d[1] = d[2] = 128;
            }
        const std::vector<Face> faces = detectFaces(turned);
        ASSERT_EQ(faces.size(), 1u) << degrees;
        EXPECT_NEAR(faces[0].roll, degrees, 6.0);
    }
}

// Where the roll comes from changes no face or score: with RollFrom::Eyes every roll is the eye
// points' line; with Checked the sure faces keep it and the doubtful ones (the check ran) take
// the presence network's; with Every each face takes the network's.
TEST(DetectFaces, RollFromTheEyesOrFromTheChecksLandmarks) {
    std::vector<std::pair<const Pixmap*, const tools::AnnotatedImage*>> photos;
    for (const auto& p : test::facePhotos()) photos.push_back({&p.pixels, &p.truth});
    const Pixmap screen = tools::facesScreen(1920, 1080, 24, photos);
    std::vector<Face> found[3];
    for (const RollFrom from : {RollFrom::Eyes, RollFrom::Checked, RollFrom::Every}) {
        DetectorSettings s = shippedSettings();
        s.rollFrom = from;
        found[static_cast<int>(from)] = detectFaces(screen, s);
    }
    const std::vector<Face>&eyes = found[0], &checked = found[1], &every = found[2];
    ASSERT_EQ(boxes(checked), boxes(eyes));
    ASSERT_EQ(boxes(every), boxes(eyes));
    const float sure = shippedSettings().sureScore;
    int doubtful = 0;
    FaceMeshCnn::Workspace ws;
    for (std::size_t i = 0; i < eyes.size(); ++i) {
        EXPECT_EQ(checked[i].score, eyes[i].score);
        EXPECT_EQ(eyes[i].roll, rollFromEyes(eyes[i].keypoints)) << i;
        const IntRect& b = eyes[i].box;
        const float mesh =
            presenceNetwork(CnnPrecision::Fastest)
                .look(screen, {float(b.left), float(b.top), float(b.right), float(b.bottom)}, eyes[i].roll, ws)
                .roll;
        EXPECT_NEAR(every[i].roll, mesh, 1.0f) << i;
        if (eyes[i].score >= sure) {
            EXPECT_EQ(checked[i].roll, eyes[i].roll) << i;
        } else {
            ++doubtful;
            EXPECT_EQ(checked[i].roll, every[i].roll) << i;
        }
    }
    EXPECT_GE(doubtful, 1);
    EXPECT_LT(doubtful, static_cast<int>(eyes.size()));
}

// The same pixels give the same faces, scores and angles however they lie in memory: a 32-bit
// snapshot read in place with rows bottom-up or top-down and junk in its fourth bytes, a 24-bit
// one decoded, and a caller's rows a wider stride apart (read through a view, as FindFaces does).
TEST(DetectFacesInBmp, SnapshotBytesGiveTheSameFacesAsThePixels) {
    const Pixmap& photo = test::facePhoto("tracking_faces.png").pixels;
    const std::vector<Face> want = detectFaces(photo);
    ASSERT_EQ(want.size(), 3u);
    auto same = [&](const std::vector<Face>& got, const std::string& layout) {
        ASSERT_EQ(boxes(got), boxes(want)) << layout;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].score, want[i].score) << layout;
            EXPECT_EQ(got[i].roll, want[i].roll) << layout;
        }
    };
    const int32_t w = photo.width, h = photo.height;
    Dib junkX = fromPixmap(photo);  // bottom-up
    for (std::size_t i = 3; i < junkX.bits.size(); i += 4) junkX.bits[i] = static_cast<uint8_t>(i * 7 + 1);
    std::vector<uint8_t> topDown = encodeBmp(junkX);
    const std::size_t at = topDown.size() - junkX.bits.size(), stride = static_cast<std::size_t>(w) * 4;
    const int32_t negative = -h;
    std::memcpy(topDown.data() + 22, &negative, 4);
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(topDown.data() + at + static_cast<std::size_t>(y) * stride,
                    junkX.bits.data() + static_cast<std::size_t>(h - 1 - y) * stride, stride);
    Dib rgb;
    rgb.width = w;
    rgb.height = h;
    rgb.bitsPerPixel = 24;
    rgb.bits.resize(Dib::stride(w, 24) * static_cast<std::size_t>(h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            std::memcpy(rgb.bits.data() + static_cast<std::size_t>(h - 1 - y) * Dib::stride(w, 24) + 3 * x,
                        photo.at(x, y), 3);
    const std::pair<std::vector<uint8_t>, const char*> files[] = {
        {encodeBmp(junkX), "32 bits bottom-up"}, {topDown, "32 bits top-down"}, {encodeBmp(rgb), "24 bits"}};
    Detector kept;
    for (const auto& [bytes, layout] : files) {
        same(detectFacesInBmp(bytes), layout);
        same(kept.detectInBmp(bytes), std::string(layout) + ", kept detector");
    }
    // The photo at (5, 3) of a canvas 40 pixels wider, through a view of its rows only.
    Pixmap canvas = Pixmap::create(w + 40, h + 9);
    for (int32_t y = 0; y < h; ++y) std::memcpy(canvas.at(5, y + 3), photo.row(y), stride);
    same(kept.detect(PixelView(w, h, canvas.at(5, 3), static_cast<std::ptrdiff_t>(canvas.width) * 4)), "a stride apart");
}

TEST(DetectFacesInBmp, BadSnapshotsThrowTheReadersMessage) {
    const std::vector<uint8_t> good = encodeBmp(fromPixmap(Pixmap::create(64, 48)));
    std::vector<uint8_t> huge = good;  // 100000 x 100000 pixels
    const int32_t big = 100000;
    std::memcpy(huge.data() + 18, &big, 4);
    std::memcpy(huge.data() + 22, &big, 4);
    std::vector<uint8_t> notBmp = good;
    notBmp[0] = 'X';
    const struct {
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {
        {{}, "Bitmap image is invalid: the file does not start with a bitmap header"},
        {{good.begin(), good.begin() + 20}, "Bitmap image is invalid: the file ends inside its headers"},
        {{good.begin(), good.end() - 100}, "Bitmap image is invalid: the file ends inside its pixel rows"},
        {huge,
         "Bitmap image is too large: 100000 x 100000 pixels, above the limit of 134217728 pixels and 16384 "
         "pixels a side"},
        {notBmp, "Bitmap image is invalid: the file does not start with a bitmap header"},
    };
    for (const auto& c : cases) EXPECT_ERROR(detectFacesInBmp(c.bytes), c.message) << c.bytes.size() << " bytes";
}

// Screenshots of documents and text, and photos of signs and text: no false face (a face-like
// sign marked "ignore" counts neither way). The street photo with a car wheel the network takes
// for a face (0.78) is left out: see the detector's figures in the README.
TEST(DetectFacesQuality, TextScreensAndSignsGiveNoFalseFace) {
    for (const char* file :
         {"human_typedoc.png", "skimage_text.png", "opencv_scenetext02.png", "opencv_scenetext03.png"}) {
        const test::Photo& p = test::facePhoto(file);
        EXPECT_EQ(tools::score(boxes(detectFaces(p.pixels)), p.truth).falses, 0) << file;
    }
}

// A face alone on a mostly plain screen: global histogram equalisation would squeeze its
// shades into a few grey levels and lose it.
TEST(DetectFacesQuality, FaceOnAPlainScreenIsFound) {
    const test::Photo& photo = test::facePhoto("dlib_2008_001322.png");
    const Pixmap screen = tools::facesScreen(1920, 1080, 1, {{&photo.pixels, &photo.truth}});
    const auto faces = detectFaces(screen);
    ASSERT_EQ(faces.size(), 1u);
    // The face fills the middle of a 360-pixel cell at the top left.
    EXPECT_NEAR((faces[0].box.left + faces[0].box.right) / 2, 180, 30);
    EXPECT_NEAR((faces[0].box.top + faces[0].box.bottom) / 2, 180, 30);
}

// The goal on the annotated photos: recall >= 0.97 with at most 2 false faces in all.
TEST(DetectFacesQuality, ShippedDetectorOnTheDevSet) {
    tools::Score total;
    for (const auto& p : test::facePhotos()) {
        const tools::Score s = tools::score(boxes(detectFaces(p.pixels)), p.truth);
        total.faces += s.faces;
        total.found += s.found;
        total.falses += s.falses;
    }
    EXPECT_GE(static_cast<double>(total.found) / total.faces, 0.97) << total.found << " of " << total.faces;
    EXPECT_LE(total.falses, 2);
}

// Flat fill is measured in the box's inner half only, each pixel against the ones a sixteenth of
// the box to its right and below, colour for colour: a drawn face (flat skin, flat eyes and mouth)
// is mostly flat, the same drawing with a camera's noise of a level or two is not, nor is that
// noisy drawing enlarged four times without smoothing (blocks of equal pixels, which a step of one
// pixel would take for flat fill); boxes reaching past the picture read nothing beyond it.
TEST(FlatShare, DrawnFillIsFlatNoisyShadedOrEnlargedIsNot) {
    uint32_t seed = 7;
    auto next = [&]() { return seed = seed * 1664525u + 1013904223u; };
    // A skin disc of radius 40 at (50, 50) with two dark eyes and a mouth, on white.
    auto drawn = [](int x, int y, uint8_t* px) {
        const int dx = x - 50, dy = y - 50;
        uint8_t b = 255, g = 255, r = 255;
        if (dx * dx + dy * dy < 1600) b = 150, g = 180, r = 230;
        if ((x - 35) * (x - 35) + (y - 42) * (y - 42) < 25 || (x - 65) * (x - 65) + (y - 42) * (y - 42) < 25) b = g = r = 30;
        if (y >= 66 && y < 69 && dx > -12 && dx < 12) b = 60, g = 60, r = 200;
        px[0] = b, px[1] = g, px[2] = r, px[3] = 255;
    };
    const Pixmap flat = test::paintedPixmap(100, 100, drawn);
    const Pixmap noisy = test::paintedPixmap(100, 100, [&](int x, int y, uint8_t* px) {
        drawn(x, y, px);
        for (int c = 0; c < 3; ++c) px[c] = static_cast<uint8_t>(px[c] + static_cast<int>(next() >> 24) % 5 - 2);
    });
    const Pixmap enlarged = test::paintedPixmap(400, 400, [&](int x, int y, uint8_t* px) {
        std::memcpy(px, noisy.at(x / 4, y / 4), 4);
    });
    // Smooth shading, one level every 3 pixels across and every pixel down.
    const Pixmap shaded = test::paintedPixmap(100, 100, [](int x, int y, uint8_t* px) {
        px[0] = px[1] = px[2] = static_cast<uint8_t>(x / 3 + y), px[3] = 255;
    });
    // Random colours around flat grey from 25 to 81: with a box of 100 (a step of 6) only the
    // inner half and its partners are flat.
    const Pixmap flatInside = test::paintedPixmap(100, 100, [&](int x, int y, uint8_t* px) {
        const bool inner = x >= 25 && x <= 81 && y >= 25 && y <= 81;
        const uint32_t v = next();
        for (int c = 0; c < 3; ++c) px[c] = static_cast<uint8_t>(inner ? 128 : v >> (8 * c + 8));
        px[3] = static_cast<uint8_t>(x * 7 + y);  // the unused fourth byte plays no part
    });
    const RectF face{10, 10, 90, 90};
    struct Case {
        const char* what;
        const Pixmap& picture;
        RectF box;
        float low, high;
    } cases[] = {
        {"drawn face", flat, face, 0.5f, 1.0f},
        {"drawn face with noise", noisy, face, 0.0f, 0.01f},
        {"that, enlarged 4 times", enlarged, {40, 40, 360, 360}, 0.0f, 0.01f},
        {"smooth shading", shaded, face, 0.0f, 0.0f},
        {"flat inner half in noise", flatInside, {0, 0, 100, 100}, 1.0f, 1.0f},
        {"noise around a flat inner half, box on the noise", flatInside, {-50, -50, 50, 50}, 0.0f, 0.01f},
        {"box past the picture's corner", flat, {60, 60, 160, 160}, 1.0f, 1.0f},
        {"box beyond the picture", flat, {200, 200, 300, 300}, 0.0f, 0.0f},
        {"box not finite", flat, {NAN, 0, 50, 50}, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        const float share = flatShare(c.picture, c.box);
        EXPECT_GE(share, c.low) << c.what;
        EXPECT_LE(share, c.high) << c.what;
    }
}

// Texture is measured at the face's scale: a shaded photo-like face has gentle steps and colours
// that nearly all differ, a drawn one sharp steps between few colours, and a picture enlarged
// twice (blocks of equal pixels) with its box gives exactly the same samples. Contrast comes from
// the inner half, colours from the upper half (above a mask). Boxes past the picture read
// nothing beyond it; the fourth byte plays no part.
TEST(Texture, GentleAndVariedForPhotosSharpAndFewForDrawingsAtAnyScale) {
    uint32_t seed = 11;
    auto next = [&]() { return seed = seed * 1664525u + 1013904223u; };
    // Shading across a 128-pixel face, each channel its own way, with a camera's noise of up to 16
    // levels.
    const Pixmap photo = test::paintedPixmap(128, 128, [&](int x, int y, uint8_t* px) {
        for (int c = 0; c < 3; ++c)
            px[c] = static_cast<uint8_t>(60 + x * (c + 1) / 3 + y / (c + 2) + 20 * c + static_cast<int>(next() >> 24) % 17);
        px[3] = static_cast<uint8_t>(next() >> 24);
    });
    // Flat yellow with black strokes 6 pixels wide every 12 across and down, as an emoji's
    // features and outlines.
    const Pixmap drawn = test::paintedPixmap(128, 128, [](int x, int y, uint8_t* px) {
        const bool stroke = x % 12 < 6 || y % 12 < 6;
        px[0] = stroke ? 20 : 40, px[1] = stroke ? 20 : 200, px[2] = stroke ? 20 : 250, px[3] = 255;
    });
    const Pixmap photoTwice = test::paintedPixmap(256, 256, [&](int x, int y, uint8_t* px) {
        std::memcpy(px, photo.at(x / 2, y / 2), 4);
    });
    const RectF face{0, 0, 128, 128};
    const Texture p = texture(photo, face), d = texture(drawn, face);
    EXPECT_EQ(p.samples, 16 * 16);       // the inner half, 64 pixels across and down, every 4th
    EXPECT_EQ(p.upperSamples, 15 * 16);  // rows 4-60 of the upper half: row 0 has no row above
    EXPECT_LT(p.contrast, 30);
    EXPECT_GT(p.colours, 0.3f);
    EXPECT_GT(d.contrast, 60);
    EXPECT_LT(d.colours, 0.02f);
    const Texture twice = texture(photoTwice, {0, 0, 256, 256});
    EXPECT_EQ(twice.samples, p.samples);
    EXPECT_EQ(twice.upperSamples, p.upperSamples);
    EXPECT_EQ(twice.contrast, p.contrast);
    EXPECT_EQ(twice.colours, p.colours);
    // A flat mask over the lower half leaves the colours as they were, not the contrast.
    Pixmap masked = photo;
    for (int y = 64; y < 128; ++y)
        for (int x = 0; x < 128; ++x) std::memcpy(masked.at(x, y), "\xe0\xd0\xa0\xff", 4);
    const Texture m = texture(masked, face);
    EXPECT_EQ(m.colours, p.colours);
    EXPECT_NE(m.contrast, p.contrast);
    Pixmap opaque = photo;
    for (std::size_t i = 3; i < opaque.bgra.size(); i += 4) opaque.bgra[i] = 255;
    const Texture o = texture(opaque, face);
    EXPECT_EQ(o.contrast, p.contrast);
    EXPECT_EQ(o.colours, p.colours);

    struct Case {
        const char* what;
        RectF box;
        int samples, upperSamples;
    } cases[] = {
        {"box past the picture's corner: the parts with both neighbours inside", {64, 64, 192, 192}, 7 * 7, 15 * 7},
        {"box beyond the picture", {200, 200, 300, 300}, 0, 0},
        {"box not finite", {NAN, 0, 50, 50}, 0, 0},
        {"empty box", {40, 40, 40, 40}, 0, 0},
    };
    for (const Case& c : cases) {
        const Texture t = texture(photo, c.box);
        EXPECT_EQ(t.samples, c.samples) << c.what;
        EXPECT_EQ(t.upperSamples, c.upperSamples) << c.what;
        EXPECT_TRUE(std::isfinite(t.contrast) && std::isfinite(t.colours)) << c.what;
    }
}

// Emoji and animal stickers that the face network and the presence check both take for faces are
// dropped by their texture: found with the presence-only rule, gone with the shipped one.
TEST(DetectFacesQuality, EmojiAndAnimalStickersAreNoFaces) {
    DetectorSettings presenceOnly = shippedSettings();
    presenceOnly.scoreWeight = 3, presenceOnly.presenceWeight = 1, presenceOnly.presenceBias = 3;
    presenceOnly.contrastWeight = presenceOnly.coloursWeight = 0;
    for (const char* file : {"faces2/nf_animal_album.png", "faces2/nf_emoji_picker.png"}) {
        const Pixmap page = tools::loadPicture(test::testData(file));
        EXPECT_GE(detectFaces(page, presenceOnly).size(), 1u) << file;
        EXPECT_EQ(detectFaces(page).size(), 0u) << file;
    }
}

// The big drawn head of the cartoon page scores over sureScore, so only the flat-fill check
// can drop it: found with the check off, gone with the shipped settings.
TEST(DetectFacesQuality, DrawnHeadIsDroppedAsFlatFill) {
    const Pixmap page = tools::loadPicture(test::testData("faces3/nf_cartoon_characters.png"));
    const IntRect head{60, 180, 340, 520};  // the cartoon girl's head at the top left
    auto onHead = [&](const DetectorSettings& settings) {
        int n = 0;
        for (const Face& f : detectFaces(page, settings))
            n += area(intersection(f.box, head)) > 0.5 * area(f.box);
        return n;
    };
    DetectorSettings off = shippedSettings();
    off.flatLimit = 2;
    EXPECT_GE(onHead(off), 1);
    EXPECT_EQ(onHead(shippedSettings()), 0);
}
