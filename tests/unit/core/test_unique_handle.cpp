#include <gtest/gtest.h>

#include <stdexcept>
#include <type_traits>

#include "fake_handle.h"

using namespace tavvy;
using tavvy::test::CloseLog;
using tavvy::test::FakeHandle;
using tavvy::test::FakeTraits;
using Closed = std::vector<std::pair<int, int>>;

static_assert(!std::is_copy_constructible_v<FakeHandle> && !std::is_copy_assignable_v<FakeHandle>);
static_assert(std::is_nothrow_move_constructible_v<FakeHandle> && std::is_nothrow_move_assignable_v<FakeHandle>);

TEST(UniqueHandle, ClosesAnOwnedHandleOnceWithItsOwnTraitsAndNeverAnInvalidOne) {
    CloseLog log;
    {
        FakeHandle empty;
        FakeHandle failedToOpen(-1, FakeTraits{&log, 1});
        FakeHandle owned(7, FakeTraits{&log, 2});
        EXPECT_FALSE(empty);
        EXPECT_FALSE(failedToOpen);
        ASSERT_TRUE(owned);
        EXPECT_EQ(owned.get(), 7);
    }
    EXPECT_EQ(log.closed, (Closed{{2, 7}}));

    log.closed.clear();
    try {
        FakeHandle owned(8, FakeTraits{&log, 3});
        throw std::runtime_error("the work failed");
    } catch (const std::runtime_error&) {}
    EXPECT_EQ(log.closed, (Closed{{3, 8}}));
}

TEST(UniqueHandle, MoveConstructionTransfersTheHandleAndItsTraits) {
    CloseLog log;
    {
        FakeHandle source(5, FakeTraits{&log, 1});
        const FakeHandle target(std::move(source));
        EXPECT_FALSE(source);  // NOLINT(bugprone-use-after-move): moved-from is empty by contract
        EXPECT_EQ(source.get(), -1);
        EXPECT_EQ(target.get(), 5);
        EXPECT_EQ(target.traits().tag, 1);
        EXPECT_TRUE(log.closed.empty());
    }
    EXPECT_EQ(log.closed, (Closed{{1, 5}}));
}

TEST(UniqueHandle, MoveAssignmentClosesTheOverwrittenHandleWithItsTraitsAndTakesTheOther) {
    CloseLog log;
    {
        FakeHandle a(1, FakeTraits{&log, 10});
        FakeHandle b(2, FakeTraits{&log, 20});
        a = std::move(b);
        EXPECT_EQ(log.closed, (Closed{{10, 1}}));  // a's old handle, released as a's (e.g. its window's DC)
        EXPECT_EQ(a.get(), 2);
        EXPECT_FALSE(b);  // NOLINT(bugprone-use-after-move)

        FakeHandle empty;
        a = std::move(empty);  // assigning an empty owner closes what was held and owns nothing
        EXPECT_EQ(log.closed, (Closed{{10, 1}, {20, 2}}));
        EXPECT_FALSE(a);
    }
    EXPECT_EQ(log.closed, (Closed{{10, 1}, {20, 2}}));
}

TEST(UniqueHandle, SelfMoveKeepsTheHandleOpen) {
    CloseLog log;
    {
        FakeHandle h(4, FakeTraits{&log, 1});
        FakeHandle& same = h;
        h = std::move(same);
        EXPECT_EQ(h.get(), 4);
        EXPECT_TRUE(log.closed.empty());
    }
    EXPECT_EQ(log.closed, (Closed{{1, 4}}));
}

TEST(UniqueHandle, ResetAndRelease) {
    CloseLog log;
    {
        FakeHandle h(1, FakeTraits{&log, 1});
        h.reset(2);  // the old one goes, the new one is released with the same traits later
        EXPECT_EQ(log.closed, (Closed{{1, 1}}));
        h.reset(2);  // the handle already owned: kept, not closed (and so not closed twice later)
        EXPECT_EQ(log.closed, (Closed{{1, 1}}));
        EXPECT_EQ(h.release(), 2);  // given up: never closed here
        EXPECT_FALSE(h);
        h.reset(3);
        h.reset();
        EXPECT_EQ(log.closed, (Closed{{1, 1}, {1, 3}}));
        EXPECT_FALSE(h);
    }
    EXPECT_EQ(log.closed, (Closed{{1, 1}, {1, 3}}));
}

TEST(UniqueHandle, CloseReportsTheSystemsAnswerAndEmptiesTheOwner) {
    CloseLog log;
    log.failing = 9;
    {
        FakeHandle good(8, FakeTraits{&log, 1});
        FakeHandle bad(9, FakeTraits{&log, 2});
        FakeHandle empty;
        EXPECT_TRUE(good.close());
        EXPECT_FALSE(bad.close());  // e.g. a file whose delayed write failed
        EXPECT_TRUE(empty.close());
        EXPECT_FALSE(good);
        EXPECT_FALSE(bad);
    }
    EXPECT_EQ(log.closed, (Closed{{1, 8}, {2, 9}}));  // the destructors closed nothing again
}
