#pragma once

// The texts of the game version data errors: each kind's name (its debug
// form) and fixed message in one table, and the message or debug form of
// the lower error a kind carries.

#include <array>
#include <concepts>
#include <string>
#include <string_view>
#include <variant>

#include "utils/files/paths.hpp"
#include "utils/net/url.hpp"
#include "utils/text/json.hpp"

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

template <class E>
concept HasDebug = requires(const E& e) {
    { e.debug() } -> std::convertible_to<std::string>;
};

// The cause's message, or with `debug` its debug form; errors that have no
// debug form of their own show their message. A carried text (a path, a
// name) is its own message and is quoted as its debug form.
struct Cause {
    bool debug = false;

    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(const std::string& text) const {
        return debug ? utils::json::quoted(text) : text;
    }
    std::string operator()(const utils::json::Error& e) const { return e.text(); }
    std::string operator()(const utils::url::ParseError& e) const {
        return std::string(e.message());
    }
    std::string operator()(const utils::paths::UnsafePathError& e) const { return e.message(); }
    template <class E>
    std::string operator()(const E& e) const {
        if constexpr (HasDebug<E>) {
            if (debug) {
                return e.debug();
            }
        }
        return e.message();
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
