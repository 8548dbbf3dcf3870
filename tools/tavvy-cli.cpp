/*
 * Picks a subcommand by the first argument, passes it the rest of the command line and returns its
 * result as the exit status. Help and version requests are answered before the subcommands are
 * tried, and a std::exception escaping one becomes a message on stderr and kFailed.
 */
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "cli.h"

namespace {

// Written with fputs, not used as a format, so a percent sign added here needs no escaping.
constexpr const char* kUsage =
    "usage: tavvy-cli mask IN OUT.png [--mask NAME] [--masks DIR] [--threads N]\n"
    "       tavvy-cli detect [--threads N] [--json] IMAGE...\n"
    "       tavvy-cli detect [--threads N] --bench N IMAGE\n"
    "       tavvy-cli png decode IN.png OUT.pam\n"
    "       tavvy-cli png encode [--threads N] IN.pam OUT.png\n"
    "       tavvy-cli --help | --version\n"
    "  mask     what \"Capture\" does, on a picture file (PNG or BMP): the faces masked, as OUT.png\n"
    "  detect   the faces the detector finds; --json: one JSON object per line and picture\n"
    "  png      Tavvy's PNG reader and writer, to and from PAM files\n"
    "  --threads N: threads that compress the PNG (mask, png encode) or detect (detect), 1 to 256;\n"
    "  default: every core. tavvy-cli COMMAND --help tells more.\n"
    "Exit status: 0 done, 1 failed on the input (a file that cannot be read, decoded or written),\n"
    "2 bad usage (an unknown command or option, a missing or bad value).\n";

}  // namespace

int main(int argc, char** argv) {
    // Guards the read of argv[1] below.
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return tavvy::cli::kBadUsage;
    }
    const std::string command = argv[1];
    if (tavvy::cli::isHelp(command)) {
        std::fputs(kUsage, stdout);
        return tavvy::cli::kDone;
    }
    if (command == "--version") {
        std::printf("tavvy-cli %s\n", TAVVY_VERSION);
        return tavvy::cli::kDone;
    }
    try {
        // Skips the program and command names: for "tavvy-cli png decode a.png b.pam" argc is 5,
        // so png gets 3 arguments starting at "decode".
        if (command == "png") return tavvy::cli::png(argc - 2, argv + 2);
        if (command == "detect") return tavvy::cli::detect(argc - 2, argv + 2);
        if (command == "mask") return tavvy::cli::mask(argc - 2, argv + 2);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavvy-cli %s: %s\n", command.c_str(), e.what());
        return tavvy::cli::kFailed;
    }
    // Reached only when no name matched, since each match returns and the handler does too.
    std::fprintf(stderr, "tavvy-cli: unknown command \"%s\" (mask, detect or png; tavvy-cli --help shows the usage)\n",
                 command.c_str());
    return tavvy::cli::kBadUsage;
}
