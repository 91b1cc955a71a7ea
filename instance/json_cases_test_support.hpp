#pragma once

// Table checks of JSON readers and writers for the instance model's tests.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "utils/text/json.hpp"

namespace vantor::test::json {

// Reads `input` as T and gives its compact form, checking that the form
// reads back to an equal value; or "error: " and the reader's message.
template <class T>
std::string round_trip(const std::string& input) {
    auto read = utils::json::from_str<T>(input);
    if (!read) {
        return "error: " + read.error().message;
    }
    auto written = utils::json::to_string(*read);
    if (!written) {
        return "write error: " + written.error().message;
    }
    auto again = utils::json::from_str<T>(*written);
    if (!again || !(*again == *read)) {
        return "does not read back: " + *written;
    }
    return *written;
}

struct Case {
    std::string input;
    std::string expected;  // the compact form written back, or "error: " and the message
};

template <class T>
void check_cases(std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(round_trip<T>(c.input), c.expected) << c.input;
    }
}

}  // namespace vantor::test::json
