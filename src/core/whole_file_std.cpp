// readWholeFileStd: the portable platform's files for readWhole (core/whole_file.cpp). Apart from
// the reader itself, so that a program that reads through its own platform (the Windows program
// and Ondrix.dll) carries none of std::filesystem and the streams.
#include "core/whole_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "core/error.h"
#include "core/paths.h"

namespace tavvy {
namespace {

std::string absoluteText(const std::filesystem::path& path) {
    std::error_code ec;
    const auto full = std::filesystem::absolute(path, ec);
    return utf8(ec ? path : full);
}

#ifdef _WIN32
// The program reads through win/files.h; this serves the portable tools built for Windows.
class StdFile final : public FileSource {
public:
    explicit StdFile(const std::filesystem::path& path) : path_(path) {
        std::error_code ec;
        const auto status = std::filesystem::status(path, ec);
        if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
            !std::filesystem::is_directory(status))
            throwCannotOpen(shownPath(), kNotARegularFile);
        in_.open(path, std::ios::binary);
        if (!in_) fail();
        size_ = std::filesystem::file_size(path, ec);
        if (ec) fail();
    }
    uint64_t size() override { return size_; }
    std::size_t read(uint8_t* out, std::size_t n) override {
        errno = 0;
        in_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
        if (in_.bad()) fail();
        return static_cast<std::size_t>(in_.gcount());
    }
    std::string shownPath() const override { return absoluteText(path_); }

private:
    [[noreturn]] void fail() const { throwCannotOpen(shownPath(), trimSystemMessage(std::strerror(errno))); }

    std::filesystem::path path_;
    std::ifstream in_;
    uint64_t size_ = 0;
};
#else
class StdFile final : public FileSource {
public:
    // O_NONBLOCK: opening a named pipe that no one writes to returns at once instead of waiting;
    // the pipe is then refused by what it is.
    explicit StdFile(const std::filesystem::path& path)
        : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)) {
        if (fd_.fd < 0) fail(errno);
        struct stat st {};
        if (::fstat(fd_.fd, &st) != 0) fail(errno);
        if (S_ISDIR(st.st_mode)) fail(EISDIR);
        if (!S_ISREG(st.st_mode)) throwCannotOpen(shownPath(), kNotARegularFile);
        size_ = static_cast<uint64_t>(st.st_size);
    }

    uint64_t size() override { return size_; }
    std::size_t read(uint8_t* out, std::size_t n) override {
        for (;;) {
            const ssize_t got = ::read(fd_.fd, out, std::min<std::size_t>(n, std::size_t{1} << 30));
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) fail(errno);
        }
    }
    std::string shownPath() const override { return absoluteText(path_); }

private:
    [[noreturn]] void fail(int code) const { throwCannotOpen(shownPath(), trimSystemMessage(std::strerror(code))); }

    // Closed however the constructor ends.
    struct Descriptor {
        int fd;
        explicit Descriptor(int d) : fd(d) {}
        ~Descriptor() {
            if (fd >= 0) ::close(fd);
        }
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
    };

    std::filesystem::path path_;
    Descriptor fd_;
    uint64_t size_ = 0;
};
#endif

}  // namespace

std::vector<uint8_t> readWholeFileStd(const std::filesystem::path& path, const FileKind& kind) {
    StdFile file(path);
    return readWhole(file, kind);
}

}  // namespace tavvy
