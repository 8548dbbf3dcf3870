#include "win/screen.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/error.h"
#include "core/pixmap.h"
#include "detector/DetectFaces.h"
#include "win/files.h"
#include "win/handles.h"
#include "win/system_error.h"
#include "win/trace.h"

namespace tavvy::win {

BITMAPINFOHEADER topDownHeader(int32_t width, int32_t height, WORD bitsPerPixel) {
    BITMAPINFOHEADER h{};
    h.biSize = sizeof(h);
    h.biWidth = width;
    h.biHeight = -height;
    h.biPlanes = 1;
    h.biBitCount = bitsPerPixel;
    h.biCompression = BI_RGB;
    return h;
}

Dib CaptureScreen() {
    const int32_t width = ::GetSystemMetrics(SM_CXSCREEN);
    const int32_t height = ::GetSystemMetrics(SM_CYSCREEN);
    if (!checkedImageBytes(width, height, 4)) throw Error("Out of system resources");

    const WindowDC desktop = windowDC(::GetDesktopWindow());
    if (!desktop) throwLastError();
    int depth = ::GetDeviceCaps(desktop.get(), BITSPIXEL) * ::GetDeviceCaps(desktop.get(), PLANES);
    // The snapshot keeps the display's depth; odd depths are stored in the next format BMP has.
    const WORD bpp = depth <= 1 ? 1 : depth <= 4 ? 4 : depth <= 8 ? 8 : depth <= 16 ? 16 : depth <= 24 ? 24 : 32;

    const MemoryDC memory = memoryDC(desktop.get());
    if (!memory) throwLastError();
    const Bitmap screenCopy(::CreateCompatibleBitmap(desktop.get(), width, height));
    if (!screenCopy) throwLastError();
    {
        const SelectedObject select(memory.get(), screenCopy.get());
        if (!select.ok()) throwLastError();  // copying now would fill the DC's default 1x1 bitmap
        if (!::BitBlt(memory.get(), 0, 0, width, height, desktop.get(), 0, 0, SRCCOPY)) throwLastError();
    }

    Dib dib;
    dib.width = width;
    dib.height = height;
    dib.bitsPerPixel = bpp;
    const std::size_t stride = Dib::stride(width, bpp);
    dib.bits.resize(stride * static_cast<std::size_t>(height));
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
            dib.palette[i] = uint32_t{c.rgbBlue} | uint32_t{c.rgbGreen} << 8 | uint32_t{c.rgbRed} << 16;
        }
    }
    tracePhase("snapshot");
    writeWholeFile(ONDRIX_SNAPSHOT_FILE, encodeBmp(dib));
    tracePhase("write Bitmap.bmp");
    return dib;
}

Pixmap DcSurface::read(const IntRect& area) {
    Pixmap pixels = Pixmap::create(area.width(), area.height());
    const MemoryDC memory = memoryDC(dc_);
    if (!memory) throwLastError();
    BITMAPINFO info{};
    info.bmiHeader = topDownHeader(area.width(), area.height(), 32);
    void* bits = nullptr;
    const Bitmap section(::CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!section || !bits) throwLastError();
    {
        const SelectedObject select(memory.get(), section.get());
        if (!select.ok()) throwLastError();
        if (!::BitBlt(memory.get(), 0, 0, area.width(), area.height(), dc_, area.left, area.top, SRCCOPY))
            throwLastError();
        ::GdiFlush();
    }
    std::memcpy(pixels.bgra.data(), bits, pixels.bgra.size());
    return pixels;
}

void DcSurface::write(const IntRect& area, const Pixmap& pixels) {
    BITMAPINFO info{};
    info.bmiHeader = topDownHeader(pixels.width, pixels.height, 32);
    if (!::SetDIBitsToDevice(dc_, area.left, area.top, static_cast<DWORD>(pixels.width),
                             static_cast<DWORD>(pixels.height), 0, 0, 0, static_cast<UINT>(pixels.height),
                             pixels.bgra.data(), &info, DIB_RGB_COLORS))
        throwLastError();
}

namespace {

BOOL CALLBACK addIfVisible(HWND w, LPARAM list) {
    if (::IsWindowVisible(w)) reinterpret_cast<std::vector<HWND>*>(list)->push_back(w);
    return TRUE;
}

// The desktop and every visible top-level window, with their visible children.
std::vector<HWND> visibleWindows() {
    std::vector<HWND> windows{::GetDesktopWindow()};
    ::EnumWindows(addIfVisible, reinterpret_cast<LPARAM>(&windows));
    const std::size_t topLevel = windows.size();
    for (std::size_t i = 1; i < topLevel; ++i)
        ::EnumChildWindows(windows[i], addIfVisible, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

bool ownThread(HWND w) { return ::GetWindowThreadProcessId(w, nullptr) == ::GetCurrentThreadId(); }

}  // namespace

void repaintAllWindowsAndWait(DWORD least, DWORD most) {
    const ULONGLONG start = ::GetTickCount64();
    const auto elapsed = [&] { return static_cast<DWORD>(::GetTickCount64() - start); };
    ::InvalidateRect(nullptr, nullptr, FALSE);
    const std::vector<HWND> windows = visibleWindows();
    // This thread's own windows repaint now; no message loop runs while a command does.
    for (HWND w : windows)
        if (ownThread(w) && ::GetParent(w) == nullptr)
            ::RedrawWindow(w, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    // A message sent to a window is handled when its thread next asks for messages, before its
    // paints: each answer means the thread has come back to its loop once more. Windows with a
    // part still to repaint are asked again until none is left (or the time is up).
    const auto roundTrip = [&](HWND w) {
        if (ownThread(w) || elapsed() >= most) return;
        DWORD_PTR ignored = 0;
        ::SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_NORMAL, most - elapsed(), &ignored);
    };
    for (bool pending = true; pending && elapsed() < most;) {
        pending = false;
        for (HWND w : windows)
            if (::IsWindow(w) && ::GetUpdateRect(w, nullptr, FALSE)) {
                pending = true;
                roundTrip(w);
            }
    }
    // Then every thread twice more: the first answer means a paint begun (its region already
    // taken) has ended; between the two the thread has waited for messages once, which is where
    // a system that keeps windows' pixels aside (Wine's window surfaces) hands them to the screen.
    std::vector<HWND> oneWindowPerThread;
    std::vector<DWORD> threads;
    for (HWND w : windows) {
        const DWORD thread = ::GetWindowThreadProcessId(w, nullptr);
        if (thread == 0 || std::find(threads.begin(), threads.end(), thread) != threads.end()) continue;
        threads.push_back(thread);
        oneWindowPerThread.push_back(w);
    }
    for (int round = 0; round < 2; ++round)
        for (HWND w : oneWindowPerThread) roundTrip(w);
    if (elapsed() < least) ::Sleep(least - elapsed());
}

}  // namespace tavvy::win
