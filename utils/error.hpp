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
#include <type_traits>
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

// The message of what a kind carries where it is a text or a lower error,
// rendered as `cause_message` does; empty for a payload only the
// kind's own message can tell (a handle, a size, an id).
template <class... T>
std::string lower_message(const std::variant<T...>& source) {
    return std::visit(
        [](const auto& carried) -> std::string {
            using C = std::decay_t<decltype(carried)>;
            if constexpr (std::is_same_v<C, std::monostate> || std::is_same_v<C, std::string> ||
                          HasPositionedText<C> || requires { carried.message(); }) {
                return Cause{}(carried);
            } else {
                return {};
            }
        },
        source);
}

// Whether the error was built with something to carry.
template <class... T>
bool carries_something(const std::variant<T...>& source) {
    if constexpr ((std::is_same_v<T, std::monostate> || ...)) {
        return !std::holds_alternative<std::monostate>(source);
    } else {
        return true;
    }
}

// The kind's text from `table`, with ": " and the message of what it
// carries when `carries`; `cause` renders it (a `Cause` that tells some
// errors its own way).
template <class Kind, std::size_t N, class... T, class Render = Cause>
std::string kind_message(const std::array<KindText, N>& table, Kind kind, bool carries,
                         const std::variant<T...>& source, Render cause = Cause{false}) {
    std::string_view text = of(table, kind).text;
    return carries ? with_cause(text, std::visit(cause, source)) : std::string(text);
}

// The kind's name, with the debug form of what it carries in parentheses
// when `carries`, rendered by `cause`.
template <class Kind, std::size_t N, class... T, class Render = Cause>
std::string kind_debug(const std::array<KindText, N>& table, Kind kind, bool carries,
                       const std::variant<T...>& source, Render cause = Cause{true}) {
    std::string name(of(table, kind).name);
    return carries ? name + "(" + std::visit(cause, source) + ")" : name;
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
