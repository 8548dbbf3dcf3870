// Test helper for the Wine bench: shows a BMP picture in a borderless window at a given place
// and repaints it on WM_PAINT, so that pictures of faces behave like real windows (they are
// repainted by InvalidateRect(NULL, ...), which the bare X root is not).
//
//   showpic.exe picture.bmp x y [width height [dx dy steps]]
//
// Without width and height the picture is shown at its own size. With dx dy steps the window
// moves by (dx, dy) every 66 ms, `steps` times (a picture moving across the screen), from the
// moment a file named like the picture with ".go" added appears beside it; with a negative
// `steps` it goes back and forth for ever, -steps moves each way. The window's caption is
// "showpic <file name>", for finding it with xdotool, from the moment the picture is painted.
#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <string>

namespace {

HBITMAP picture = nullptr;
int pictureWidth = 0, pictureHeight = 0;
int moveX = 0, moveY = 0, movesLeft = 0;
int leg = 0;  // moves each way when it goes back and forth, else 0
std::wstring goFile;  // the move starts when this file exists
bool moving = false;

LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        const HDC dc = BeginPaint(hwnd, &ps);
        RECT client;
        GetClientRect(hwnd, &client);
        const HDC memory = CreateCompatibleDC(dc);
        const HGDIOBJ old = SelectObject(memory, picture);
        SetStretchBltMode(dc, HALFTONE);
        StretchBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, pictureWidth, pictureHeight, SRCCOPY);
        SelectObject(memory, old);
        DeleteDC(memory);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_TIMER: {
        if (!moving && GetFileAttributesW(goFile.c_str()) == INVALID_FILE_ATTRIBUTES) return 0;
        moving = true;
        RECT r;
        GetWindowRect(hwnd, &r);
        SetWindowPos(hwnd, nullptr, r.left + moveX, r.top + moveY, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        if (--movesLeft > 0) return 0;
        if (leg > 0) {  // back the other way
            moveX = -moveX;
            moveY = -moveY;
            movesLeft = leg;
        } else {
            KillTimer(hwnd, 1);
        }
        return 0;
    }
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default: return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

bool parseInt(const wchar_t* text, int& value) {
    wchar_t* end = nullptr;
    const long v = std::wcstol(text, &end, 10);
    if (end == text || *end != L'\0') return false;
    value = static_cast<int>(v);
    return true;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    int x = 0, y = 0, w = 0, h = 0;
    if (!argv || (argc != 4 && argc != 6 && argc != 9) || !parseInt(argv[2], x) || !parseInt(argv[3], y) ||
        (argc >= 6 && (!parseInt(argv[4], w) || !parseInt(argv[5], h))) ||
        (argc == 9 && (!parseInt(argv[6], moveX) || !parseInt(argv[7], moveY) || !parseInt(argv[8], movesLeft)))) {
        MessageBoxW(nullptr, L"usage: showpic picture.bmp x y [width height [dx dy steps]]", L"showpic", MB_OK);
        return 2;
    }
    picture = static_cast<HBITMAP>(LoadImageW(nullptr, argv[1], IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
    if (!picture) {
        MessageBoxW(nullptr, (std::wstring(L"cannot load ") + argv[1]).c_str(), L"showpic", MB_OK);
        return 1;
    }
    BITMAP info{};
    GetObjectW(picture, sizeof info, &info);
    pictureWidth = info.bmWidth;
    pictureHeight = info.bmHeight;
    if (argc == 4) {
        w = pictureWidth;
        h = pictureHeight;
    }

    std::wstring name = argv[1];
    const auto slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos) name = name.substr(slash + 1);
    const std::wstring caption = L"showpic " + name;

    WNDCLASSW wc{};
    wc.lpfnWndProc = procedure;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = L"TavvyShowPicture";
    RegisterClassW(&wc);
    // The caption tests wait for comes once the picture is painted and on the screen: a test
    // that takes the screen as soon as the window is there would otherwise, on a busy machine,
    // take a window not yet painted.
    const HWND hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, wc.lpszClassName, L"showpic", WS_POPUP, x, y, w, h, nullptr,
                                      nullptr, instance, nullptr);
    if (!hwnd) return 1;
    ShowWindow(hwnd, SW_SHOWNOACTIVATE);
    UpdateWindow(hwnd);
    GdiFlush();
    SetWindowTextW(hwnd, caption.c_str());
    goFile = std::wstring(argv[1]) + L".go";
    if (movesLeft < 0) movesLeft = leg = -movesLeft;
    if (movesLeft > 0) SetTimer(hwnd, 1, 66, nullptr);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    DeleteObject(picture);
    LocalFree(argv);
    return 0;
}
