#pragma once
// Whole-file writes with the program's error messages, over the Windows API (reads: win/files.h).
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "win/files.h"

namespace tavvy::win {

// Creates (or overwrites) a file without sharing and writes bytes to it;
// "Cannot create file "%s". %s" on failure.
void writeWholeFile(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// Writes bytes to a temporary file beside path, then puts it in place of path, so a failed save
// leaves the old file intact. Failures report path itself: "Cannot create file "%s". %s", with
// the system's sharing-violation text when another program holds the old file open.
void replaceWholeFile(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// DeleteFileW; a missing file is not an error, and nothing is reported.
void deleteFileQuietly(const std::filesystem::path& path) noexcept;

}  // namespace tavvy::win
