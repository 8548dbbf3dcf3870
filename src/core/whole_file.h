#pragma once
// Reading a whole file into memory, refusing before the bytes are taken in: the file must be a
// regular file (not a pipe, a device or a socket), its first bytes and its size must suit the
// expected format, and its size must not pass the kind's cap.
// One reader for everything the program and its tools read; each platform supplies only the
// opened file (a FileSource): POSIX here, the Windows API in win/files.h.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tavvy {

// What one kind of file may be.
struct FileKind {
    uint64_t maxBytes = 0;     // larger files are refused unread
    std::size_t headBytes = 0; // how many leading bytes checkHead sees (fewer when the file is shorter)
    // Judges the file by its head and its size before the rest is read: throws the format's own
    // error when they already refuse it (another format, declared dimensions above the limits,
    // declared sizes that the file cannot hold). Null accepts any file.
    void (*checkHead)(std::span<const uint8_t> head, uint64_t fileSize) = nullptr;
};

// The reason given for a path that names a pipe, a device or a socket, which are refused by
// what they are before anything is read from them (a pipe may never end, or never start).
inline constexpr char kNotARegularFile[] = "Not a regular file";

// An opened regular file, as a platform offers it. read and size throw the platform's
// "Cannot open file "%s". %s" error.
class FileSource {
public:
    virtual ~FileSource() = default;
    virtual uint64_t size() = 0;                                // the size when opened
    virtual std::size_t read(uint8_t* out, std::size_t n) = 0;  // 0 at the end
    virtual std::string shownPath() const = 0;                  // the full path, for messages
};

// The head is checked first, then the size against the cap, then the whole file is read.
// A file that grows meanwhile is read only up to its size when opened; one that shrinks comes
// back short. A file above the cap:
// "The file "%s" is too large: %llu bytes, above the limit of %llu bytes".
std::vector<uint8_t> readWhole(FileSource& file, const FileKind& kind);

// The same into `bytes`, whose memory is reused when it is large enough (a reader of the same
// file again and again takes nothing new). After a refusal `bytes` holds some of the file.
void readWhole(FileSource& file, const FileKind& kind, std::vector<uint8_t>& bytes);

// The portable platform: POSIX calls (the standard library on Windows), errno's text as the
// reason. Opening never waits for a writer of a named pipe; a path that is not a regular file
// is refused with kNotARegularFile as the reason.
std::vector<uint8_t> readWholeFileStd(const std::filesystem::path& path, const FileKind& kind);

}  // namespace tavvy
