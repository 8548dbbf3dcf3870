// Test helper for the Wine bench: prints what Win32 knows about a top-level window found by
// its caption (client size and origin on the screen, styles, owner, dpi) and about each of its
// child controls, one line each, UTF-8:
//
//   winprobe <caption> [<window class>]
//
//   window class=<class> caption=<text>
//   client <width> <height> at <screen x> <screen y>
//   style 0x<style> exstyle 0x<exstyle> owner <0|1> dpi <dpi>
//   control id=<id> class=<class> style=0x<style> rect=<left> <top> <width> <height> text=<text>
//
// Exit status 1 when no such window exists.
//
//   winprobe --set-caption <caption> <new caption>
//
// sets the window's caption through Win32 (WM_SETTEXT), as the program itself would.
//
//   winprobe --paint-screen <x> <y> <width> <height> <red> <green> <blue>
//
// fills a rectangle on the screen's device context (GetDC(NULL)), over whatever is there.
//
//   winprobe --raise <caption>
//
// brings the window to the top of the z-order and to the foreground, as a user's click would.
//
//   winprobe --focus <caption>
//
// prints the caption of the control that has the keyboard focus in that window's thread.
//
//   winprobe --window-at <x> <y>
//
// prints the caption of the top-level window that Win32 finds at that screen point.
//
//   winprobe --text-size <face> <height> <text>
//
// prints "<width> <height>" of the text on one line in that font (LOGFONT height), as a label
// measures it.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const std::wstring& s) {
    if (s.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring text(HWND hwnd) {
    wchar_t buffer[512];
    const int n = GetWindowTextW(hwnd, buffer, 512);
    return std::wstring(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::wstring className(HWND hwnd) {
    wchar_t buffer[256];
    const int n = GetClassNameW(hwnd, buffer, 256);
    return std::wstring(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

BOOL CALLBACK printControl(HWND control, LPARAM parentParam) {
    const HWND parent = reinterpret_cast<HWND>(parentParam);
    if (GetParent(control) != parent) return TRUE;
    RECT r;
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    std::printf("control id=%d class=%s style=0x%08lx rect=%ld %ld %ld %ld text=%s\n", GetDlgCtrlID(control),
                utf8(className(control)).c_str(), static_cast<unsigned long>(GetWindowLongW(control, GWL_STYLE)), r.left,
                r.top, r.right - r.left, r.bottom - r.top, utf8(text(control)).c_str());
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 4 && std::wstring(argv[1]) == L"--set-caption") {
        const HWND hwnd = FindWindowW(nullptr, argv[2]);
        if (!hwnd) return 1;
        return SetWindowTextW(hwnd, argv[3]) ? 0 : 3;
    }
    if (argc == 9 && std::wstring(argv[1]) == L"--paint-screen") {
        int v[7];
        for (int i = 0; i < 7; ++i) v[i] = _wtoi(argv[i + 2]);
        const HDC screen = GetDC(nullptr);
        const HBRUSH brush = CreateSolidBrush(RGB(v[4], v[5], v[6]));
        const RECT r{v[0], v[1], v[0] + v[2], v[1] + v[3]};
        const int filled = FillRect(screen, &r, brush);
        GdiFlush();
        // Reading a pixel back makes the display driver hand the drawing to the X server now.
        const bool ok = filled && GetPixel(screen, v[0], v[1]) == RGB(v[4], v[5], v[6]);
        DeleteObject(brush);
        ReleaseDC(nullptr, screen);
        return ok ? 0 : 3;
    }
    if (argc == 3 && std::wstring(argv[1]) == L"--raise") {
        const HWND hwnd = FindWindowW(nullptr, argv[2]);
        if (!hwnd) return 1;
        SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        SetForegroundWindow(hwnd);
        return 0;
    }
    if (argc == 3 && std::wstring(argv[1]) == L"--focus") {
        const HWND hwnd = FindWindowW(nullptr, argv[2]);
        if (!hwnd) return 1;
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        if (!GetGUIThreadInfo(GetWindowThreadProcessId(hwnd, nullptr), &info) || !info.hwndFocus) return 3;
        std::printf("%s\n", utf8(text(info.hwndFocus)).c_str());
        std::fflush(stdout);
        return 0;
    }
    if (argc == 4 && std::wstring(argv[1]) == L"--window-at") {
        const HWND at = WindowFromPoint(POINT{_wtoi(argv[2]), _wtoi(argv[3])});
        if (!at) return 1;
        std::printf("%s\n", utf8(text(GetAncestor(at, GA_ROOT))).c_str());
        std::fflush(stdout);
        return 0;
    }
    if (argc == 5 && std::wstring(argv[1]) == L"--text-size") {
        LOGFONTW lf{};
        lf.lfHeight = _wtoi(argv[3]);
        lf.lfWeight = FW_NORMAL;
        lf.lfCharSet = DEFAULT_CHARSET;
        lstrcpynW(lf.lfFaceName, argv[2], LF_FACESIZE);
        const HFONT font = CreateFontIndirectW(&lf);
        const HDC dc = CreateCompatibleDC(nullptr);
        const HGDIOBJ old = SelectObject(dc, font);
        RECT r{0, 0, 0, 0};
        const std::wstring s = argv[4];
        DrawTextW(dc, s.c_str(), static_cast<int>(s.size()), &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(font);
        std::printf("%ld %ld\n", r.right - r.left, r.bottom - r.top);
        std::fflush(stdout);
        return 0;
    }
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: winprobe <caption> [<window class>] | winprobe --set-caption <caption> <new caption>\n");
        return 2;
    }
    const HWND hwnd = FindWindowW(argc == 3 ? argv[2] : nullptr, argv[1]);
    if (!hwnd) return 1;
    RECT client;
    GetClientRect(hwnd, &client);
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    const auto getDpi = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    std::printf("window class=%s caption=%s\n", utf8(className(hwnd)).c_str(), utf8(text(hwnd)).c_str());
    std::printf("client %ld %ld at %ld %ld\n", client.right, client.bottom, origin.x, origin.y);
    std::printf("style 0x%08lx exstyle 0x%08lx owner %d dpi %u\n", static_cast<unsigned long>(GetWindowLongW(hwnd, GWL_STYLE)),
                static_cast<unsigned long>(GetWindowLongW(hwnd, GWL_EXSTYLE)), GetWindow(hwnd, GW_OWNER) ? 1 : 0,
                getDpi ? getDpi(hwnd) : 0u);
    EnumChildWindows(hwnd, printControl, reinterpret_cast<LPARAM>(hwnd));
    std::fflush(stdout);
    return 0;
}
