#include <cstdio>

#include "cli.h"

namespace tavvy::cli {
int png(int, char**) {
    std::fputs("tavvy-cli png: not available in this build\n", stderr);
    return 2;
}
}  // namespace tavvy::cli
