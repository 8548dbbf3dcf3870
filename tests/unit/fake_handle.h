#pragma once
// A counting fake for UniqueHandle: handles are ints, -1 is invalid, and every close is logged
// with the tag of the traits object that did it (so a test sees which owner's state was used).
#include <utility>
#include <vector>

#include "core/unique_handle.h"

namespace tavvy::test {

struct CloseLog {
    std::vector<std::pair<int, int>> closed;  // (traits tag, handle), in order
    int failing = -2;                         // closing this handle reports failure
};

struct FakeTraits {
    using Handle = int;
    CloseLog* log = nullptr;
    int tag = 0;
    static int invalid() noexcept { return -1; }
    bool close(int handle) const noexcept {
        log->closed.emplace_back(tag, handle);
        return handle != log->failing;
    }
};

using FakeHandle = UniqueHandle<FakeTraits>;

}  // namespace tavvy::test
