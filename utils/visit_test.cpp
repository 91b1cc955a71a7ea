#include "utils/visit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <variant>

namespace utils::visit {
namespace {

struct First {
    int value = 0;
};
struct Second {
    std::string text;
};
struct Unhandled {};
// Made from a First without asking, as a handler by const reference would be.
struct Wide {
    Wide(const First&) {}
};

auto two_handlers() {
    return Overloaded{[](First& first) { return first.value; },
                      [](Second& second) { return static_cast<int>(second.text.size()); }};
}
using TwoHandlers = decltype(two_handlers());

// A variant with an alternative no handler names cannot be visited.
static_assert(std::is_invocable_v<TwoHandlers, First&>);
static_assert(std::is_invocable_v<TwoHandlers, Second&>);
static_assert(!std::is_invocable_v<TwoHandlers, Unhandled&>);

// A handler by non-const reference takes its own alternative only; by const
// reference it would also take whatever converts to it.
using ByReference = decltype(Overloaded{[](Wide&) {}});
using ByConstReference = decltype(Overloaded{[](const Wide&) {}});
static_assert(!std::is_invocable_v<ByReference, First&>);
static_assert(std::is_invocable_v<ByConstReference, First&>);

TEST(Overloaded, EachAlternativeReachesItsOwnHandler) {
    std::variant<First, Second> value = First{3};
    EXPECT_EQ(std::visit(two_handlers(), value), 3);
    value = Second{"four"};
    EXPECT_EQ(std::visit(two_handlers(), value), 4);
}

}  // namespace
}  // namespace utils::visit
