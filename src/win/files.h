#pragma once
// Whole files read and written through the Windows API, with the program's messages; the reads
// are shared by the program and Ondrix.dll. Paths are the system's own UTF-16 strings: nothing
// here goes through std::filesystem, whose path conversions bring the standard library's whole
// locale machinery into both binaries.
#include <windows.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/whole_file.h"

namespace tavvy::win {

// The relative or absolute path resolved against the working directory.
std::wstring fullPath(const std::wstring& path);

// The whole file, checked as core/whole_file.h says; "Cannot open file "%s". %s" when the
// system cannot open or read it.
std::vector<uint8_t> readWholeFile(const std::wstring& path, const FileKind& kind);

// The same into `bytes`, its memory reused (see readWhole).
void readWholeFile(const std::wstring& path, const FileKind& kind, std::vector<uint8_t>& bytes);

// Creates (or overwrites) a file without sharing and writes bytes to it;
// "Cannot create file "%s". %s" on failure.
void writeWholeFile(const std::wstring& path, std::span<const uint8_t> bytes);

// Writes bytes to a temporary file beside path, then puts it in place of path, so a failed save
// leaves the old file intact. Failures report path itself: "Cannot create file "%s". %s", with
// the system's sharing-violation text when another program holds the old file open.
void replaceWholeFile(const std::wstring& path, std::span<const uint8_t> bytes);

// DeleteFileW; a missing file is not an error, and nothing is reported.
void deleteFileQuietly(const std::wstring& path) noexcept;

}  // namespace tavvy::win
