#include "MainUnit.h"

#include "resources/resource.h"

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

void TMainForm::FormCreate() {
    // TODO(lead): build the mask catalogue from the Masks folder, then the mask menu.
}

void TMainForm::FormClose() {
    // TODO(lead): free the mask list.
}

void TMainForm::DrawOnScreenButtonClick() {
    // TODO(lead): the "Draw On Screen" command.
}

void TMainForm::CaptureButtonClick() {
    // TODO(lead): the "Capture" command.
}

// Every window repaints itself, which wipes masks painted on the screen; the caption returns.
void TMainForm::ClearButtonClick() {
    ::InvalidateRect(nullptr, nullptr, FALSE);
    setCaption("Tavvy");
}

}  // namespace tavvy
