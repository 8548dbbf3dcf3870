#include "core/whole_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "core/error.h"
#include "core/paths.h"

namespace tavvy {
namespace {

// size is nothing when the file's size is unknown (a pipe that went on past the limit).
[[noreturn]] void tooLarge(const FileSource& file, std::optional<uint64_t> size, uint64_t limit) {
    throw Error("The file \"" + file.shownPath() + "\" is too large: " +
                (size ? std::to_string(*size) + " bytes, above" : std::string("above")) + " the limit of " +
                std::to_string(limit) + " bytes");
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

class StdFile final : public FileSource {
public:
    explicit StdFile(const std::filesystem::path& path) : path_(path) {
        in_.open(path, std::ios::binary);
        if (!in_) fail();
    }

    std::optional<uint64_t> size() override {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path_, ec)) return std::nullopt;
        const uintmax_t n = std::filesystem::file_size(path_, ec);
        if (ec) return std::nullopt;
        return static_cast<uint64_t>(n);
    }
    std::size_t read(uint8_t* out, std::size_t n) override {
        errno = 0;
        in_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
        if (in_.bad()) fail();
        return static_cast<std::size_t>(in_.gcount());
    }
    std::string shownPath() const override {
        std::error_code ec;
        const auto full = std::filesystem::absolute(path_, ec);
        return utf8(ec ? path_ : full);
    }

private:
    [[noreturn]] void fail() const { throwCannotOpen(shownPath(), trimSystemMessage(std::strerror(errno))); }

    std::filesystem::path path_;
    std::ifstream in_;
};

}  // namespace

std::vector<uint8_t> readWhole(FileSource& file, const FileKind& kind) {
    const std::optional<uint64_t> size = file.size();
    std::vector<uint8_t> bytes(static_cast<std::size_t>(std::min<uint64_t>(kind.headBytes, size.value_or(kind.headBytes))));
    bytes.resize(readFully(file, bytes.data(), bytes.size()));
    if (kind.checkHead) kind.checkHead(bytes);

    if (size) {
        if (*size > kind.maxBytes) tooLarge(file, *size, kind.maxBytes);
        const std::size_t head = bytes.size();
        bytes.resize(static_cast<std::size_t>(*size));
        bytes.resize(head + readFully(file, bytes.data() + head, bytes.size() - head));
        return bytes;
    }
    // No size known (a pipe or a device): read in pieces, refusing once past the cap.
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    for (;;) {
        const std::size_t have = bytes.size();
        // have <= maxBytes here, so one byte past the cap is the most ever held.
        const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(kPiece, kind.maxBytes + 1 - have));
        bytes.resize(have + want);
        const std::size_t got = readFully(file, bytes.data() + have, want);
        bytes.resize(have + got);
        if (bytes.size() > kind.maxBytes) tooLarge(file, std::nullopt, kind.maxBytes);
        if (got < want) return bytes;
    }
}

std::vector<uint8_t> readWholeFileStd(const std::filesystem::path& path, const FileKind& kind) {
    StdFile file(path);
    return readWhole(file, kind);
}

}  // namespace tavvy
