/*
 * Joins relative paths onto the directory compiled in as TAVVY_SOURCE_DIR.
 */
#include "source_paths.h"

namespace tavvy::test {

std::string sourcePath(const std::string& relative) { return std::string(TAVVY_SOURCE_DIR) + "/" + relative; }

std::string testData(const std::string& relative) {
    // The empty case avoids a trailing slash.
    return relative.empty() ? sourcePath("tests/data") : sourcePath("tests/data/" + relative);
}

}  // namespace tavvy::test
