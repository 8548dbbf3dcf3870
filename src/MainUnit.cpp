#include "MainUnit.h"

#include <optional>

#include "About.h"
#include "Masking.h"
#include "core/error.h"
#include "detector/DetectFaces.h"
#include "image/bmp.h"
#include "image/draw.h"
#include "masking/capture_format.h"
#include "resources/resource.h"
#include "win/files.h"
#include "win/screen.h"
#include "win/shell.h"
#include "win/text.h"
#include "win/trace.h"
#include "win/wait_cursor.h"

namespace tavvy {

std::size_t CheckedItem = 0;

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

TMainForm::TMainForm()
    : MaskMenu(::CreatePopupMenu()), preVista_(IsPreVistaWindows()), description_(mainFormDescription(preVista_)) {}

void TMainForm::createWindow() { create(description_); }

namespace {

constexpr UINT kFirstMenuCommand = 1000;

}  // namespace

void TMainForm::BuildMaskMenu() {
    MaskMenuEntries = maskMenuEntries(MaskList ? *MaskList : std::vector<std::string>{});
    CheckedItem = 0;  // "Random"
}

void TMainForm::PopupMaskMenu(POINT at) {
    // Rebuilt on every opening from the entries: stray separators hidden, accelerators marked.
    while (::GetMenuItemCount(MaskMenu.get()) > 0) ::DeleteMenu(MaskMenu.get(), 0, MF_BYPOSITION);
    for (const VisibleEntry& e : visibleMenu(MaskMenuEntries)) {
        if (e.separator) {
            ::AppendMenuW(MaskMenu.get(), MF_SEPARATOR, 0, nullptr);
            continue;
        }
        const bool checked = MaskMenuEntries[e.entry].kind == MenuEntry::Kind::FollowFaces ? followFaces_
                                                                                            : e.entry == CheckedItem;
        const UINT flags = MF_STRING | (checked ? MF_CHECKED : MF_UNCHECKED);
        ::AppendMenuW(MaskMenu.get(), flags, kFirstMenuCommand + e.entry, win::widen(e.caption).c_str());
    }
    const UINT chosen = static_cast<UINT>(::TrackPopupMenu(MaskMenu.get(),
                                                           TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD,
                                                           at.x, at.y, 0, handle(), nullptr));
    if (chosen < kFirstMenuCommand || chosen - kFirstMenuCommand >= MaskMenuEntries.size()) return;
    const std::size_t sender = chosen - kFirstMenuCommand;
    switch (MaskMenuEntries[sender].kind) {
    case MenuEntry::Kind::Random: RandomClick(sender); break;
    case MenuEntry::Kind::Mask: MaskClick(sender); break;
    case MenuEntry::Kind::About: AboutClick(sender); break;
    case MenuEntry::Kind::FollowFaces: FollowFacesClick(sender); break;
    case MenuEntry::Kind::Separator: break;
    }
}

void TMainForm::RandomClick(std::size_t sender) {
    CheckedItem = sender;
    RandomMask = true;  // the chosen name stays for the next time a mask is picked
}

void TMainForm::MaskClick(std::size_t sender) {
    CheckedItem = sender;
    MaskName = (*MaskList)[MaskMenuEntries[sender].mask];
    RandomMask = false;
}

void TMainForm::AboutClick(std::size_t /*sender*/) {
    if (aboutForm_) aboutForm_->showCentredOver(handle());
}

// Turning it off stops following at once and takes the live masks off the screen; the caption
// returns with them, as after "Clear".
void TMainForm::FollowFacesClick(std::size_t /*sender*/) {
    followFaces_ = !followFaces_;
    if (!followFaces_ && live_.running()) {
        live_.stop();
        setCaption("Tavvy");
    }
}

bool TMainForm::onNotify(const NMHDR& header, LRESULT& result) {
    if (header.idFrom == DrawOnScreenButtonId && header.code == BCN_DROPDOWN) {
        // Directly below the button, left edges aligned.
        RECT button{};
        ::GetWindowRect(header.hwndFrom, &button);
        PopupMaskMenu(POINT{button.left, button.bottom});
        result = 0;
        return true;
    }
    return false;
}

bool TMainForm::onAppMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    return live_.onMessage(message, wParam, lParam, result);
}

bool TMainForm::onContextMenu(HWND target, std::optional<POINT> at) {
    // Before Vista the button has no arrow: its right-click menu is the mask menu.
    if (!preVista_ || target != control(DrawOnScreenButtonId)) return false;
    if (!at) {  // from the keyboard: at the button's top-left corner
        RECT button{};
        ::GetWindowRect(target, &button);
        at = POINT{button.left, button.top};
    }
    PopupMaskMenu(*at);
    return true;
}

void TMainForm::onCommand(int id, int code, HWND /*control*/) {
    if (code != BN_CLICKED) return;
    // The hourglass until the command has ended, before any error box shows.
    win::WaitCursor busy;
    switch (id) {
    case DrawOnScreenButtonId: DrawOnScreenButtonClick(); break;
    case CaptureButtonId: CaptureButtonClick(); break;
    case ClearButtonId: ClearButtonClick(); break;
    default: break;
    }
}

void TMainForm::FormCreate() {
    BuildMaskCatalogue();
    BuildMaskMenu();
}

void TMainForm::FormClose() {
    live_.stop();
    MaskList.reset();
}

namespace {

// Every window repaints itself, which wipes masks painted by earlier commands, before the
// screen is read: at least 100 ms, longer while windows are still repainting (a large screen
// full of pictures), but never more than 5 s.
void repaintAllWindows() { win::repaintAllWindowsAndWait(100, 5000); }

// Runs at the end of a command however it ends: the snapshot never outlives the command.
struct SnapshotCleanup {
    ~SnapshotCleanup() { win::deleteFileQuietly(ONDRIX_SNAPSHOT_FILE); }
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
    win::CommandTrace trace("Draw On Screen");
    repaintAllWindows();
    trace.phase("repaint");
    if (followFaces_ && LiveMasks::available()) {
        // The masks follow the faces until "Clear", with the mask choice of this moment.
        live_.start(handle(), MaskList ? *MaskList : std::vector<std::string>{}, RandomMask, MaskName);
        return;
    }
    SnapshotCleanup cleanup;
    win::CaptureScreen();
    const win::WindowDC screen = win::windowDC(nullptr);
    if (!screen) throw Error("Out of system resources");
    win::DcSurface canvas(screen.get(), ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN));
    DrawMasks(canvas, handle());
}

void TMainForm::CaptureButtonClick() {
    win::CommandTrace trace("Capture");
    // Live masks stay off the screen while it is read, so the snapshot has each face's mask once.
    std::optional<LiveMasks::Suspension> liveMasksAway;
    if (live_.running()) liveMasksAway.emplace(live_);
    repaintAllWindows();
    SnapshotCleanup cleanup;
    // Invisible while the screen is read, opaque again however the command ends.
    struct Opaque {
        TMainForm& form;
        ~Opaque() { form.setAlpha(255); }
    } opaqueAgain{*this};
    setAlpha(0);
    waitForCompositor();
    trace.phase("repaint");
    // The masks go onto a copy of the very picture the detector reads.
    const Dib snapshot = win::CaptureScreen();
    Pixmap picture = toPixmap(snapshot);
    trace.phase("copy snapshot");
    PixmapSurface canvas(picture);
    DrawMasks(canvas, handle());

    const std::vector<uint8_t> png = encodeCapture(snapshot, picture);
    trace.phase("encode");
    const std::wstring target = win::fullPath(L"Tavvy.png");
    win::replaceWholeFile(target, png);
    trace.phase("write Tavvy.png");
    win::shellOpen(handle(), target);
    trace.phase("open");
}

// Every window repaints itself, which wipes masks painted on the screen; the caption returns.
void TMainForm::ClearButtonClick() {
    live_.stop();
    ::InvalidateRect(nullptr, nullptr, FALSE);
    setCaption("Tavvy");
}

}  // namespace tavvy
