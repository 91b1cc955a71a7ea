#pragma once

// The texts of the game version data errors: each kind's name (its debug
// form) and fixed message in one table, and the message or debug form of
// the lower error a kind carries.

#include <array>
#include <string>
#include <string_view>
#include <variant>

#include "utils/paths.hpp"
#include "utils/url.hpp"

namespace instance::error_text {

struct KindText {
    std::string_view name;
    std::string_view text;
};

// The row of `kind` in a table written in the enumeration's order.
template <class Kind, std::size_t N>
const KindText& of(const std::array<KindText, N>& table, Kind kind) {
    return table[static_cast<std::size_t>(kind)];
}

// The cause's message, or with `debug` its debug form; errors that have no
// debug form of their own show their message.
struct Cause {
    bool debug = false;

    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(const utils::url::ParseError& e) const {
        return std::string(e.message());
    }
    std::string operator()(const utils::paths::UnsafePathError& e) const { return e.message(); }
    template <class E>
    std::string operator()(const E& e) const {
        return debug ? e.debug() : e.message();
    }
};

template <class... T>
std::string message(const std::variant<T...>& source) {
    return std::visit(Cause{false}, source);
}

template <class... T>
std::string debug(const std::variant<T...>& source) {
    return std::visit(Cause{true}, source);
}

}  // namespace instance::error_text
