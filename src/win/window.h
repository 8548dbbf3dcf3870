#pragma once
// A window built from a description: the window's class, caption, client size, styles, font and
// its controls are data (at 96 dpi), scaled to the window's dpi when it is created and again
// when it moves to a monitor of another dpi. Handlers are virtual methods; whatever a handler
// throws is shown in the error box and the event loop goes on.
#include <windows.h>

#include <commctrl.h>

#include <optional>
#include <string>
#include <vector>

#include "win/handles.h"

namespace tavvy::win {

enum class ControlKind {
    PushButton,   // BUTTON, BS_PUSHBUTTON
    SplitButton,  // BUTTON, BS_SPLITBUTTON (Common Controls 6, Vista and later)
    Label,        // STATIC, left-aligned text; grows to fit its text
    Link,         // SysLink: text with an <a> anchor (Common Controls 6); grows to fit its text
    Picture,      // STATIC showing a bitmap the window sets after creation
};

struct ControlDescription {
    ControlKind kind;
    int id;                   // the WM_COMMAND identifier
    const wchar_t* caption;
    int left, top, width, height;  // client coordinates at 96 dpi
    int tabOrder;             // controls are created, and tabbed through, in this order
};

struct FontDescription {
    const wchar_t* face;
    int height;  // LOGFONT height at 96 dpi: negative means character height
};

enum class CloseAction {
    Destroy,  // the window goes away (the main window: the program then ends)
    Hide,     // the window is only hidden (secondary windows shown again later)
};

struct WindowDescription {
    const wchar_t* className;
    const wchar_t* caption;
    int clientWidth, clientHeight;  // at 96 dpi
    DWORD style, exStyle;
    BYTE alpha;                  // initial opacity when exStyle has WS_EX_LAYERED
    bool centreInWorkArea;       // centred in the primary monitor's work area on creation
    int backgroundColour;        // a COLOR_* system colour index
    FontDescription font;
    int iconId;                  // icon resource, 0 for none
    CloseAction closeAction;
    bool endsProgram;            // destroying it posts WM_QUIT
    std::vector<ControlDescription> controls;
};

class Window {
public:
    Window() = default;
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Creates the window, hidden, with its controls; onCreate runs before this returns.
    // Throws tavvy::Error when the system refuses to create it.
    void create(const WindowDescription& description, HWND owner = nullptr);

    HWND handle() const noexcept { return hwnd_; }
    HWND control(int id) const noexcept { return ::GetDlgItem(hwnd_, id); }
    void show(int command = SW_SHOWNORMAL) const noexcept { ::ShowWindow(hwnd_, command); }

    std::string caption() const;
    void setCaption(const std::string& utf8);

    // The layered window's opacity, 0 (invisible) to 255 (opaque).
    BYTE alpha() const noexcept { return alpha_; }
    void setAlpha(BYTE value) noexcept;

    UINT dpi() const noexcept { return dpi_; }
    int scaled(int at96) const noexcept { return ::MulDiv(at96, static_cast<int>(dpi_), 96); }

    // For the event loop: keyboard navigation (Tab, arrows, Enter) between the controls.
    bool preTranslate(MSG& message) const noexcept;

protected:
    virtual void onCreate() {}
    // After the window and its controls were laid out for a dpi: the first time while the
    // window is being created (before onCreate), then whenever it moves to a monitor of another.
    virtual void onDpiChanged() {}
    virtual void onClose() {}
    virtual void onCommand(int /*id*/, int /*code*/, HWND /*control*/) {}
    // Returns true when handled; result is what WM_NOTIFY returns then.
    virtual bool onNotify(const NMHDR& /*header*/, LRESULT& /*result*/) { return false; }
    // WM_CONTEXTMENU: the window (this one or a control) the user asked a menu of, and the screen
    // point the menu belongs at; none when it was asked from the keyboard. Returns true when handled.
    virtual bool onContextMenu(HWND /*target*/, std::optional<POINT> /*at*/) { return false; }
    // The program's own messages (WM_APP to 0xBFFF), posted by its other threads. Returns true
    // when handled; result is what the message returns then.
    virtual bool onAppMessage(UINT /*message*/, WPARAM /*wParam*/, LPARAM /*lParam*/, LRESULT& /*result*/) {
        return false;
    }

private:
    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    void build();
    void applyDpi(UINT dpi, const RECT* suggested);

    HWND hwnd_ = nullptr;
    const WindowDescription* description_ = nullptr;
    UINT dpi_ = 96;
    BYTE alpha_ = 255;
    Font font_;
    HWND focus_ = nullptr;  // the control that had the focus when the window was deactivated
};

// The dpi of a window: GetDpiForWindow where the system has it (Windows 10 1607 and later),
// otherwise the screen's dpi.
UINT windowDpi(HWND hwnd) noexcept;

}  // namespace tavvy::win
