#include "About.h"

#include <commctrl.h>

#include <cstring>
#include <utility>
#include <span>
#include <string>

#include "core/error.h"
#include "image/draw.h"
#include "image/png.h"
#include "resources/resource.h"
#include "version.h"
#include "win/error_box.h"
#include "win/shell.h"

namespace tavvy {

namespace {

const std::wstring& linkCaption() {
    static const std::wstring caption =
        std::wstring(L"<a href=\"") + kMakerAddress + L"\">" + kMakerAddress + L"</a>";
    return caption;
}

// The logo's rendering made for the given dpi: the largest of them whose dpi is not above it
// (96, 144 or 192 dpi; the art is vector, rendered at each size by scripts/render-art).
int logoResourceFor(UINT dpi) {
    if (dpi >= 192) return IDR_LOGO_192;
    if (dpi >= 144) return IDR_LOGO_144;
    return IDR_LOGO;
}

// The logo drawn over the window's background colour at the picture control's size (width x
// height, the 96-dpi 115 x 148 scaled with the window), as a bitmap a STATIC shows. The art's
// place in its picture is what centres it in the window, so the picture fills the control: the
// rendering for the dpi, scaled to the control's size where the dpi is between renderings.
win::Bitmap logoBitmap(HWND window, UINT dpi, int32_t width, int32_t height) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    const HRSRC info =
        ::FindResourceW(instance, MAKEINTRESOURCEW(logoResourceFor(dpi)), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    const HGLOBAL data = info ? ::LoadResource(instance, info) : nullptr;
    const void* bytes = data ? ::LockResource(data) : nullptr;
    if (!bytes || width <= 0 || height <= 0) return {};
    const PngPicture logo = decodePng(std::span(static_cast<const uint8_t*>(bytes), ::SizeofResource(instance, info)));

    Pixmap pixels = Pixmap::create(width, height);
    const COLORREF face = ::GetSysColor(COLOR_BTNFACE);
    for (int32_t y = 0; y < pixels.height; ++y)
        for (int32_t x = 0; x < pixels.width; ++x) {
            uint8_t* px = pixels.at(x, y);
            px[0] = GetBValue(face), px[1] = GetGValue(face), px[2] = GetRValue(face);
        }
    PixmapSurface surface(pixels);
    drawPicture(surface, IntRect{0, 0, width, height}, logo);

    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(bmi.bmiHeader);
    bmi.bmiHeader.biWidth = pixels.width;
    bmi.bmiHeader.biHeight = -pixels.height;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const win::WindowDC screen = win::windowDC(window);
    win::Bitmap bitmap(::CreateDIBSection(screen.get(), &bmi, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (bitmap && bits) std::memcpy(bits, pixels.bgra.data(), pixels.bgra.size());
    return bitmap;
}

}  // namespace

win::WindowDescription aboutFormDescription() {
    using win::ControlKind;
    return win::WindowDescription{
        .className = L"TAboutForm",
        .caption = L"About",
        .clientWidth = 260,
        .clientHeight = 251,
        .style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,  // sizeable; system menu, minimise, maximise
        .exStyle = 0,
        .alpha = 255,
        .centreInWorkArea = false,
        .backgroundColour = COLOR_BTNFACE,
        .font = {L"Tahoma", -11},
        .iconId = IDI_TAVVY,
        .closeAction = win::CloseAction::Hide,
        .endsProgram = false,
        .controls =
            {
                {ControlKind::Link, OrvaneLinkId, linkCaption().c_str(), 73, 226, 114, 17, 0},
                {ControlKind::Picture, Image1Id, L"", 97, 10, 115, 148, 1},
                {ControlKind::Label, VersionLabelId, L"Tavvy " TAVVY_VERSION_SHORT, 92, 164, 76, 13, 2},
                {ControlKind::Label, Label1Id, L"This application uses OpenCV library ", 42, 185, 176, 13, 3},
                {ControlKind::Label, Label2Id, L"under a BSD license ", 81, 204, 97, 13, 4},
            },
    };
}

TAboutForm::TAboutForm() : description_(aboutFormDescription()) {}

void TAboutForm::createWindow(HWND owner) { create(description_, owner); }

// The link's handler is its general click: every left click released inside the label, on the
// link text or beside it, opens the address once. Enter on the focused link does nothing.
LRESULT CALLBACK linkSubclass(HWND link, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data) {
    auto* form = reinterpret_cast<TAboutForm*>(data);
    switch (message) {
    case WM_LBUTTONDOWN:
        form->linkPressed_ = true;
        break;
    case WM_LBUTTONUP: {
        const bool pressed = std::exchange(form->linkPressed_, false);
        RECT client{};
        ::GetClientRect(link, &client);
        const POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        const LRESULT result = ::DefSubclassProc(link, message, wParam, lParam);
        if (pressed && ::PtInRect(&client, at)) win::runHandler(form->handle(), [&] { form->OrvaneLinkClick(); });
        return result;
    }
    case WM_NCDESTROY:
        ::RemoveWindowSubclass(link, &linkSubclass, 1);
        break;
    default:
        break;
    }
    return ::DefSubclassProc(link, message, wParam, lParam);
}

void TAboutForm::onDpiChanged() {
    for (const auto& c : description_.controls) {
        if (c.id != Image1Id) continue;
        win::Bitmap logo = logoBitmap(handle(), dpi(), scaled(c.width), scaled(c.height));
        if (!logo) return;
        ::SendMessageW(control(Image1Id), STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(logo.get()));
        logo_ = std::move(logo);  // the control shows the new bitmap now: the old one may go
    }
}

void TAboutForm::onCreate() {
    ::SetWindowSubclass(control(OrvaneLinkId), &linkSubclass, 1, reinterpret_cast<DWORD_PTR>(this));
}

bool TAboutForm::onNotify(const NMHDR& header, LRESULT& result) {
    // The link control's own notifications (click on the anchor, Enter) do nothing: the click
    // is handled above, once, wherever it lands inside the label.
    if (header.idFrom == OrvaneLinkId && (header.code == NM_CLICK || header.code == NM_RETURN)) {
        result = 0;
        return true;
    }
    return false;
}

void TAboutForm::OrvaneLinkClick() {
    // With an explicit scheme, the shell can only take it for a web address, never for a file
    // of that name in the current folder.
    win::shellOpen(handle(), std::wstring(L"https://") + kMakerAddress);
}

void TAboutForm::showCentredOver(HWND window) {
    RECT owner{}, own{};
    ::GetWindowRect(window, &owner);
    ::GetWindowRect(handle(), &own);
    const int width = own.right - own.left, height = own.bottom - own.top;
    const int left = owner.left + ((owner.right - owner.left) - width) / 2;
    const int top = owner.top + ((owner.bottom - owner.top) - height) / 2;
    ::SetWindowPos(handle(), HWND_TOP, left, top, 0, 0, SWP_NOSIZE);
    ::ShowWindow(handle(), ::IsIconic(handle()) ? SW_RESTORE : SW_SHOW);
    ::SetForegroundWindow(handle());
}

}  // namespace tavvy
