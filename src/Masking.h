#pragma once
// The masks behind the main window's commands: the catalogue read from the Masks folder, the
// mask choice the menu writes, and DrawMasks, which asks the face detector for the faces and
// draws a mask over each. The screen itself is win/screen.h (CaptureScreen, DcSurface).
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/whole_file.h"
#include "image/draw.h"

namespace tavvy {

// The catalogue: mask names read once from the Masks folder beside the program.
extern std::unique_ptr<std::vector<std::string>> MaskList;
extern bool RandomMask;       // true: a random mask for every face
extern std::string MaskName;  // the chosen mask while RandomMask is false

// The folder the catalogue is read from and the pictures are loaded from: "Masks" beside the program.
std::wstring maskFolder();

// The mask file of that name (UTF-8, "Cat.png") in maskFolder(), read by win::readWholeFile: the
// reader of the program's MaskPictures.
std::vector<uint8_t> readMaskFile(const std::string& fileName, const FileKind& kind);

// Appends the names of the masks in the Masks folder, in the order the system lists them.
void LoadMaskList(std::vector<std::string>& list);

// Creates MaskList and fills it.
void BuildMaskCatalogue();

// Looks for the detector library's optional GetFaceRolls (once, at start-up). Without it,
// DrawMasks draws every mask upright.
void FindFaceRolls();

// Asks the face detector for the faces in "Bitmap.bmp", shows their number in the caption of
// mainWindow (before drawing, so the count stays there when a mask fails to load), then draws
// one mask over every face on canvas, turned with the head's roll when the detector library
// reports it. Returns the number of faces.
std::size_t DrawMasks(Surface& canvas, HWND mainWindow);

}  // namespace tavvy
