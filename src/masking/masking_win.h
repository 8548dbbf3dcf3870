#pragma once
// The mask catalogue's state, the screen snapshot and DrawMasks, over the Windows API.
#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "image/bmp.h"
#include "image/draw.h"

namespace tavvy::win {

// The catalogue: mask names read once from the Masks folder beside the program.
extern std::unique_ptr<std::vector<std::string>> MaskList;
extern bool RandomMask;        // true: a random mask for every face
extern std::string MaskName;   // the chosen mask while RandomMask is false

// The folder the catalogue is read from and the pictures are loaded from: "Masks" beside the program.
std::filesystem::path maskFolder();

// Appends the names of the masks in the Masks folder, in the order the system lists them.
void LoadMaskList(std::vector<std::string>& list);

// Creates MaskList and fills it.
void BuildMaskCatalogue();

// Snapshot of the primary screen at the display's depth, saved as "Bitmap.bmp"
// (ONDRIX_SNAPSHOT_FILE) in the working directory for the face detector; returns the picture
// it wrote, so the command need not read the file back.
Dib CaptureScreen();

// Looks for the detector library's optional GetFaceRolls (once, at start-up). Without it,
// DrawMasks draws every mask upright.
void FindFaceRolls();

// Asks the face detector for the faces in "Bitmap.bmp", shows their number in the caption of
// mainWindow, then draws one mask over every face on canvas, turned with the head's roll when
// the detector library reports it.
void DrawMasks(Surface& canvas, HWND mainWindow);

// A surface over a device context (the screen's, for drawing straight onto it).
class DcSurface final : public Surface {
public:
    DcSurface(HDC dc, int32_t width, int32_t height) : dc_(dc), width_(width), height_(height) {}
    int32_t width() const override { return width_; }
    int32_t height() const override { return height_; }
    Pixmap read(const IntRect& area) override;
    void write(const IntRect& area, const Pixmap& pixels) override;

private:
    HDC dc_;
    int32_t width_, height_;
};

}  // namespace tavvy::win
