// Ondrix.dll: DetectFaces reads "Bitmap.bmp" from the working directory and hands the faces
// to the caller's list. Nothing thrown inside gets past this file: every failure, running out
// of memory or threads included, comes back as the message in list->Error.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "DetectFaces.h"
#include "core/error.h"
#include "detector/detector.h"
#include "image/picture_files.h"
#include "win/files.h"

namespace {

void setError(TFaceList* list, const char* message) {
    // Cut at a character boundary so the caller always gets valid UTF-8.
    std::size_t n = std::strlen(message);
    if (n >= sizeof list->Error) {
        n = sizeof list->Error - 1;
        while (n > 0 && (static_cast<unsigned char>(message[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(list->Error, message, n);
    list->Error[n] = '\0';
}

// The rectangles of the call that returned last: owned here, kept until another call returns.
// Each call fills its own and hands them to the caller's list outside the lock, so a list that
// calls DetectFaces again from its Add (or another thread calling meanwhile) neither waits
// for this call nor pulls its rectangles from under it.
std::mutex gLock;
std::shared_ptr<const std::vector<TFaceRect>> gFaces;

// The roll angles of the last call's faces, for GetFaceRolls.
std::mutex gRollLock;
std::vector<float> gRolls;

std::vector<float> rollsOf(const std::vector<tavvy::detector::Face>& faces) {
    std::vector<float> rolls;
    rolls.reserve(faces.size());
    for (const auto& f : faces) rolls.push_back(f.roll);
    return rolls;
}

// Replaces the kept rolls (allocates nothing: the vector is built beforehand).
void keepRolls(std::vector<float> rolls) {
    std::lock_guard<std::mutex> lock(gRollLock);
    gRolls.swap(rolls);
}

// The library's detector, made on first use and kept (with its threads, buffers and decoded
// snapshot) for the process's life: never destroyed, because inside a DLL the process's exit
// stops the threads before static destructors would run.
tavvy::detector::Detector& detector() {
    static std::mutex made;
    static tavvy::detector::Detector* kept = nullptr;
    std::lock_guard<std::mutex> lock(made);
    if (!kept) kept = new tavvy::detector::Detector();
    return *kept;
}

}  // namespace

extern "C" ONDRIX_API int GetFaceRolls(float* rolls, int32_t capacity, int32_t* count) {
    if (count == nullptr) return 1;
    std::lock_guard<std::mutex> lock(gRollLock);
    const std::size_t n = gRolls.size();
    *count = static_cast<int32_t>(n);
    if (capacity < 0 || static_cast<std::size_t>(capacity) < n || (n > 0 && rolls == nullptr)) return 1;
    if (n > 0) std::memcpy(rolls, gRolls.data(), n * sizeof(float));
    return 0;
}

extern "C" ONDRIX_API int DetectFaces(TFaceList* list) {
    if (list == nullptr) return 1;
    list->Error[0] = '\0';
    try {
        keepRolls({});  // a failed call leaves no rolls behind
        const std::vector<uint8_t> bytes = tavvy::win::readWholeFile(ONDRIX_SNAPSHOT_FILE, tavvy::kSnapshotFileKind);
        const std::vector<tavvy::detector::Face> faces = detector().detectInBmp(bytes);
        std::vector<float> rolls = rollsOf(faces);
        auto mine = std::make_shared<std::vector<TFaceRect>>();
        mine->reserve(faces.size());
        for (const auto& f : faces) mine->push_back({f.box.left, f.box.top, f.box.right, f.box.bottom});
        if (list->Add) {
            for (const TFaceRect& r : *mine) list->Add(list->Owner, &r);
        }
        std::shared_ptr<const std::vector<TFaceRect>> previous;
        {
            std::lock_guard<std::mutex> lock(gLock);
            previous = std::exchange(gFaces, std::move(mine));
            keepRolls(std::move(rolls));  // these faces' rolls, switched together with them
        }
        return 0;  // the previous call's rectangles are freed here, outside the lock
    } catch (const tavvy::Error& e) {
        setError(list, e.message().c_str());
    } catch (const std::bad_alloc&) {
        setError(list, "Out of memory while finding faces");
    } catch (const std::exception& e) {
        setError(list, e.what());
    } catch (...) {
        setError(list, "Face detection failed");
    }
    return 1;
}
