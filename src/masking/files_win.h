#pragma once
// Whole-file reads and writes with the program's error messages, over the Windows API.
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tavvy::win {

// The system's text for an error code, without its final full stop and line breaks.
std::string systemMessage(DWORD code);

// The relative or absolute path resolved against the working directory.
std::filesystem::path fullPath(const std::filesystem::path& path);

// Reads a whole file; "Cannot open file "%s". %s" on failure.
std::vector<uint8_t> readWholeFile(const std::filesystem::path& path);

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
