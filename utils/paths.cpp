/*
 * Turns "/"-separated text into a path below a given root, or into an error that carries the text
 * and the rule it broke. The check and both joins pass one gate: tests on the whole text first,
 * then a walk that checks a component and hands it to a callback. For a join the callback appends
 * to a copy of the root; for the check it does nothing, so `check_relative` and `join_relative`
 * accept the same texts. Nothing here reads the disk.
 */
#include "utils/paths.hpp"

#include <fmt/format.h>

namespace utils::paths {
namespace {

using Kind = UnsafePathError::Kind;

std::string_view reason(Kind kind) {
    switch (kind) {
        case Kind::Empty:
            return "it is empty";
        case Kind::Absolute:
            return "it is absolute";
        case Kind::RootName:
            return "it has a root name";
        case Kind::ParentComponent:
            return "it has a \"..\" component";
        case Kind::CurrentComponent:
            return "it has a \".\" component";
        case Kind::EmptyComponent:
            return "it has an empty component";
        case Kind::Nul:
            return "it holds a NUL character";
        case Kind::Backslash:
            return "it holds a backslash";
        case Kind::Separator:
            return "a single name holds a \"/\"";
    }
    // Reached only when `kind` holds a value outside the enumerators, such as one made by a cast.
    return "it is not a safe relative path";
}

// The checks every component shares; `whole` is the text reported.
std::expected<void, UnsafePathError> check_component(std::string_view component,
                                                     std::string_view whole) {
    auto refuse = [&](Kind kind) {
        return std::unexpected(UnsafePathError{kind, std::string(whole)});
    };
    if (component.empty()) {
        return refuse(Kind::EmptyComponent);
    }
    if (component == "..") {
        return refuse(Kind::ParentComponent);
    }
    if (component == ".") {
        return refuse(Kind::CurrentComponent);
    }
    // Where drive prefixes exist, "C:x" has a root name, and appending it with `/=` could replace
    // the path built so far instead of extending it.
    if (std::filesystem::path(component).has_root_name()) {
        return refuse(Kind::RootName);
    }
    return {};
}

std::expected<void, UnsafePathError> check_characters(std::string_view text) {
    auto refuse = [&](Kind kind) {
        return std::unexpected(UnsafePathError{kind, std::string(text)});
    };
    if (text.find('\0') != std::string_view::npos) {
        return refuse(Kind::Nul);
    }
    if (text.find('\\') != std::string_view::npos) {
        return refuse(Kind::Backslash);
    }
    return {};
}

// `f` gets a component as soon as it passes, before later ones are checked: "a/../x" calls it with
// "a" and then fails. A caller must discard what `f` built when an error comes back.
template <class F>
std::expected<void, UnsafePathError> for_each_component(std::string_view relative, F&& f) {
    std::size_t start = 0;
    while (true) {
        std::size_t end = relative.find('/', start);
        // For "a/" the second round starts at 2, the length of the text, which `substr` allows;
        // the rest is empty and is refused.
        auto component = relative.substr(start, end == std::string_view::npos ? end : end - start);
        if (auto ok = check_component(component, relative); !ok) {
            return ok;
        }
        f(component);
        if (end == std::string_view::npos) {
            return {};
        }
        start = end + 1;
    }
}

std::expected<void, UnsafePathError> check_and_walk(std::string_view relative, auto&& f) {
    if (relative.empty()) {
        return std::unexpected(UnsafePathError{Kind::Empty, {}});
    }
    if (relative.front() == '/') {
        return std::unexpected(UnsafePathError{Kind::Absolute, std::string(relative)});
    }
    // Runs before the walk, so a NUL or backslash is reported even when a ".." component comes
    // earlier.
    if (auto ok = check_characters(relative); !ok) {
        return ok;
    }
    return for_each_component(relative, f);
}

}  // namespace

std::string UnsafePathError::message() const {
    return fmt::format("unsafe path {:?}: {}", path, reason(kind));
}

std::expected<void, UnsafePathError> check_relative(std::string_view relative) {
    return check_and_walk(relative, [](std::string_view) {});
}

std::expected<std::filesystem::path, UnsafePathError> join_relative(
    const std::filesystem::path& root, std::string_view relative) {
    std::filesystem::path out = root;
    auto ok = check_and_walk(relative, [&](std::string_view component) { out /= component; });
    if (!ok) {
        return std::unexpected(std::move(ok.error()));
    }
    return out;
}

std::expected<std::filesystem::path, UnsafePathError> join_name(const std::filesystem::path& root,
                                                                std::string_view name) {
    // Has to precede `join_relative`, which would accept "a/b" as two components and report "/abs"
    // as Absolute.
    if (name.find('/') != std::string_view::npos) {
        return std::unexpected(UnsafePathError{Kind::Separator, std::string(name)});
    }
    if (name.empty()) {
        return std::unexpected(UnsafePathError{Kind::Empty, {}});
    }
    return join_relative(root, name);
}

}  // namespace utils::paths
