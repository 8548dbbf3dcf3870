#pragma once
// Subcommands of tavvy-cli; each gets the arguments after its own name and returns the exit code.
#include <cstdlib>
#include <string>

namespace tavvy::cli {
int png(int argc, char** argv);     // png decode IN.png OUT.pam | png encode [--threads N] IN.pam OUT.png
int detect(int argc, char** argv);  // detect [--json] IMAGE... | detect --bench N IMAGE
int mask(int argc, char** argv);    // mask IN OUT.png [--mask NAME] [--masks DIR] [--threads N]

// The value of --threads: a whole number from 1 to 256 (how many threads compress the PNG).
inline bool parseThreads(const std::string& text, unsigned& threads) {
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long n = std::strtoul(text.c_str(), nullptr, 10);
    if (n < 1 || n > 256) return false;
    threads = static_cast<unsigned>(n);
    return true;
}
}  // namespace tavvy::cli
