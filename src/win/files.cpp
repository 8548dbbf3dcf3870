#include "win/files.h"

#include <algorithm>

#include "core/error.h"
#include "core/paths.h"
#include "win/handles.h"
#include "win/text.h"

namespace tavvy::win {

namespace {

class Win32File final : public FileSource {
public:
    explicit Win32File(const std::filesystem::path& path)
        : path_(path),
          file_(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {
        if (!file_) fail(::GetLastError());
    }

    std::optional<uint64_t> size() override {
        if (::GetFileType(file_.get()) != FILE_TYPE_DISK) return std::nullopt;
        LARGE_INTEGER size{};
        if (!::GetFileSizeEx(file_.get(), &size)) fail(::GetLastError());
        return static_cast<uint64_t>(size.QuadPart);
    }
    std::size_t read(uint8_t* out, std::size_t n) override {
        DWORD got = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n, std::size_t{1} << 30));
        if (!::ReadFile(file_.get(), out, chunk, &got, nullptr)) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
            fail(code);
        }
        return got;
    }
    std::string shownPath() const override { return utf8(fullPath(path_)); }

private:
    [[noreturn]] void fail(DWORD code) const { throwCannotOpen(shownPath(), systemMessage(code)); }

    std::filesystem::path path_;
    FileHandle file_;
};

}  // namespace

std::string systemMessage(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    struct Free {
        wchar_t* p;
        ~Free() {
            if (p) ::LocalFree(p);
        }
    } owner{buffer};
    std::wstring text;
    if (n && buffer) text.assign(buffer, n);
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

std::vector<uint8_t> readWholeFile(const std::filesystem::path& path, const FileKind& kind) {
    Win32File file(path);
    return readWhole(file, kind);
}

}  // namespace tavvy::win
