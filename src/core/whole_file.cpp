#include "core/whole_file.h"

#include <algorithm>

#include "core/error.h"

namespace tavvy {
namespace {

[[noreturn]] void tooLarge(const FileSource& file, uint64_t size, uint64_t limit) {
    throw Error("The file \"" + file.shownPath() + "\" is too large: " + std::to_string(size) +
                " bytes, above the limit of " + std::to_string(limit) + " bytes");
}

// Reads until out is full or the file ends; returns the bytes read.
std::size_t readFully(FileSource& file, uint8_t* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const std::size_t got = file.read(out + done, n - done);
        if (got == 0) break;
        done += got;
    }
    return done;
}

}  // namespace

std::vector<uint8_t> readWhole(FileSource& file, const FileKind& kind) {
    std::vector<uint8_t> bytes;
    readWhole(file, kind, bytes);
    return bytes;
}

void readWhole(FileSource& file, const FileKind& kind, std::vector<uint8_t>& bytes) {
    const uint64_t size = file.size();
    bytes.resize(static_cast<std::size_t>(std::min<uint64_t>(kind.headBytes, size)));
    bytes.resize(readFully(file, bytes.data(), bytes.size()));
    // A head shorter than asked for is the whole file (or all that is left of one that shrank).
    if (kind.checkHead) kind.checkHead(bytes, bytes.size() < kind.headBytes ? bytes.size() : size);
    if (size > kind.maxBytes) tooLarge(file, size, kind.maxBytes);
    const std::size_t head = bytes.size();
    bytes.resize(static_cast<std::size_t>(size));
    bytes.resize(head + readFully(file, bytes.data() + head, bytes.size() - head));
}

}  // namespace tavvy
