#pragma once
// The main window: three buttons, the mask menu, and the commands behind them.
#include <windows.h>

#include "win/handles.h"
#include "win/window.h"

namespace tavvy {

// Control identifiers of the main window.
enum MainFormControl : int {
    DrawOnScreenButtonId = 101,
    CaptureButtonId = 102,
    ClearButtonId = 103,
};

// True exactly when GetVersionExW succeeds and reports a major version below 6 (before Vista).
bool IsPreVistaWindows();

// The main window's description at 96 dpi; the split style of "Draw On Screen" depends on the
// system (plain push button before Vista).
win::WindowDescription mainFormDescription(bool preVista);

class TMainForm : public win::Window {
public:
    TMainForm();
    // Creates the window (hidden) with its controls; FormCreate has run when this returns.
    void createWindow();

    // Filled at run time with one entry per mask.
    win::Menu MaskMenu;

protected:
    void onCreate() override { FormCreate(); }
    void onClose() override { FormClose(); }
    void onCommand(int id, int code, HWND control) override;

private:
    void FormCreate();
    void FormClose();
    void DrawOnScreenButtonClick();
    void CaptureButtonClick();
    void ClearButtonClick();

    win::WindowDescription description_;
};

}  // namespace tavvy
