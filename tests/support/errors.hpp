// Error-message helper shared by the toolkit's tests.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <utility>

namespace kestrum::testing {

// Runs `body`, expects it to raise an E, and returns the message. Raising
// nothing or another kind of error is a test failure (and gives "").
template <class E = std::exception, class F>
std::string message_of(F&& body) {
    try {
        std::forward<F>(body)();
    } catch (const E& e) {
        return e.what();
    } catch (...) {
        ADD_FAILURE() << "wrong error type";
        return "";
    }
    ADD_FAILURE() << "no error";
    return "";
}

}  // namespace kestrum::testing
