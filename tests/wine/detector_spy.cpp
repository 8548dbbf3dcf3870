// Test-only stand-in for Ondrix.dll: records what the program looks like at the moment it asks
// for faces (right after the snapshot), then answers as spy.ini in the working directory says.
//   spy.ini: "fail <message>" to fail with that message, otherwise "face L T R B [ROLL]" or nothing.
// The record goes to spy.txt: "alpha <0..255> snapshot <bytes or -1> cursor <wait|other>", and
// once the program's thread handles messages again (the command has ended, an error box may be
// up) the cursor it shows then to spy-after.txt: "cursor <arrow|wait|other>".
// Built twice: detector_spy.dll has DetectFaces only (a detector library from before roll
// angles: ROLL is ignored), detector_spy_roll.dll also exports GetFaceRolls, reporting ROLL
// (0 when left out) for its face.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <span>

#include "detector/DetectFaces.h"
#include "win/files.h"

namespace {

TFaceRect g_face;
int32_t g_faces = 0;
float g_roll = 0;

const char* cursorName() {
    const HCURSOR c = GetCursor();  // this thread's: the program's
    return c == LoadCursorW(nullptr, IDC_WAIT) ? "wait" : c == LoadCursorW(nullptr, IDC_ARROW) ? "arrow" : "other";
}

// The test reads a record as soon as its file appears: put it in place whole, through a
// temporary file, as the program saves its pictures. A record that cannot be written is missing,
// and the test waiting for it says so.
void publish(const wchar_t* name, const char* text) {
    try {
        tavvy::win::replaceWholeFile(name, std::span(reinterpret_cast<const uint8_t*>(text), std::strlen(text)));
    } catch (...) {
    }
}

void CALLBACK afterCommand(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    char text[64];
    std::snprintf(text, sizeof text, "cursor %s\n", cursorName());
    publish(L"spy-after.txt", text);
}

}  // namespace

#ifdef SPY_ROLL
extern "C" ONDRIX_API int GetFaceRolls(float* rolls, int32_t capacity, int32_t* count) {
    if (count == nullptr) return 1;
    *count = g_faces;
    if (capacity < g_faces || (g_faces > 0 && rolls == nullptr)) return 1;
    if (g_faces > 0) rolls[0] = g_roll;
    return 0;
}
#endif

extern "C" ONDRIX_API int DetectFaces(TFaceList* list) {
    BYTE alpha = 255;
    DWORD flags = 0;
    const HWND main = FindWindowW(L"TMainForm", nullptr);
    if (main && GetLayeredWindowAttributes(main, nullptr, &alpha, &flags) && !(flags & LWA_ALPHA)) alpha = 255;
    long long snapshot = -1;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExW(ONDRIX_SNAPSHOT_FILE, GetFileExInfoStandard, &data))
        snapshot = (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    char text[128];
    std::snprintf(text, sizeof text, "alpha %u snapshot %lld cursor %s\n", alpha, snapshot, cursorName());
    publish(L"spy.txt", text);

    SetTimer(nullptr, 0, 1, afterCommand);

    char line[512] = {};
    if (FILE* in = std::fopen("spy.ini", "r")) {
        if (!std::fgets(line, sizeof line, in)) line[0] = '\0';
        std::fclose(in);
    }
    line[std::strcspn(line, "\r\n")] = '\0';
    g_faces = 0;
    g_roll = 0;
    if (std::strncmp(line, "fail ", 5) == 0) {
        std::snprintf(list->Error, sizeof list->Error, "%s", line + 5);
        return 1;
    }
    if (std::sscanf(line, "face %d %d %d %d %f", &g_face.Left, &g_face.Top, &g_face.Right, &g_face.Bottom,
                    &g_roll) >= 4) {
        g_faces = 1;
        list->Add(list->Owner, &g_face);
    }
    return 0;
}
