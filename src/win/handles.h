#pragma once
// The Windows handles the program owns, as UniqueHandle (core/unique_handle.h) with the release
// call of each kind: device contexts from GetDC and CreateCompatibleDC, GDI objects, menus, files
// and find handles. Plus SelectedObject, the scope of a SelectObject.
#include <windows.h>

#include "core/unique_handle.h"

namespace tavvy::win {

// A device context from GetDC(window): released with ReleaseDC on the same window.
struct WindowDcTraits {
    using Handle = HDC;
    HWND window = nullptr;
    static HDC invalid() noexcept { return nullptr; }
    bool close(HDC dc) const noexcept { return ::ReleaseDC(window, dc) != 0; }
};
using WindowDC = UniqueHandle<WindowDcTraits>;

// GetDC(window); window may be nullptr for the whole screen. Empty when the system refused.
inline WindowDC windowDC(HWND window) noexcept { return WindowDC(::GetDC(window), WindowDcTraits{window}); }

// A memory device context from CreateCompatibleDC, freed with DeleteDC.
struct MemoryDcTraits {
    using Handle = HDC;
    static HDC invalid() noexcept { return nullptr; }
    bool close(HDC dc) const noexcept { return ::DeleteDC(dc) != 0; }
};
using MemoryDC = UniqueHandle<MemoryDcTraits>;

inline MemoryDC memoryDC(HDC compatibleWith) noexcept { return MemoryDC(::CreateCompatibleDC(compatibleWith)); }

// Any GDI object freed with DeleteObject: bitmaps, fonts, brushes, pens.
template <typename Object>
struct GdiObjectTraits {
    using Handle = Object;
    static Object invalid() noexcept { return nullptr; }
    bool close(Object object) const noexcept { return ::DeleteObject(object) != 0; }
};
template <typename Object>
using GdiObject = UniqueHandle<GdiObjectTraits<Object>>;
using Bitmap = GdiObject<HBITMAP>;
using Font = GdiObject<HFONT>;

// A menu owned by the program (not attached to a window, which would destroy it itself).
struct MenuTraits {
    using Handle = HMENU;
    static HMENU invalid() noexcept { return nullptr; }
    bool close(HMENU menu) const noexcept { return ::DestroyMenu(menu) != 0; }
};
using Menu = UniqueHandle<MenuTraits>;

// A kernel handle from CreateFileW: INVALID_HANDLE_VALUE when that failed. Closing reports
// failure, where a late write error shows up.
struct FileTraits {
    using Handle = HANDLE;
    static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; }
    bool close(HANDLE file) const noexcept { return ::CloseHandle(file) != 0; }
};
using FileHandle = UniqueHandle<FileTraits>;

// A folder listing from FindFirstFileExW, ended with FindClose.
struct FindTraits {
    using Handle = HANDLE;
    static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; }
    bool close(HANDLE find) const noexcept { return ::FindClose(find) != 0; }
};
using FindHandle = UniqueHandle<FindTraits>;

// SelectObject for a scope: puts the previous object back into the device context.
class SelectedObject {
public:
    SelectedObject(HDC dc, HGDIOBJ object) noexcept : dc_(dc), old_(::SelectObject(dc, object)) {}
    ~SelectedObject() {
        if (ok()) ::SelectObject(dc_, old_);
    }
    SelectedObject(SelectedObject&&) = delete;
    SelectedObject& operator=(SelectedObject&&) = delete;
    SelectedObject(const SelectedObject&) = delete;
    SelectedObject& operator=(const SelectedObject&) = delete;

    bool ok() const noexcept { return dc_ && old_ != nullptr && old_ != HGDI_ERROR; }

private:
    HDC dc_;
    HGDIOBJ old_;
};

}  // namespace tavvy::win
