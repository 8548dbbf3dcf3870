#include <cstdio>

#include "cli.h"

namespace tavvy::cli {
int detect(int, char**) {
    std::fputs("tavvy-cli detect: not available in this build\n", stderr);
    return 2;
}
}  // namespace tavvy::cli
