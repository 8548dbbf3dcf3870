#pragma once
// The main window: three buttons, the mask menu, and the commands behind them.
#include <windows.h>

#include <cstddef>
#include <vector>

#include "LiveMasks.h"
#include "core/menu_model.h"
#include "win/handles.h"
#include "win/window.h"

namespace tavvy {

// Control identifiers of the main window.
enum MainFormControl : int {
    DrawOnScreenButtonId = 101,
    CaptureButtonId = 102,
    ClearButtonId = 103,
};

class TAboutForm;

// The mask menu entry that shows the check mark (an index into the menu's entries).
extern std::size_t CheckedItem;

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

    // The window shown by the menu's "About".
    void setAboutForm(TAboutForm* about) noexcept { aboutForm_ = about; }

    // The drop-down menu of "Draw On Screen": "Random", the masks and "About". Its entries are
    // built once, in FormCreate; the popup shows them each time it opens.
    win::Menu MaskMenu;
    std::vector<MenuEntry> MaskMenuEntries;

protected:
    void onCreate() override { FormCreate(); }
    void onClose() override { FormClose(); }
    void onCommand(int id, int code, HWND control) override;
    bool onNotify(const NMHDR& header, LRESULT& result) override;
    bool onContextMenu(HWND target, std::optional<POINT> at) override;
    bool onAppMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    void FormCreate();
    void FormClose();
    void DrawOnScreenButtonClick();
    void CaptureButtonClick();
    void ClearButtonClick();
    void RandomClick(std::size_t sender);
    void MaskClick(std::size_t sender);
    void AboutClick(std::size_t sender);
    void FollowFacesClick(std::size_t sender);

    void BuildMaskMenu();
    // Opens the mask menu with its top-left corner at a screen point and runs the chosen entry.
    void PopupMaskMenu(POINT at);

    // Before Vista "Draw On Screen" is a plain push button whose right-click menu is the mask
    // menu; asked once, when the window is made.
    bool preVista_;
    win::WindowDescription description_;
    TAboutForm* aboutForm_ = nullptr;
    // "Follow Faces" (off at start): "Draw On Screen" then keeps the masks on the moving faces.
    bool followFaces_ = false;
    LiveMasks live_;
};

}  // namespace tavvy
