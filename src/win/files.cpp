/*
 * Reads and writes whole files through Win32 handles and turns system errors into the program's
 * own messages. Reading goes through Win32File, which opens and checks the file and then serves as
 * the FileSource for the shared readWhole. Writing goes through writeAll, which returns an error
 * code so that replaceWholeFile can remove its temporary file before throwing. Messages show the
 * path resolved by fullPath, even when the caller gave a relative one.
 */
#include "win/files.h"

#include <algorithm>

#include "core/error.h"
#include "win/handles.h"
#include "win/system_error.h"
#include "win/text.h"

namespace tavvy::win {

namespace {

// The constructor either yields an open disk file with a known size or throws. The size is taken
// once at opening, and since writers are allowed to share the file, it may change afterwards.
class Win32File final : public FileSource {
public:
    // A pipe or a device (a console, a serial port) is refused by what it is, before any read.
    explicit Win32File(const std::wstring& path)
        : path_(path),
          file_(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {
        if (!file_) fail(::GetLastError());
        if (::GetFileType(file_.get()) != FILE_TYPE_DISK) throwCannotOpen(shownPath(), kNotARegularFile);
        LARGE_INTEGER size{};
        if (!::GetFileSizeEx(file_.get(), &size)) fail(::GetLastError());
        size_ = static_cast<uint64_t>(size.QuadPart);
    }

    uint64_t size() override { return size_; }
    // May return fewer bytes than asked, at most 1 GiB a call; 0 means the end of the file.
    std::size_t read(uint8_t* out, std::size_t n) override {
        DWORD got = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n, std::size_t{1} << 30));
        if (!::ReadFile(file_.get(), out, chunk, &got, nullptr)) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_HANDLE_EOF) return 0;
            fail(code);
        }
        return got;
    }
    std::string shownPath() const override { return narrow(fullPath(path_)); }

private:
    [[noreturn]] void fail(DWORD code) const { throwCannotOpen(shownPath(), systemMessage(code)); }

    // Declared before file_ so that it is ready when the file is opened and when fail builds its
    // message.
    std::wstring path_;
    FileHandle file_;
    uint64_t size_ = 0;
};

// Writes all bytes; returns 0 or the error code.
DWORD writeAll(const std::wstring& path, std::span<const uint8_t> bytes, DWORD disposition) {
    FileHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return ::GetLastError();
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        // Counting a write of zero bytes as a failure keeps the loop from running forever; with no
        // system code to report, it becomes ERROR_WRITE_FAULT.
        if (!::WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr) || written == 0) {
            const DWORD code = ::GetLastError();
            file.close();
            return code ? code : ERROR_WRITE_FAULT;
        }
        done += written;
    }
    // An error that shows up only on closing still counts as a failed write.
    if (!file.close()) return ::GetLastError();
    return 0;
}

}  // namespace

std::wstring fullPath(const std::wstring& path) {
    // The first call returns the size needed with the terminator, the second the length without
    // it: C:\Pics\a.bmp gives 14, then 13. If the working directory changes to a longer one in
    // between, n reaches size and the path is returned as given.
    DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    std::wstring out(size, L'\0');
    const DWORD n = ::GetFullPathNameW(path.c_str(), size, out.data(), nullptr);
    if (n == 0 || n >= size) return path;
    out.resize(n);
    return out;
}

std::vector<uint8_t> readWholeFile(const std::wstring& path, const FileKind& kind) {
    Win32File file(path);
    return readWhole(file, kind);
}

void readWholeFile(const std::wstring& path, const FileKind& kind, std::vector<uint8_t>& bytes) {
    // Opening comes first, so a file that cannot be opened leaves bytes as it was.
    Win32File file(path);
    readWhole(file, kind, bytes);
}

void writeWholeFile(const std::wstring& path, std::span<const uint8_t> bytes) {
    // CREATE_ALWAYS empties an existing file on opening, so a failure after that loses the old
    // contents; replaceWholeFile avoids this.
    if (const DWORD code = writeAll(path, bytes, CREATE_ALWAYS))
        throwCannotCreate(narrow(fullPath(path)), systemMessage(code));
}

void replaceWholeFile(const std::wstring& path, std::span<const uint8_t> bytes) {
    const std::wstring target = fullPath(path);
    // "~<name>.<process id>.tmp" in the target's folder.
    const std::size_t name = target.find_last_of(L"\\/") + 1;  // 0 without a folder
    // In process 1234, C:\Pics\a.bmp is written as C:\Pics\~a.bmp.1234.tmp. The process id keeps
    // two programs saving the same file apart, and the shared folder keeps the move on one volume.
    const std::wstring temp =
        target.substr(0, name) + L"~" + target.substr(name) + L"." + std::to_wstring(::GetCurrentProcessId()) + L".tmp";
    DWORD code = writeAll(temp, bytes, CREATE_ALWAYS);
    if (code == 0 && !::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        code = ::GetLastError();
        // The system says "access denied" when another program (a picture viewer) has the old
        // file open; say that it is in use, as opening it would.
        if (code == ERROR_ACCESS_DENIED) {
            FileHandle probe(::CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!probe && ::GetLastError() == ERROR_SHARING_VIOLATION) code = ERROR_SHARING_VIOLATION;
        }
    }
    // The code is already saved, so the result of the clean-up cannot change the message.
    if (code) {
        ::DeleteFileW(temp.c_str());
        throwCannotCreate(narrow(target), systemMessage(code));
    }
}

void deleteFileQuietly(const std::wstring& path) noexcept { ::DeleteFileW(path.c_str()); }

}  // namespace tavvy::win
