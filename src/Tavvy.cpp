// Tavvy: puts comic masks on the faces visible on the screen.
#include <windows.h>

#include <commctrl.h>

#include "About.h"
#include "MainUnit.h"
#include "Masking.h"
#include "win/error_box.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int showCommand) {
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES | ICC_LINK_CLASS};
    ::InitCommonControlsEx(&controls);
    tavvy::FindFaceRolls();

    // The main window is top-level and unowned, so it owns the taskbar button and shows its
    // caption there.
    tavvy::TMainForm MainForm;
    if (!tavvy::win::runHandler(nullptr, [&] { MainForm.createWindow(); })) return 1;
    tavvy::TAboutForm AboutForm;
    if (tavvy::win::runHandler(MainForm.handle(), [&] { AboutForm.createWindow(MainForm.handle()); }))
        MainForm.setAboutForm(&AboutForm);
    MainForm.show(showCommand == SW_HIDE ? SW_SHOWNORMAL : showCommand);

    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (MainForm.preTranslate(message) || AboutForm.preTranslate(message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}
