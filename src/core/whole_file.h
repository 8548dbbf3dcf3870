#pragma once
// Reading a whole file into memory, refusing before the bytes are taken in: the file's first
// bytes must look like the expected format, and its size must not pass the kind's cap.
// One reader for everything the program and its tools read; each platform supplies only the
// opened file (a FileSource): the standard library here, the Windows API in win/files.h.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavvy {

// What one kind of file may be.
struct FileKind {
    uint64_t maxBytes = 0;     // larger files are refused unread
    std::size_t headBytes = 0; // how many leading bytes checkHead sees (fewer when the file is shorter)
    // Throws the format's own error when the head is not that format; null accepts any head.
    void (*checkHead)(std::span<const uint8_t> head) = nullptr;
};

// An opened file, as a platform offers it. read and size throw the platform's
// "Cannot open file "%s". %s" error.
class FileSource {
public:
    virtual ~FileSource() = default;
    virtual std::optional<uint64_t> size() = 0;                 // nothing for pipes and devices
    virtual std::size_t read(uint8_t* out, std::size_t n) = 0;  // 0 at the end
    virtual std::string shownPath() const = 0;                  // the full path, for messages
};

// The head is checked first, then the size, then the whole file is read. A file that grows
// meanwhile is read only up to its size when opened; one that shrinks comes back short.
// A file above the cap: "The file "%s" is too large: %llu bytes, above the limit of %llu bytes".
std::vector<uint8_t> readWhole(FileSource& file, const FileKind& kind);

// The portable platform: the standard library, errno's text as the reason.
std::vector<uint8_t> readWholeFileStd(const std::filesystem::path& path, const FileKind& kind);

}  // namespace tavvy
