#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/error.h"
#include "core/whole_file.h"
#include "test_error.h"

using namespace tavvy;
using tavvy::test::errorOf;

namespace {

void checkAB(std::span<const uint8_t> head) {
    if (head.size() < 2 || head[0] != 'A' || head[1] != 'B') throw Error("not an AB file");
}
constexpr FileKind kAB{16, 2, &checkAB};

struct TempDir {
    std::filesystem::path path = std::filesystem::temp_directory_path() / ("tavvy-whole-file-" + std::to_string(::getpid()));
    TempDir() { std::filesystem::create_directories(path); }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::filesystem::path write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path / name, std::ios::binary) << bytes;
        return path / name;
    }
};

// A pipe or a device: no size, bytes until it ends; counts what was asked of it.
class Stream final : public FileSource {
public:
    explicit Stream(std::size_t length) : length_(length) {}
    std::optional<uint64_t> size() override { return std::nullopt; }
    std::size_t read(uint8_t* out, std::size_t n) override {
        n = std::min(n, length_ - given_);
        std::fill(out, out + n, uint8_t{'A'});
        if (given_ == 0 && n > 1) out[1] = 'B';
        given_ += n;
        return n;
    }
    std::string shownPath() const override { return "/dev/stream"; }
    std::size_t given() const { return given_; }

private:
    std::size_t length_, given_ = 0;
};

}  // namespace

// The head is checked before the size, the size before anything is read whole.
TEST(WholeFile, SignatureFirstThenCapThenTheBytes) {
    TempDir dir;
    const std::string full = std::filesystem::absolute(dir.path).string();
    const struct {
        const char* name;
        std::string bytes;
        std::string result;  // the message, or the bytes read
    } cases[] = {
        {"at the cap", "AB" + std::string(14, 'x'), "AB" + std::string(14, 'x')},
        {"one above", "AB" + std::string(15, 'x'),
         "The file \"" + full + "/one above\" is too large: 17 bytes, above the limit of 16 bytes"},
        {"wrong head and too large", "XY" + std::string(100, 'x'), "not an AB file"},
        {"shorter than the head", "A", "not an AB file"},
        {"empty", "", "not an AB file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir.write(c.name, c.bytes);
        std::string result;
        const std::string error = errorOf([&] {
            const auto bytes = readWholeFileStd(path, kAB);
            result.assign(bytes.begin(), bytes.end());
        });
        EXPECT_EQ(error == "(no error)" ? result : error, c.result);
    }
    EXPECT_ERROR(readWholeFileStd(dir.path / "missing", kAB),
                 "Cannot open file \"" + full + "/missing\". No such file or directory");
    EXPECT_EQ(readWholeFileStd(dir.write("any", "xyz"), FileKind{3, 0, nullptr}).size(), 3u);
}

// A 1 GiB file (sparse: no disk, no time) is refused by its head or its size without its
// bytes ever being taken into memory.
TEST(WholeFile, GigabyteFilesAreRefusedUnread) {
    TempDir dir;
    const auto zeros = dir.write("zeros", "");
    const auto signed_ = dir.write("signed", "AB");
    std::filesystem::resize_file(zeros, uint64_t{1} << 30);
    std::filesystem::resize_file(signed_, uint64_t{1} << 30);
    constexpr FileKind kLarge{uint64_t{64} << 20, 2, &checkAB};
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    EXPECT_ERROR(readWholeFileStd(zeros, kLarge), "not an AB file");
    EXPECT_ERROR(readWholeFileStd(signed_, kLarge),
                 "The file \"" + std::filesystem::absolute(signed_).string() +
                     "\" is too large: 1073741824 bytes, above the limit of 67108864 bytes");
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 8 * 1024);  // KiB
}

// Without a size the reader stops one byte past the cap.
TEST(WholeFile, StreamsWithoutASizeStopPastTheCap) {
    Stream fits(16);
    EXPECT_EQ(readWhole(fits, kAB).size(), 16u);
    Stream endless(SIZE_MAX);
    EXPECT_ERROR(readWhole(endless, kAB), "The file \"/dev/stream\" is too large: above the limit of 16 bytes");
    EXPECT_EQ(endless.given(), 17u);
}
