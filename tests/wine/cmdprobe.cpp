// Test-only: looks at what Tavvy's commands leave behind, from outside the program.
//   cmdprobe --dialog <caption>           texts of the message box with that caption (class #32770);
//                                         exit 1 when there is none, 3 while one is closing
//   cmdprobe --press-ok <caption>         presses OK in that message box
//   cmdprobe --alpha <caption> <class>    the layered window's opacity (0..255); caption * for any
//   cmdprobe --rect <caption> <class>     "left top right bottom visible" of that window
//   cmdprobe --close <caption> <class>    asks that window to close (WM_CLOSE, as its close button does)
//   cmdprobe --hold <file>                opens the file without sharing, prints "held", keeps it
//                                         open until killed
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

void printUtf8(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    std::printf("%s\n", out.c_str());
}

std::wstring textOf(HWND hwnd) {
    wchar_t buffer[4096] = {};
    GetWindowTextW(hwnd, buffer, 4096);
    return buffer;
}

BOOL CALLBACK printChild(HWND child, LPARAM) {
    wchar_t cls[64] = {};
    GetClassNameW(child, cls, 64);
    const std::wstring text = textOf(child);
    if (!text.empty()) printUtf8(std::wstring(cls) + L": " + text);
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (argc == 3 && mode == L"--dialog") {
        const HWND box = FindWindowW(L"#32770", argv[2]);
        if (!box) return 1;
        if (!IsWindowVisible(box)) return 3;
        EnumChildWindows(box, printChild, 0);
        return 0;
    }
    if (argc == 3 && mode == L"--press-ok") {
        const HWND box = FindWindowW(L"#32770", argv[2]);
        if (!box) return 1;
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        return 0;
    }
    if (argc == 4 && mode == L"--close") {
        const HWND hwnd = FindWindowW(argv[3], std::wstring(argv[2]) == L"*" ? nullptr : argv[2]);
        return hwnd && PostMessageW(hwnd, WM_CLOSE, 0, 0) ? 0 : 1;
    }
    if (argc == 4 && (mode == L"--alpha" || mode == L"--rect")) {
        const bool anyCaption = std::wstring(argv[2]) == L"*";
        const HWND hwnd = FindWindowW(argv[3], anyCaption ? nullptr : argv[2]);
        if (!hwnd) return 1;
        if (mode == L"--alpha") {
            BYTE alpha = 0;
            DWORD flags = 0;
            if (!GetLayeredWindowAttributes(hwnd, nullptr, &alpha, &flags)) return 2;
            std::printf("%u\n", (flags & LWA_ALPHA) ? alpha : 255u);
        } else {
            RECT r{};
            GetWindowRect(hwnd, &r);
            std::printf("%ld %ld %ld %ld %d\n", r.left, r.top, r.right, r.bottom, IsWindowVisible(hwnd) ? 1 : 0);
        }
        return 0;
    }
    if (argc == 3 && mode == L"--hold") {
        const HANDLE file = CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 1;
        std::printf("held\n");
        std::fflush(stdout);
        Sleep(INFINITE);
        return 0;
    }
    std::fprintf(stderr, "usage: see the comment at the top of cmdprobe.cpp\n");
    return 2;
}
