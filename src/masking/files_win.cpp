#include "masking/files_win.h"

#include <climits>

#include "core/error.h"
#include "core/paths.h"
#include "win/text.h"

namespace tavvy::win {

namespace {

class FileHandle {
public:
    explicit FileHandle(HANDLE h) noexcept : h_(h) {}
    ~FileHandle() {
        if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE get() const noexcept { return h_; }
    bool ok() const noexcept { return h_ != INVALID_HANDLE_VALUE; }
    // Closes now and returns whether closing succeeded (a late write error shows up here).
    bool close() noexcept {
        const bool ok = ::CloseHandle(h_) != 0;
        h_ = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE h_;
};

// Writes all bytes; returns 0 or the error code.
DWORD writeAll(const std::filesystem::path& path, std::span<const uint8_t> bytes, DWORD disposition) {
    FileHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.ok()) return ::GetLastError();
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr) || written == 0) {
            const DWORD code = ::GetLastError();
            file.close();
            return code ? code : ERROR_WRITE_FAULT;
        }
        done += written;
    }
    if (!file.close()) return ::GetLastError();
    return 0;
}

}  // namespace

std::string systemMessage(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (n && buffer) text.assign(buffer, n);
    if (buffer) ::LocalFree(buffer);
    if (text.empty()) return "System error.  Code: " + std::to_string(code);
    return trimSystemMessage(narrow(text));
}

std::filesystem::path fullPath(const std::filesystem::path& path) {
    const std::wstring& in = path.native();
    DWORD size = ::GetFullPathNameW(in.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    std::wstring out(size, L'\0');
    const DWORD n = ::GetFullPathNameW(in.c_str(), size, out.data(), nullptr);
    if (n == 0 || n >= size) return path;
    out.resize(n);
    return out;
}

std::vector<uint8_t> readWholeFile(const std::filesystem::path& path) {
    FileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    auto fail = [&](DWORD code) { throwCannotOpen(utf8(fullPath(path)), systemMessage(code)); };
    if (!file.ok()) fail(::GetLastError());
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) fail(::GetLastError());
    // Nothing the program reads (a mask, a snapshot) comes near this; refuse before allocating.
    if (size.QuadPart < 0 || static_cast<uint64_t>(size.QuadPart) > (uint64_t{1} << 30)) fail(ERROR_FILE_TOO_LARGE);
    std::vector<uint8_t> bytes(static_cast<std::size_t>(size.QuadPart));
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        if (!::ReadFile(file.get(), bytes.data() + done, chunk, &got, nullptr)) fail(::GetLastError());
        if (got == 0) break;  // the file shrank meanwhile: the reader sees a short file
        done += got;
    }
    bytes.resize(done);
    return bytes;
}

void writeWholeFile(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    if (const DWORD code = writeAll(path, bytes, CREATE_ALWAYS))
        throwCannotCreate(utf8(fullPath(path)), systemMessage(code));
}

void replaceWholeFile(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    const std::filesystem::path target = fullPath(path);
    const std::filesystem::path temp =
        target.parent_path() / (L"~" + target.filename().native() + L"." + std::to_wstring(::GetCurrentProcessId()) + L".tmp");
    DWORD code = writeAll(temp, bytes, CREATE_ALWAYS);
    if (code == 0 && !::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        code = ::GetLastError();
        // The system says "access denied" when another program (a picture viewer) has the old
        // file open; say that it is in use, as opening it would.
        if (code == ERROR_ACCESS_DENIED) {
            FileHandle probe(::CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!probe.ok() && ::GetLastError() == ERROR_SHARING_VIOLATION) code = ERROR_SHARING_VIOLATION;
        }
    }
    if (code) {
        ::DeleteFileW(temp.c_str());
        throwCannotCreate(utf8(target), systemMessage(code));
    }
}

void deleteFileQuietly(const std::filesystem::path& path) noexcept { ::DeleteFileW(path.c_str()); }

}  // namespace tavvy::win
