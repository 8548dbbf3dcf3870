#include <cstdio>
#include <cstring>
#include <exception>

#include "cli.h"

static int usage() {
    std::fputs(
        "usage: tavvy-cli png decode IN.png OUT.pam\n"
        "       tavvy-cli png encode [--threads N] IN.pam OUT.png\n"
        "       tavvy-cli detect [--json] IMAGE...\n"
        "       tavvy-cli detect --bench N IMAGE\n"
        "       tavvy-cli mask IN OUT.png [--mask NAME] [--masks DIR] [--threads N]\n"
        "--threads N: how many threads compress the PNG (default: every core; 1: one stream)\n",
        stderr);
    return 2;
}

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    try {
        if (!std::strcmp(argv[1], "png")) return tavvy::cli::png(argc - 2, argv + 2);
        if (!std::strcmp(argv[1], "detect")) return tavvy::cli::detect(argc - 2, argv + 2);
        if (!std::strcmp(argv[1], "mask")) return tavvy::cli::mask(argc - 2, argv + 2);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return usage();
}
