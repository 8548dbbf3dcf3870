#pragma once
// EXPECT_ERROR(statement, "exact text"): the statement throws tavvy::Error whose message() is
// exactly the text, the message the user reads.
#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <utility>

#include "core/error.h"

namespace tavvy::test {

// The message of the tavvy::Error that f throws; "(no error)" when it returns, "(other exception:
// ...)" when it throws anything else. For tables whose cases either fail with a message or succeed.
template <class F>
std::string errorOf(F&& f) {
    try {
        std::forward<F>(f)();
    } catch (const tavvy::Error& e) {
        return e.message();
    } catch (const std::exception& e) {
        return std::string("(other exception: ") + e.what() + ")";
    } catch (...) {
        return "(other exception)";
    }
    return "(no error)";
}

}  // namespace tavvy::test

#define EXPECT_ERROR(statement, text) EXPECT_EQ(::tavvy::test::errorOf([&] { statement; }), text)
