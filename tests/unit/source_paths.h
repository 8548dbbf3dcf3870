#pragma once
// Where the clone's test inputs are: tests/data, the shipped masks, the fuzz seeds. The clone's
// place is compiled into source_paths.cpp alone, so no other object depends on where the clone
// lives and ccache reuses them from any clone.
#include <string>

namespace tavvy::test {

// <clone>/relative, e.g. sourcePath("Masks").
std::string sourcePath(const std::string& relative);

// <clone>/tests/data/relative; tests/data itself when relative is empty.
std::string testData(const std::string& relative = {});

}  // namespace tavvy::test
