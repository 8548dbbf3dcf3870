/*
 * Takes the screen snapshot, asks the detector library for the faces in it and draws a mask over
 * each one. CaptureScreen has to run before DrawMasks, because the detector works from the file it
 * saves. DrawMasks gathers the faces through a callback, asks for their rolls, sets the caption
 * and passes everything to drawMasksOn, which reaches the pixels through a Surface such as
 * DcSurface. The catalogue, the mask choice and the optional roll function are globals set up
 * beforehand. A failing Windows call on the drawing path ends as a thrown Error.
 */
#include "masking/masking_win.h"

#include <cstring>

#include "core/error.h"
#include "core/paths.h"
#include "detector/DetectFaces.h"
#include "image/bmp.h"
#include "masking/draw_masks.h"
#include "masking/files_win.h"
#include "masking/masks.h"
#include "win/handles.h"
#include "win/text.h"
#include "win/trace.h"

namespace tavvy::win {

// Null until BuildMaskCatalogue runs; DrawMasks treats null as an empty catalogue.
std::unique_ptr<std::vector<std::string>> MaskList;
bool RandomMask = true;
std::string MaskName;

namespace {

// Stays null unless FindFaceRolls finds the function, and faceRolls then returns no angles.
GetFaceRollsFn gGetFaceRolls = nullptr;

// The roll of each of the faces the last DetectFaces call gave; empty (all upright) when the
// library has no GetFaceRolls or its answer does not fit those faces.
std::vector<float> faceRolls(std::size_t faces) {
    // The function takes its capacity as int32_t, so a larger face count is turned away before the
    // cast.
    if (gGetFaceRolls == nullptr || faces == 0 || faces > static_cast<std::size_t>(INT32_MAX)) return {};
    std::vector<float> rolls(faces);
    // Starts at -1 so that a library that leaves the count unset fails the comparison below
    // instead of passing off zeros as angles.
    int32_t count = -1;
    if (gGetFaceRolls(rolls.data(), static_cast<int32_t>(faces), &count) != 0 || count != static_cast<int32_t>(faces))
        return {};
    return rolls;
}

// Keeps the low 32 bits of the performance counter, the part that changes fastest, so successive
// faces get different seeds. The fallback advances only every few milliseconds, and faces handled
// within one step would share a seed and so a mask.
uint32_t clockSeed() {
    LARGE_INTEGER counter{};
    if (::QueryPerformanceCounter(&counter)) return static_cast<uint32_t>(counter.QuadPart);
    return ::GetTickCount();
}

// Call it directly after the failing function, before another call can change the last error. GDI
// functions often fail without setting a code, hence the fixed text for 0.
[[noreturn]] void throwLastError() {
    const DWORD code = ::GetLastError();
    if (code == 0) throw Error("Out of system resources");
    throw Error(systemMessage(code));
}

BITMAPINFOHEADER topDownHeader(int32_t width, int32_t height, WORD bitsPerPixel) {
    BITMAPINFOHEADER h{};
    h.biSize = sizeof(h);
    h.biWidth = width;
    // A negative height tells GDI that the first row in memory is the top one.
    h.biHeight = -height;
    h.biPlanes = 1;
    h.biBitCount = bitsPerPixel;
    h.biCompression = BI_RGB;
    return h;
}

}  // namespace

std::filesystem::path maskFolder() {
    return std::filesystem::path(programPath()).parent_path() / L"Masks";
}

void LoadMaskList(std::vector<std::string>& list) {
    // The pattern matches names without a dot too, and also "." and ".."; maskNamesFromEntries
    // drops those two as folders.
    const std::wstring pattern = (maskFolder() / L"*.*").native();
    WIN32_FIND_DATAW data{};
    HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return;  // no folder, or nothing in it
    std::vector<DirEntry> entries;
    do {
        entries.push_back({narrow(data.cFileName), (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    for (auto& name : maskNamesFromEntries(entries)) list.push_back(std::move(name));
}

void BuildMaskCatalogue() {
    // The old list is destroyed here, so no reference to it may be kept across a rebuild. With no
    // Masks folder the new list stays empty but not null.
    MaskList = std::make_unique<std::vector<std::string>>();
    LoadMaskList(*MaskList);
}

Dib CaptureScreen() {
    const int32_t width = ::GetSystemMetrics(SM_CXSCREEN);
    const int32_t height = ::GetSystemMetrics(SM_CYSCREEN);
    // Checked at four bytes a pixel, the widest format chosen below, before any GDI object is
    // made.
    if (!checkedImageBytes(width, height, 4)) throw Error("Out of system resources");

    WindowDC desktop(::GetDesktopWindow());
    if (!desktop) throwLastError();
    int depth = ::GetDeviceCaps(desktop.get(), BITSPIXEL) * ::GetDeviceCaps(desktop.get(), PLANES);
    // The snapshot keeps the display's depth; odd depths are stored in the next format BMP has.
    const WORD bpp = depth <= 1 ? 1 : depth <= 4 ? 4 : depth <= 8 ? 8 : depth <= 16 ? 16 : depth <= 24 ? 24 : 32;

    MemoryDC memory(desktop.get());
    if (!memory) throwLastError();
    Bitmap screenCopy(::CreateCompatibleBitmap(desktop.get(), width, height));
    if (!screenCopy) throwLastError();
    {
        // The inner scope ends the selection before GetDIBits, which requires that the bitmap not
        // be selected into a device context.
        SelectedObject select(memory.get(), screenCopy.get());
        if (!::BitBlt(memory.get(), 0, 0, width, height, desktop.get(), 0, 0, SRCCOPY)) throwLastError();
    }

    Dib dib;
    dib.width = width;
    dib.height = height;
    dib.bitsPerPixel = bpp;
    // GetDIBits pads each row to a multiple of four bytes: 1366 pixels at 24 bits hold 4098 bytes
    // but take 4100.
    const std::size_t stride = Dib::stride(width, bpp);
    dib.bits.resize(stride * static_cast<std::size_t>(height));
    // For depths up to 8, GetDIBits writes the colour table behind the header. BITMAPINFO declares
    // room for one colour only, so this struct provides the full 256.
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colors[256];
    } info{};
    info.header = topDownHeader(width, height, bpp);
    info.header.biHeight = height;  // bottom-up, as the file stores it
    if (!::GetDIBits(memory.get(), screenCopy.get(), 0, static_cast<UINT>(height), dib.bits.data(),
                     reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS))
        throwLastError();
    if (bpp <= 8) {
        dib.palette.resize(std::size_t{1} << bpp);
        for (std::size_t i = 0; i < dib.palette.size(); ++i) {
            const RGBQUAD& c = info.colors[i];
            // Packs the colour as 0x00RRGGBB: red 255, green 128, blue 0 gives 0xFF8000.
            dib.palette[i] = uint32_t{c.rgbBlue} | uint32_t{c.rgbGreen} << 8 | uint32_t{c.rgbRed} << 16;
        }
    }
    tracePhase("snapshot");
    writeWholeFile(ONDRIX_SNAPSHOT_FILE, encodeBmp(dib));
    tracePhase("write Bitmap.bmp");
    return dib;
}

// Copies the area into a temporary 32-bit section and from there into the Pixmap, since the
// section's memory goes away with its bitmap. GDI may batch the blit, so GdiFlush must come before
// the bits are read.
Pixmap DcSurface::read(const IntRect& area) {
    Pixmap pixels = Pixmap::create(area.width(), area.height());
    MemoryDC memory(dc_);
    if (!memory) throwLastError();
    BITMAPINFO info{};
    info.bmiHeader = topDownHeader(area.width(), area.height(), 32);
    void* bits = nullptr;
    Bitmap section(::CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!section || !bits) throwLastError();
    {
        SelectedObject select(memory.get(), section.get());
        if (!::BitBlt(memory.get(), 0, 0, area.width(), area.height(), dc_, area.Left, area.Top, SRCCOPY))
            throwLastError();
        ::GdiFlush();
    }
    // Relies on the Pixmap having the section's layout: top row first, four bytes a pixel, no
    // padding between rows.
    std::memcpy(pixels.bgra.data(), bits, pixels.bgra.size());
    return pixels;
}

// Only the area's top left corner is used; the size comes from the pixels. They replace what is
// there without blending.
void DcSurface::write(const IntRect& area, const Pixmap& pixels) {
    BITMAPINFO info{};
    info.bmiHeader = topDownHeader(pixels.width, pixels.height, 32);
    if (!::SetDIBitsToDevice(dc_, area.Left, area.Top, static_cast<DWORD>(pixels.width), static_cast<DWORD>(pixels.height),
                             0, 0, 0, static_cast<UINT>(pixels.height), pixels.bgra.data(), &info, DIB_RGB_COLORS))
        throwLastError();
}

void FindFaceRolls() {
    // The module DetectFaces was bound from, whatever its file is called.
    HMODULE detector = nullptr;
    // The flags look the module up by an address inside it and leave its reference count alone, so
    // there is nothing to release.
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&DetectFaces)), &detector))
        return;
    gGetFaceRolls =
        reinterpret_cast<GetFaceRollsFn>(reinterpret_cast<void*>(::GetProcAddress(detector, ONDRIX_GET_FACE_ROLLS)));
}

void DrawMasks(Surface& canvas, HWND mainWindow) {
    struct Faces {
        std::vector<IntRect> rects;
        // Called by the detector for a face; Owner carries the Faces object through the C-style
        // interface. The order of arrival matters, because rolls are matched to faces by index.
        static void add(void* owner, const TFaceRect* face) {
            static_cast<Faces*>(owner)->rects.push_back({face->Left, face->Top, face->Right, face->Bottom});
        }
    } faces;
    TFaceList list{};
    list.Owner = &faces;
    list.Add = &Faces::add;
    const int failed = DetectFaces(&list);
    tracePhase("detect");
    if (failed) {
        // Ends the text even if the library filled the whole buffer.
        list.Error[sizeof(list.Error) - 1] = '\0';
        throw Error(list.Error[0] ? list.Error : "The face detector failed");
    }
    // Must follow DetectFaces directly, as the rolls describe the faces of the latest call.
    const std::vector<float> rolls = faceRolls(faces.rects.size());

    ::SetWindowTextW(mainWindow, widen(faceCountCaption(faces.rects.size())).c_str());

    MaskPictures pictures(maskFolder(), readWholeFile);
    Random rng;
    static const std::vector<std::string> kNoMasks;
    // With an empty list, random mode fails at the first face, while a named mask can still be
    // drawn.
    const std::vector<std::string>& list_ = MaskList ? *MaskList : kNoMasks;
    drawMasksOn(canvas, faces.rects, [&] { return chooseMask(list_, RandomMask, MaskName, rng, clockSeed()); },
                pictures, rolls);
    tracePhase("draw");
}

}  // namespace tavvy::win
