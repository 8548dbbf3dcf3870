// Ondrix.dll: DetectFaces reads "Bitmap.bmp" from the working directory and hands the faces
// to the caller's list. Nothing thrown inside gets past this file.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "DetectFaces.h"
#include "core/error.h"
#include "core/pixmap.h"
#include "detector/engine.h"

namespace {

std::string narrow(const wchar_t* text, int length) {
    if (length <= 0) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
    return out;
}

std::string systemMessage(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = (n && buffer) ? narrow(buffer, static_cast<int>(n)) : std::string();
    if (buffer) ::LocalFree(buffer);
    if (text.empty()) return "System error.  Code: " + std::to_string(code);
    return tavvy::trimSystemMessage(text);
}

std::string fullPathOf(const wchar_t* name) {
    const DWORD size = ::GetFullPathNameW(name, 0, nullptr, nullptr);
    if (size > 0) {
        std::wstring out(size, L'\0');
        const DWORD n = ::GetFullPathNameW(name, size, out.data(), nullptr);
        if (n > 0 && n < size) return narrow(out.c_str(), static_cast<int>(n));
    }
    return narrow(name, static_cast<int>(std::wcslen(name)));
}

class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

// The whole snapshot file. A snapshot never comes near the size limit; anything larger is
// refused before allocating.
std::vector<uint8_t> readSnapshot(const wchar_t* name) {
    auto fail = [&](DWORD code) { tavvy::throwCannotOpen(fullPathOf(name), systemMessage(code)); };
    Handle file(::CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) fail(::GetLastError());
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) fail(::GetLastError());
    const uint64_t limit = tavvy::kMaxPixelBytes + (uint64_t{1} << 20);
    if (size.QuadPart < 0 || static_cast<uint64_t>(size.QuadPart) > limit) fail(ERROR_FILE_TOO_LARGE);
    std::vector<uint8_t> bytes(static_cast<std::size_t>(size.QuadPart));
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, std::size_t{1} << 30));
        if (!::ReadFile(file.get(), bytes.data() + done, chunk, &got, nullptr)) fail(::GetLastError());
        if (got == 0) break;  // the file shrank while reading: the BMP reader reports it truncated
        done += got;
    }
    bytes.resize(done);
    return bytes;
}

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

// The rectangles of the last call: owned here, valid until the next call.
std::mutex gLock;
std::vector<TFaceRect> gFaces;

}  // namespace

extern "C" ONDRIX_API int DetectFaces(TFaceList* list) {
    if (list == nullptr) return 1;
    list->Error[0] = '\0';
    try {
        const std::vector<uint8_t> bytes = readSnapshot(ONDRIX_SNAPSHOT_FILE);
        const std::vector<tavvy::detector::Face> faces = tavvy::detector::detectFacesInBmp(bytes);
        std::lock_guard<std::mutex> lock(gLock);
        gFaces.clear();
        gFaces.reserve(faces.size());
        for (const auto& f : faces) gFaces.push_back({f.left, f.top, f.right, f.bottom});
        if (list->Add) {
            for (const TFaceRect& r : gFaces) list->Add(list->Owner, &r);
        }
        return 0;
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
