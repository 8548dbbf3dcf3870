#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

void checkAB(std::span<const uint8_t> head, uint64_t) {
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

// Pipes, devices and folders are refused by what they are, before a byte is read: a named pipe
// that no one writes to does not hold the reader, a device that never ends (/dev/zero) does not
// fill its memory.
TEST(WholeFile, OnlyRegularFilesAreRead) {
    TempDir dir;
    const auto silent = dir.path / "silent.png";
    ASSERT_EQ(::mkfifo(silent.c_str(), 0600), 0);
    const std::string full = std::filesystem::absolute(dir.path).string();
    EXPECT_ERROR(readWholeFileStd(silent, kAB), "Cannot open file \"" + full + "/silent.png\". Not a regular file");

    EXPECT_ERROR(readWholeFileStd("/dev/zero", kAB), "Cannot open file \"/dev/zero\". Not a regular file");
    EXPECT_ERROR(readWholeFileStd(dir.path, kAB), "Cannot open file \"" + full + "\". Is a directory");
}
