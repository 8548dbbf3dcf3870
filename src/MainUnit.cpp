#include "MainUnit.h"

#include <filesystem>

#include "core/error.h"
#include "image/bmp.h"
#include "image/draw.h"
#include "masking/capture_format.h"
#include "masking/files_win.h"
#include "masking/masking_win.h"
#include "resources/resource.h"
#include "win/shell.h"

namespace tavvy {

bool IsPreVistaWindows() {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = 276;  // sizeof(OSVERSIONINFOW)
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    const BOOL ok = ::GetVersionExW(&info);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    return ok && info.dwMajorVersion < 6;
}

win::WindowDescription mainFormDescription(bool preVista) {
    using win::ControlKind;
    return win::WindowDescription{
        .className = L"TMainForm",
        .caption = L"Tavvy",
        .clientWidth = 316,
        .clientHeight = 80,
        .style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN,
        // Always on top from the start, layered so "Capture" can make it transparent, and the
        // owner of its own taskbar button.
        .exStyle = WS_EX_TOPMOST | WS_EX_LAYERED | WS_EX_APPWINDOW,
        .alpha = 255,
        .centreInWorkArea = true,
        .backgroundColour = COLOR_BTNFACE,
        .font = {L"Tahoma", -11},
        .iconId = IDI_TAVVY,
        .closeAction = win::CloseAction::Destroy,
        .endsProgram = true,
        .controls =
            {
                {preVista ? ControlKind::PushButton : ControlKind::SplitButton, DrawOnScreenButtonId,
                 L"Draw On Screen", 20, 27, 113, 25, 0},
                {ControlKind::PushButton, CaptureButtonId, L"Capture", 140, 27, 75, 25, 1},
                {ControlKind::PushButton, ClearButtonId, L"Clear", 222, 27, 75, 25, 2},
            },
    };
}

TMainForm::TMainForm() : MaskMenu(win::Menu::popup()), description_(mainFormDescription(IsPreVistaWindows())) {}

void TMainForm::createWindow() { create(description_); }

void TMainForm::onCommand(int id, int code, HWND /*control*/) {
    if (code != BN_CLICKED) return;
    switch (id) {
    case DrawOnScreenButtonId: DrawOnScreenButtonClick(); break;
    case CaptureButtonId: CaptureButtonClick(); break;
    case ClearButtonId: ClearButtonClick(); break;
    default: break;
    }
}

void TMainForm::FormCreate() { win::BuildMaskCatalogue(); }

void TMainForm::FormClose() { win::MaskList.reset(); }

namespace {

// Every window repaints itself, which wipes masks painted by earlier commands, and gets a
// moment to do so before the screen is read.
void repaintAllWindows() { ::InvalidateRect(nullptr, nullptr, FALSE); }

// Runs at the end of a command however it ends: the snapshot never outlives the command.
struct SnapshotCleanup {
    ~SnapshotCleanup() { win::deleteFileQuietly(L"Bitmap.bmp"); }
};

// Waits until the desktop compositor has shown the window's new opacity (Vista and later).
void waitForCompositor() {
    using DwmFlushFn = HRESULT(WINAPI*)();
    static const auto flush = [] {
        HMODULE dwm = ::LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return dwm ? reinterpret_cast<DwmFlushFn>(reinterpret_cast<void*>(::GetProcAddress(dwm, "DwmFlush"))) : nullptr;
    }();
    if (flush) flush();
}

}  // namespace

void TMainForm::DrawOnScreenButtonClick() {
    repaintAllWindows();
    ::Sleep(100);
    SnapshotCleanup cleanup;
    win::CaptureScreen();
    win::WindowDC screen(nullptr);
    if (!screen) throw Error("Out of system resources");
    win::DcSurface canvas(screen.get(), ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN));
    win::DrawMasks(canvas, handle());
}

void TMainForm::CaptureButtonClick() {
    repaintAllWindows();
    ::Sleep(100);
    SnapshotCleanup cleanup;
    // Invisible while the screen is read, opaque again however the command ends.
    struct Opaque {
        TMainForm& form;
        ~Opaque() { form.setAlpha(255); }
    } opaqueAgain{*this};
    setAlpha(0);
    waitForCompositor();
    win::CaptureScreen();

    const Dib snapshot = decodeBmp(win::readWholeFile(L"Bitmap.bmp"));
    Pixmap picture = toPixmap(snapshot);
    PixmapSurface canvas(picture);
    win::DrawMasks(canvas, handle());

    const std::filesystem::path target = win::fullPath(L"Tavvy.png");
    win::replaceWholeFile(target, encodeCapture(snapshot, picture));
    win::shellOpen(handle(), target.native());
}

// Every window repaints itself, which wipes masks painted on the screen; the caption returns.
void TMainForm::ClearButtonClick() {
    ::InvalidateRect(nullptr, nullptr, FALSE);
    setCaption("Tavvy");
}

}  // namespace tavvy
