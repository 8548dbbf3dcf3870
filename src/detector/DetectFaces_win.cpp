// Ondrix.dll: DetectFaces reads "Bitmap.bmp" from the working directory and hands the faces
// to the caller's list. Nothing thrown inside gets past this file: every failure, running out
// of memory or threads included, comes back as the message in list->Error.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "DetectFaces.h"
#include "core/error.h"
#include "detector/detector.h"
#include "follow/face_source.h"
#include "image/picture_files.h"
#include "win/files.h"

namespace {

void setError(char* error, std::size_t size, const char* message) {
    if (error == nullptr || size == 0) return;
    // Cut at a character boundary so the caller always gets valid UTF-8.
    std::size_t n = std::strlen(message);
    if (n >= size) {
        n = size - 1;
        while (n > 0 && (static_cast<unsigned char>(message[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(error, message, n);
    error[n] = '\0';
}

void setError(TFaceList* list, const char* message) { setError(list->Error, sizeof list->Error, message); }

// The rectangles of the call that returned last: owned here, kept until another call returns.
// Each call fills its own and hands them to the caller's list outside the lock, so a list that
// calls DetectFaces again from its Add (or another thread calling meanwhile) neither waits
// for this call nor pulls its rectangles from under it.
std::mutex gLock;
std::shared_ptr<const std::vector<TFaceRect>> gFaces;

// The snapshot file's bytes, read into the same memory call after call (a screen's worth of fresh
// memory each call would cost its first touch every time). Held only while a call reads and
// detects: a list's Add may call again.
std::mutex gSnapshotLock;
std::vector<uint8_t> gSnapshot;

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

// The library's detector, made on first use and kept (with its threads and buffers) for the
// process's life: never destroyed, because inside a DLL the process's exit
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
        std::vector<tavvy::detector::Face> faces;
        {
            std::lock_guard<std::mutex> lock(gSnapshotLock);
            tavvy::win::readWholeFile(ONDRIX_SNAPSHOT_FILE, tavvy::kSnapshotFileKind, gSnapshot);
            faces = detector().detectInBmp(gSnapshot);  // a 32-bit snapshot is read where it lies
        }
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

namespace {

// The caller's rows are read where they lie, a stride apart: no copy of the picture is made.
std::vector<tavvy::detector::Face> findFaces(const TFacePicture& picture, const TFaceRect* around) {
    if (picture.Pixels == nullptr || picture.Width <= 0 || picture.Height <= 0 ||
        !tavvy::checkedImageBytes(picture.Width, picture.Height, 4) ||
        picture.Stride < static_cast<int64_t>(picture.Width) * 4)
        throw tavvy::Error("The picture to find faces in is not valid");
    const tavvy::PixelView pixels(picture.Width, picture.Height, picture.Pixels, picture.Stride);
    if (around == nullptr) return detector().detect(pixels);
    const tavvy::RectF box{static_cast<float>(around->Left), static_cast<float>(around->Top),
                           static_cast<float>(around->Right), static_cast<float>(around->Bottom)};
    return tavvy::follow::facesNear(detector(), pixels, box);  // only the box, score and roll go back
}

}  // namespace

extern "C" ONDRIX_API int FindFaces(const TFacePicture* picture, const TFaceRect* around, TFoundFace* faces,
                                    int32_t capacity, int32_t* count, char* error, int32_t errorSize) {
    const std::size_t errorBytes = errorSize > 0 ? static_cast<std::size_t>(errorSize) : 0;
    if (error != nullptr && errorBytes > 0) error[0] = '\0';
    if (count == nullptr) return 1;
    *count = 0;
    try {
        if (picture == nullptr) throw tavvy::Error("The picture to find faces in is not valid");
        const std::vector<tavvy::detector::Face> found = findFaces(*picture, around);
        const std::size_t n = std::min(found.size(), static_cast<std::size_t>(INT32_MAX));
        for (std::size_t i = 0; i < n && faces != nullptr && i < static_cast<std::size_t>(std::max(capacity, 0)); ++i) {
            const auto& f = found[i];
            faces[i] = {static_cast<float>(f.box.left), static_cast<float>(f.box.top), static_cast<float>(f.box.right),
                        static_cast<float>(f.box.bottom), f.score, f.roll};
        }
        *count = static_cast<int32_t>(n);
        return 0;
    } catch (const tavvy::Error& e) {
        setError(error, errorBytes, e.message().c_str());
    } catch (const std::bad_alloc&) {
        setError(error, errorBytes, "Out of memory while finding faces");
    } catch (const std::exception& e) {
        setError(error, errorBytes, e.what());
    } catch (...) {
        setError(error, errorBytes, "Face detection failed");
    }
    return 1;
}
