/*
 * Saves a block of bytes to a path, either straight over the old file or through a temporary file
 * renamed into place. Both routes share one write loop that returns a Windows error code instead
 * of throwing. That lets the caller clean up first and then throw an error naming the path it was
 * asked for.
 */
#include "masking/files_win.h"

#include <climits>

#include "core/error.h"
#include "core/paths.h"
#include "win/handles.h"
#include "win/text.h"

namespace tavvy::win {

namespace {

// Writes all bytes; returns 0 or the error code.
DWORD writeAll(const std::filesystem::path& path, std::span<const uint8_t> bytes, DWORD disposition) {
    FileHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return ::GetLastError();
    std::size_t done = 0;
    while (done < bytes.size()) {
        // WriteFile takes a 32-bit count, so large data goes out in pieces of at most 1 GiB: 2.5
        // GiB takes three writes of 1, 1 and 0.5.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr) || written == 0) {
            // Taken before close, which may replace the thread's last error.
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
            // Asks for DELETE access, which fails with a sharing violation while another program
            // has the file open without delete sharing. A plain lack of permission keeps the
            // access-denied text.
            FileHandle probe(::CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!probe && ::GetLastError() == ERROR_SHARING_VIOLATION) code = ERROR_SHARING_VIOLATION;
        }
    }
    if (code) {
        ::DeleteFileW(temp.c_str());
        throwCannotCreate(utf8(target), systemMessage(code));
    }
}

void deleteFileQuietly(const std::filesystem::path& path) noexcept { ::DeleteFileW(path.c_str()); }

}  // namespace tavvy::win
