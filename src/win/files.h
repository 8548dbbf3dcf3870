#pragma once
// Reading whole files through the Windows API, with the program's messages; shared by the
// program and Ondrix.dll.
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/whole_file.h"

namespace tavvy::win {

// The system's text for an error code, without its final full stop and line breaks.
std::string systemMessage(DWORD code);

// The relative or absolute path resolved against the working directory.
std::filesystem::path fullPath(const std::filesystem::path& path);

// The whole file, checked as core/whole_file.h says; "Cannot open file "%s". %s" when the
// system cannot open or read it.
std::vector<uint8_t> readWholeFile(const std::filesystem::path& path, const FileKind& kind);

}  // namespace tavvy::win
