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

// A handle released by one system call; its empty value is nullptr (NullIsEmpty) or
// INVALID_HANDLE_VALUE (the kernel's files and listings).
template <typename H, auto Release>
struct NullIsEmpty {
    using Handle = H;
    static H invalid() noexcept { return nullptr; }
    bool close(H h) const noexcept { return Release(h) != 0; }
};
template <auto Release>
struct InvalidIsEmpty {
    using Handle = HANDLE;
    static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; }
    bool close(HANDLE h) const noexcept { return Release(h) != 0; }
};

// A memory device context from CreateCompatibleDC.
using MemoryDC = UniqueHandle<NullIsEmpty<HDC, &::DeleteDC>>;
inline MemoryDC memoryDC(HDC compatibleWith) noexcept { return MemoryDC(::CreateCompatibleDC(compatibleWith)); }

// Any GDI object: bitmaps, fonts, brushes, pens.
template <typename Object>
using GdiObject = UniqueHandle<NullIsEmpty<Object, &::DeleteObject>>;
using Bitmap = GdiObject<HBITMAP>;
using Font = GdiObject<HFONT>;

// A menu owned by the program (not attached to a window, which would destroy it itself).
using Menu = UniqueHandle<NullIsEmpty<HMENU, &::DestroyMenu>>;

// A file from CreateFileW; closing reports failure, where a late write error shows up.
using FileHandle = UniqueHandle<InvalidIsEmpty<&::CloseHandle>>;

// A folder listing from FindFirstFileExW.
using FindHandle = UniqueHandle<InvalidIsEmpty<&::FindClose>>;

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
