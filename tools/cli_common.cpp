// What every tavvy-cli command shares: help, errors, exit codes, the checks of common values.
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "masking/masks.h"

namespace tavvy::cli {

namespace {

// Compares plain char ranges, so the result does not depend on the locale, and the bytes of a
// non-ASCII UTF-8 letter pass through unchanged.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

}  // namespace

bool isHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

int badUsage(const char* command, const std::string& message) {
    std::fprintf(stderr, "tavvy-cli %s: %s\n(tavvy-cli %s --help shows the usage)\n", command, message.c_str(), command);
    return kBadUsage;
}

int failed(const char* command, const std::string& message) {
    std::fprintf(stderr, "tavvy-cli %s: %s\n", command, message.c_str());
    return kFailed;
}

bool namesPng(const std::string& path) {
    return path.size() > 4 && endsWithPngAnyCase(path);  // a bare ".png" names no file
}

std::string threadsProblem(const std::string& text, unsigned& threads) {
    // parseThreads writes threads only when it succeeds, so after a problem the caller's value is
    // still the one it had before.
    if (parseThreads(text, threads)) return "";
    return "--threads \"" + text + "\": the number of threads must be a whole number from 1 to 256";
}

std::string findMaskName(const std::vector<std::string>& names, const std::string& name) {
    // Two passes, so that an exact match wins wherever it stands: for "owl.png" in {"OWL.png",
    // "owl.png"} this loop returns the second name, where a single pass ignoring case would stop
    // at the first.
    for (const auto& n : names)
        if (n == name) return n;
    for (const auto& n : names)
        if (sameIgnoringAsciiCase(n, name)) return n;
    return "";
}

}  // namespace tavvy::cli
