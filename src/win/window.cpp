/*
 * Turns a window description into a live Win32 window and routes its messages to handler methods.
 * create registers the class if needed and passes the object through CreateWindowExW; procedure
 * ties handle and object together at WM_NCCREATE and cuts the tie at WM_NCDESTROY. In between,
 * messages go to dispatch, which calls the handlers through runHandler and leaves the rest to
 * DefWindowProcW. WM_CREATE builds the controls, and applyDpi does the scaling both then and on
 * WM_DPICHANGED. The description is kept by pointer, so it has to outlive the window.
 */
#include "win/window.h"

#include <algorithm>

#include "core/error.h"
#include "win/error_box.h"
#include "win/system_error.h"
#include "win/text.h"

namespace tavvy::win {

namespace {

// Looks a function up at run time, so the program still starts on a system whose user32.dll lacks
// it. The result is then nullptr and the caller needs a fallback.
template <typename Fn>
Fn user32Function(const char* name) noexcept {
    const HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    if (!user32) return nullptr;
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(user32, name)));
}

// The outer size of a window whose client area is width x height at the given dpi.
SIZE outerSize(int width, int height, DWORD style, DWORD exStyle, UINT dpi) noexcept {
    using AdjustForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    static const auto adjustForDpi = user32Function<AdjustForDpi>("AdjustWindowRectExForDpi");
    RECT r{0, 0, width, height};
    // The older call steps in both when the newer one is absent and when it fails. FALSE means no
    // menu bar is counted in the height.
    if (!adjustForDpi || !adjustForDpi(&r, style, FALSE, exStyle, dpi)) ::AdjustWindowRectEx(&r, style, FALSE, exStyle);
    // The adjusted rectangle starts at negative coordinates: a 400 x 300 client area that became
    // (-8, -31, 408, 308) gives 416 x 339.
    return SIZE{r.right - r.left, r.bottom - r.top};
}

struct ControlClass {
    const wchar_t* className;
    DWORD style;
};

ControlClass controlClass(ControlKind kind) noexcept {
    switch (kind) {
    case ControlKind::PushButton: return {L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP};
    case ControlKind::SplitButton: return {L"BUTTON", BS_SPLITBUTTON | WS_TABSTOP};
    // SS_NOPREFIX shows an ampersand as it is; measureText passes DT_NOPREFIX so that its widths
    // agree.
    case ControlKind::Label: return {L"STATIC", SS_LEFT | SS_NOPREFIX};
    case ControlKind::Link: return {WC_LINK, WS_TABSTOP};
    case ControlKind::Picture: return {L"STATIC", SS_BITMAP | SS_CENTERIMAGE};
    }
    return {L"STATIC", 0};
}

// The text a label or link shows: the caption without the link's <a ...> and </a> tags.
std::wstring visibleText(const ControlDescription& c) {
    std::wstring text = c.caption ? c.caption : L"";
    if (c.kind != ControlKind::Link) return text;
    std::wstring out;
    bool inTag = false;
    for (wchar_t ch : text) {
        if (ch == L'<') inTag = true;
        else if (ch == L'>') inTag = false;
        else if (!inTag) out += ch;
    }
    return out;
}

// The size of one line of text in the font, as the label draws it.
SIZE measureText(HWND control, HFONT font, const std::wstring& text) noexcept {
    // A failed measurement returns 0 x 0, which leaves the described size in force, since applyDpi
    // takes the larger of the two.
    SIZE size{0, 0};
    const WindowDC dc = windowDC(control);
    if (!dc) return size;
    // Declared after dc so that it is destroyed first: the old font goes back before the context
    // is released.
    const SelectedObject selected(dc.get(), font);
    RECT r{0, 0, 0, 0};
    // DT_CALCRECT draws nothing and just extends r to the size of the text.
    if (::DrawTextW(dc.get(), text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX))
        size = SIZE{r.right - r.left, r.bottom - r.top};
    return size;
}

}  // namespace

// Asks for the window's own dpi first, then for the screen's, and settles for 96, so the result is
// never 0, a value applyDpi would ignore.
UINT windowDpi(HWND hwnd) noexcept {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static const auto getDpiForWindow = user32Function<GetDpiForWindowFn>("GetDpiForWindow");
    if (getDpiForWindow && hwnd) {
        const UINT dpi = getDpiForWindow(hwnd);
        if (dpi) return dpi;
    }
    const WindowDC screen = windowDC(nullptr);
    const int dpi = screen ? ::GetDeviceCaps(screen.get(), LOGPIXELSY) : 0;
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// With the pointer cleared, the WM_DESTROY that DestroyWindow sends goes to DefWindowProcW and not
// to dispatch, so destroying the object posts no quit message, even with endsProgram set.
Window::~Window() {
    if (hwnd_) {
        // The object is going away: stop routing messages to it before the window dies.
        ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        ::DestroyWindow(hwnd_);
        // WM_NCDESTROY no longer finds the object to do this.
        hwnd_ = nullptr;
    }
}

void Window::create(const WindowDescription& description, HWND owner) {
    // Set before CreateWindowExW, because WM_CREATE arrives during that call and build reads the
    // description.
    description_ = &description;
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);

    WNDCLASSEXW wc{};
    // A class is registered once per name. A later window with the same className gets the icon
    // and background of the first.
    if (!::GetClassInfoExW(instance, description.className, &wc)) {
        wc = WNDCLASSEXW{};
        wc.cbSize = sizeof wc;
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = &Window::procedure;
        wc.hInstance = instance;
        wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        // Windows takes a system colour index plus one in place of a brush, so that index 0
        // differs from no brush; COLOR_WINDOW, 5, is passed as 6.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(description.backgroundColour + 1));
        wc.lpszClassName = description.className;
        if (description.iconId) {
            wc.hIcon = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(description.iconId), IMAGE_ICON,
                                                       ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), 0));
            wc.hIconSm = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(description.iconId), IMAGE_ICON,
                                                         ::GetSystemMetrics(SM_CXSMICON),
                                                         ::GetSystemMetrics(SM_CYSMICON), 0));
        }
        if (!::RegisterClassExW(&wc)) throwLastError("Cannot register the window class");
    }

    // Created at its 96-dpi size; WM_CREATE then scales it to the dpi of where it lands.
    const SIZE size = outerSize(description.clientWidth, description.clientHeight, description.style,
                                description.exStyle, 96);
    // The last argument, this, comes back in WM_NCCREATE as lpCreateParams. hwnd_ is set there, so
    // handlers can use it before this call returns.
    const HWND hwnd = ::CreateWindowExW(description.exStyle, description.className, description.caption,
                                        description.style, CW_USEDEFAULT, CW_USEDEFAULT, size.cx, size.cy, owner,
                                        nullptr, instance, this);
    if (!hwnd) throwLastError("Cannot create the window");
}

std::string Window::caption() const {
    const int length = ::GetWindowTextLengthW(hwnd_);
    // One more for the terminator GetWindowTextW writes; the resize below drops it again. The
    // reported length may exceed the real one, so n decides.
    std::wstring text(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
    const int n = ::GetWindowTextW(hwnd_, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(std::max(n, 0)));
    return narrow(text);
}

void Window::setCaption(const std::string& utf8) { ::SetWindowTextW(hwnd_, widen(utf8).c_str()); }

void Window::setAlpha(BYTE value) noexcept {
    // The value is remembered even when there is no window yet or it is not layered; the system
    // call is made just for a layered one.
    alpha_ = value;
    if (hwnd_ && (::GetWindowLongPtrW(hwnd_, GWL_EXSTYLE) & WS_EX_LAYERED))
        ::SetLayeredWindowAttributes(hwnd_, 0, value, LWA_ALPHA);
}

// Gives the window a dialog's keyboard handling, such as Tab between controls. True means the
// message has been processed, so the message loop must not translate or dispatch it again.
bool Window::preTranslate(MSG& message) const noexcept {
    return hwnd_ && (message.hwnd == hwnd_ || ::IsChild(hwnd_, message.hwnd)) && ::IsDialogMessageW(hwnd_, &message);
}

LRESULT CALLBACK Window::procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->hwnd_ = hwnd;
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Some messages, such as WM_GETMINMAXINFO, can arrive before WM_NCCREATE, when no object is
    // attached yet.
    if (!self) return ::DefWindowProcW(hwnd, message, wParam, lParam);
    // The last message a window gets. Both links are cut here, and the local hwnd is used
    // afterwards because hwnd_ is already null.
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        self->hwnd_ = nullptr;
        return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }
    return self->dispatch(message, wParam, lParam);
}

// The one place where handlers are called, so the one place where their errors are caught.
LRESULT Window::dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    // build goes first so that onCreate can work with the controls.
    case WM_CREATE:
        runHandler(hwnd_, [&] { build(); });
        runHandler(hwnd_, [&] { onCreate(); });
        return 0;
    case WM_COMMAND:
        runHandler(hwnd_, [&] { onCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam)); });
        return 0;
    case WM_NOTIFY: {
        LRESULT result = 0;
        // Stays false if the handler throws, so the message then gets the default treatment.
        bool handled = false;
        runHandler(hwnd_, [&] { handled = onNotify(*reinterpret_cast<const NMHDR*>(lParam), result); });
        return handled ? result : ::DefWindowProcW(hwnd_, message, wParam, lParam);
    }
    case WM_CONTEXTMENU: {
        std::optional<POINT> at;  // lParam -1: the keyboard's menu key or shift+F10
        // Screen coordinates can be negative on a monitor left of or above the primary one. The
        // cast to short keeps the sign: 0xFFF6 becomes -10, not 65526.
        if (lParam != -1) at = POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        bool handled = false;
        runHandler(hwnd_, [&] { handled = onContextMenu(reinterpret_cast<HWND>(wParam), at); });
        return handled ? 0 : ::DefWindowProcW(hwnd_, message, wParam, lParam);
    }
    case WM_CLOSE:
        // The user asked for the window to go: it goes even when its close handler failed.
        runHandler(hwnd_, [&] { onClose(); });
        if (description_ && description_->closeAction == CloseAction::Hide)
            ::ShowWindow(hwnd_, SW_HIDE);
        else
            ::DestroyWindow(hwnd_);
        return 0;
    case WM_DESTROY:
        // Reached when the window is really destroyed; a window that its close action merely hides
        // does not end the program.
        if (description_ && description_->endsProgram) ::PostQuitMessage(0);
        return 0;
    case WM_ACTIVATE:
        // Keep the focused control across deactivation, as dialogs do.
        if (LOWORD(wParam) == WA_INACTIVE) {
            const HWND focus = ::GetFocus();
            if (focus && ::IsChild(hwnd_, focus)) focus_ = focus;
        }
        return ::DefWindowProcW(hwnd_, message, wParam, lParam);
    case WM_SETFOCUS: {
        // The remembered control may have been destroyed since. Without one, the first control
        // with a tab stop takes the focus.
        HWND target = focus_ && ::IsWindow(focus_) ? focus_ : ::GetNextDlgTabItem(hwnd_, nullptr, FALSE);
        if (target) ::SetFocus(target);
        return 0;
    }
    case WM_DPICHANGED:
        applyDpi(HIWORD(wParam), reinterpret_cast<const RECT*>(lParam));
        return 0;
    default:
        // A message the handler does not claim falls through to DefWindowProcW below.
        if (message >= WM_APP && message <= 0xBFFF) {  // the program's own messages
            LRESULT result = 0;
            bool handled = false;
            runHandler(hwnd_, [&] { handled = onAppMessage(message, wParam, lParam, result); });
            if (handled) return result;
        }
        return ::DefWindowProcW(hwnd_, message, wParam, lParam);
    }
}

// Lays the window out from its description: size for the dpi, position, opacity, controls.
void Window::build() {
    const WindowDescription& d = *description_;
    // A layered window stays invisible until its attributes have been set once.
    if (d.exStyle & WS_EX_LAYERED) setAlpha(d.alpha);

    std::vector<const ControlDescription*> order;
    for (const auto& c : d.controls) order.push_back(&c);
    // Tab follows the order in which the controls are created. The stable sort keeps the
    // description's order among equals: tab orders 2, 1, 1 create the second control, then the
    // third, then the first.
    std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->tabOrder < b->tabOrder; });
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    for (const ControlDescription* c : order) {
        const ControlClass cls = controlClass(c->kind);
        // Position and size are still the 96-dpi values; applyDpi corrects them below. For a child
        // window the menu argument carries its id, which WM_COMMAND later reports in the low word
        // of wParam.
        const HWND control = ::CreateWindowExW(0, cls.className, c->caption, WS_CHILD | WS_VISIBLE | cls.style, c->left,
                                               c->top, c->width, c->height, hwnd_,
                                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(c->id)), instance, nullptr);
        if (!control) throwLastError("Cannot create a control");
    }

    dpi_ = 0;  // force the first layout
    applyDpi(windowDpi(hwnd_), nullptr);

    // Centring has to follow applyDpi, which gives the window its final size.
    if (d.centreInWorkArea) {
        RECT work{};
        if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0))
            work = RECT{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
        RECT r{};
        ::GetWindowRect(hwnd_, &r);
        const int w = r.right - r.left, h = r.bottom - r.top;
        // Work area from 60 to 1920 and a window 400 wide: 60 + (1860 - 400) / 2 = 790.
        const int x = work.left + ((work.right - work.left) - w) / 2;
        const int y = work.top + ((work.bottom - work.top) - h) / 2;
        ::SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

// Scales the window, its font and its controls from the description's 96 dpi to dpi. With a
// suggested rectangle (WM_DPICHANGED) the window takes it; otherwise it keeps its top-left.
void Window::applyDpi(UINT dpi, const RECT* suggested) {
    if (!description_ || dpi == 0 || dpi == dpi_) return;
    // Recorded before the window is resized, so that a WM_DPICHANGED for the same dpi arriving
    // meanwhile stops at the check above.
    dpi_ = dpi;
    const WindowDescription& d = *description_;

    if (suggested) {
        ::SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
    } else {
        // The client area is scaled and the frame added for the new dpi, since borders and title
        // bar need not grow in proportion.
        const SIZE size = outerSize(scaled(d.clientWidth), scaled(d.clientHeight), d.style, d.exStyle, dpi);
        ::SetWindowPos(hwnd_, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    LOGFONTW lf{};
    lf.lfHeight = scaled(d.font.height);
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = DEFAULT_QUALITY;
    // Cuts a longer name to fit and always terminates it.
    lstrcpynW(lf.lfFaceName, d.font.face, LF_FACESIZE);
    Font font(::CreateFontIndirectW(&lf));

    for (const auto& c : d.controls) {
        const HWND control = this->control(c.id);
        // A control that does not exist is skipped and the others are still laid out.
        if (!control) continue;
        int width = scaled(c.width), height = scaled(c.height);
        // Labels and links grow to fit their text in the font they get (the sizes described
        // are what the text measures in the designed font; other fonts may be wider).
        if (font && (c.kind == ControlKind::Label || c.kind == ControlKind::Link)) {
            const SIZE text = measureText(control, font.get(), visibleText(c));
            // Text 95 wide in a label scaled to 80 widens it to 95; a label of 120 stays at 120.
            width = std::max(width, static_cast<int>(text.cx));
            height = std::max(height, static_cast<int>(text.cy));
        }
        ::SetWindowPos(control, nullptr, scaled(c.left), scaled(c.top), width, height, SWP_NOZORDER | SWP_NOACTIVATE);
        // WM_SETFONT does not hand over ownership, so the font has to live on in font_ while the
        // controls use it. If no font could be created, they keep the one they have.
        if (font) ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), TRUE);
    }
    if (font) {
        ::SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), FALSE);
        font_ = std::move(font);  // the controls now use the new font: the old one may go
    }
    // During creation this runs inside build, and so before onCreate.
    runHandler(hwnd_, [&] { onDpiChanged(); });
}

}  // namespace tavvy::win
