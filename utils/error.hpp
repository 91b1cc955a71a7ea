#pragma once

// How every error of the program is told. An error is a kind with one fixed
// English text; a kind may carry a payload (a lower module's error, or a
// text such as a path), and the error's message is the kind's text followed
// by the message of what it carries: "failed to read JSON file from disk: "
// + cause. These helpers are the one place that joins and renders causes.

#include <array>
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace utils::error {

// "text: cause".
std::string with_cause(std::string_view text, std::string_view cause);

// A text in double quotes with quotes, backslashes and controls escaped: how
// the debug form of an error shows a carried text.
std::string quoted(std::string_view text);

// One row of a kind table: the kind's name (its debug form) and its fixed text.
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
concept HasPositionedText = requires(const E& e) {
    { e.text() } -> std::convertible_to<std::string>;
};

template <class E>
concept HasDebug = requires(const E& e) {
    { e.debug() } -> std::convertible_to<std::string>;
};

// The message of what a kind carries, or with `debug` its debug form. A
// carried text is its own message and is quoted in the debug form; an error
// that reads with a position (the JSON reader's) shows its positioned text;
// any other error shows its `message()`, or its `debug()` where it has one.
struct Cause {
    bool debug = false;

    std::string operator()(std::monostate) const { return {}; }
    // Qualified: the argument would otherwise find std::quoted as well.
    std::string operator()(const std::string& text) const {
        return debug ? utils::error::quoted(text) : text;
    }
    template <class E>
    std::string operator()(const E& e) const {
        if constexpr (HasPositionedText<E>) {
            return e.text();
        } else {
            if constexpr (HasDebug<E>) {
                if (debug) {
                    return e.debug();
                }
            }
            return std::string(e.message());
        }
    }
};

template <class... T>
std::string cause_message(const std::variant<T...>& cause) {
    return std::visit(Cause{false}, cause);
}

template <class... T>
std::string cause_debug(const std::variant<T...>& cause) {
    return std::visit(Cause{true}, cause);
}

// What a kind carries when it is `T`; an empty `T` when the error was built
// without it, so that a message is always given.
template <class T, class... A>
const T& carried(const std::variant<A...>& source) {
    static const T none{};
    const T* found = std::get_if<T>(&source);
    return found != nullptr ? *found : none;
}

}  // namespace utils::error
