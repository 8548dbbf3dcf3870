#pragma once
// Subcommands of tavvy-cli; each gets the arguments after its own name and returns the exit code.
#include <cstdlib>
#include <string>
#include <vector>

namespace tavvy::cli {
int png(int argc, char** argv);     // png decode IN.png OUT.pam | png encode [--threads N] IN.pam OUT.png
int detect(int argc, char** argv);  // detect [--threads N] [--json] IMAGE... | detect [--threads N] --bench N IMAGE
int mask(int argc, char** argv);    // mask IN OUT.png [--mask NAME] [--masks DIR] [--threads N]

// Exit codes of every command.
inline constexpr int kDone = 0;      // done
inline constexpr int kFailed = 1;    // failed on its input: a file that cannot be read, decoded or written
inline constexpr int kBadUsage = 2;  // bad usage: an unknown option, a missing or bad value, wrong arguments

// --help or -h.
bool isHelp(const std::string& arg);
// "tavvy-cli <command>: <message>" on standard error, then where the usage is; returns kBadUsage.
int badUsage(const char* command, const std::string& message);
// "tavvy-cli <command>: <message>" on standard error; returns kFailed.
int failed(const char* command, const std::string& message);
// Whether a file name ends in ".png" (any case, as Windows compares names).
bool namesPng(const std::string& path);
// What is wrong with a --threads value, or "" when it is a whole number from 1 to 256.
std::string threadsProblem(const std::string& text, unsigned& threads);

// The value of --threads: a whole number from 1 to 256 (how many threads compress the PNG).
inline bool parseThreads(const std::string& text, unsigned& threads) {
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long n = std::strtoul(text.c_str(), nullptr, 10);
    if (n < 1 || n > 256) return false;
    threads = static_cast<unsigned>(n);
    return true;
}

// The mask of names that name matches as Windows matches file names (ASCII letters without
// regard to case; an exact match first), or "" when none does.
std::string findMaskName(const std::vector<std::string>& names, const std::string& name);
}  // namespace tavvy::cli
