/*
 * Feeds the face detector's answer and the user's mask choice to the drawing code. FindFaceRolls
 * and BuildMaskCatalogue set up state at namespace level that DrawMasks reads later: without the
 * first, masks stay upright, and without the second, DrawMasks works with an empty list of names.
 * DrawMasks detects first, because both the rolls and the caption's count depend on the faces
 * found.
 */
#include "Masking.h"

#include "core/error.h"
#include "detector/DetectFaces.h"
#include "masking/draw_masks.h"
#include "masking/masks.h"
#include "win/files.h"
#include "win/handles.h"
#include "win/text.h"
#include "win/trace.h"

namespace tavvy {

std::unique_ptr<std::vector<std::string>> MaskList;
bool RandomMask = true;
std::string MaskName;

namespace {

GetFaceRollsFn gGetFaceRolls = nullptr;

// The roll of each of the faces the last DetectFaces call gave; empty (all upright) when the
// library has no GetFaceRolls or its answer does not fit those faces.
std::vector<float> faceRolls(std::size_t faces) {
    // The count crosses the library boundary as an int32_t, so a larger number of faces is turned
    // away before the cast.
    if (gGetFaceRolls == nullptr || faces == 0 || faces > static_cast<std::size_t>(INT32_MAX)) return {};
    std::vector<float> rolls(faces);
    // Starts at a value no real count matches, so a library that returns 0 without writing it is
    // rejected. With 3 faces, an answer of 2 also gives no rolls, since they could belong to other
    // faces.
    int32_t count = -1;
    if (gGetFaceRolls(rolls.data(), static_cast<int32_t>(faces), &count) != 0 || count != static_cast<int32_t>(faces))
        return {};
    return rolls;
}

}  // namespace

std::wstring maskFolder() {
    const std::wstring program = win::programPath();
    // The separator is kept: "C:\Tavvy\Tavvy.exe" gives "C:\Tavvy\Masks". Without a separator,
    // npos + 1 wraps to 0 and the result is the relative "Masks".
    return program.substr(0, program.find_last_of(L"\\/") + 1) + L"Masks";
}

std::vector<uint8_t> readMaskFile(const std::string& fileName, const FileKind& kind) {
    return win::readWholeFile(maskFolder() + L"\\" + win::widen(fileName), kind);
}

void LoadMaskList(std::vector<std::string>& list) {
    const std::wstring pattern = maskFolder() + L"\\*.*";
    WIN32_FIND_DATAW data{};
    const win::FindHandle find(
        ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
    if (!find) return;  // no folder, or nothing in it
    std::vector<DirEntry> entries;  // in the order the system lists them
    // The find call has already filled data with the first entry, so it is stored before asking
    // for the next.
    do {
        entries.push_back({win::narrow(data.cFileName), (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (::FindNextFileW(find.get(), &data));
    for (auto& name : maskNamesFromEntries(entries)) list.push_back(std::move(name));
}

void BuildMaskCatalogue() {
    // LoadMaskList only appends, so a fresh list keeps a repeated call from doubling the names.
    MaskList = std::make_unique<std::vector<std::string>>();
    LoadMaskList(*MaskList);
}

void FindFaceRolls() {
    // The module DetectFaces was bound from, whatever its file is called.
    HMODULE detector = nullptr;
    // The handle is borrowed: the reference count stays unchanged, so there is nothing to free.
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&DetectFaces)), &detector))
        return;
    // A missing export gives null, which faceRolls tests for.
    gGetFaceRolls =
        reinterpret_cast<GetFaceRollsFn>(reinterpret_cast<void*>(::GetProcAddress(detector, ONDRIX_GET_FACE_ROLLS)));
}

std::size_t DrawMasks(Surface& canvas, HWND mainWindow) {
    struct Faces {
        std::vector<IntRect> rects;
        // Static, because a plain function pointer carries no object; owner brings back the Faces
        // set below.
        static void add(void* owner, const TFaceRect* face) {
            static_cast<Faces*>(owner)->rects.push_back({face->Left, face->Top, face->Right, face->Bottom});
        }
    } faces;
    TFaceList list{};
    list.Owner = &faces;
    list.Add = &Faces::add;
    const int failed = DetectFaces(&list);
    win::tracePhase("detect");
    if (failed) {
        // Ends the text even if the library filled the whole buffer.
        list.Error[sizeof(list.Error) - 1] = '\0';
        throw Error(list.Error[0] ? list.Error : "The face detector failed");
    }
    const std::vector<float> rolls = faceRolls(faces.rects.size());

    ::SetWindowTextW(mainWindow, win::widen(faceCountCaption(faces.rects.size())).c_str());

    // Stands in while MaskList is still null.
    static const std::vector<std::string> kNoMasks;
    MaskPictures pictures(readMaskFile);
    drawChosenMasks(canvas, faces.rects, rolls, {MaskList ? *MaskList : kNoMasks, RandomMask, MaskName}, pictures);
    win::tracePhase("draw");
    return faces.rects.size();
}

}  // namespace tavvy
