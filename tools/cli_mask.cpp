#include <cstdio>

#include "cli.h"

namespace tavvy::cli {
int mask(int, char**) {
    std::fputs("tavvy-cli mask: not available in this build\n", stderr);
    return 2;
}
}  // namespace tavvy::cli
