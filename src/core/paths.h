#pragma once
// UTF-8 <-> std::filesystem::path without the deprecated u8path and without the ANSI code
// page that path::string() uses on Windows.
#include <filesystem>
#include <string>

namespace tavvy {

inline std::filesystem::path pathFromUtf8(const std::string& s) {
    return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

inline std::string utf8(const std::filesystem::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace tavvy
