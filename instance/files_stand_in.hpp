/*
 * Turns "/"-separated relative text into a path below a root, refusing text that could lead
 * elsewhere, and declares the record of one file to check. The three functions share one set of
 * rules, held in join_relative: check_relative runs it for the verdict alone and join_name adds a
 * ban on "/". Only the text is judged; the disk is not consulted, so symbolic links are not seen.
 */
#pragma once

// TEMPORARY: the few declarations of utils/files.hpp and utils/paths.hpp this
// folder uses, until those modules reach this branch. Same names and shapes;
// removed at the merge.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "utils/url.hpp"

namespace utils::files {

namespace fs = std::filesystem;

struct CheckTask {
    url::Url url;
    std::optional<std::string> sha1;
    fs::path path;
    std::optional<std::uint64_t> size;
    bool operator==(const CheckTask&) const = default;
};

}  // namespace utils::files

namespace utils::paths {

struct UnsafePathError {
    enum class Kind {
        Empty,
        Absolute,
        RootName,
        ParentComponent,
        CurrentComponent,
        EmptyComponent,
        Nul,
        Backslash,
        Separator
    };
    Kind kind;
    std::string path;
    std::string message() const { return "unsafe path \"" + path + "\""; }
    bool operator==(const UnsafePathError&) const = default;
};

inline std::expected<std::filesystem::path, UnsafePathError> join_relative(
    const std::filesystem::path& root, std::string_view relative) {
    using K = UnsafePathError::Kind;
    auto refuse = [&](K kind) {
        return std::unexpected(UnsafePathError{kind, std::string(relative)});
    };
    if (relative.empty())
        return refuse(K::Empty);
    // Tested before the split, so "/a" is refused as Absolute rather than for its empty first
    // component.
    if (relative.front() == '/')
        return refuse(K::Absolute);
    if (relative.find('\0') != std::string_view::npos)
        return refuse(K::Nul);
    if (relative.find('\\') != std::string_view::npos)
        return refuse(K::Backslash);
    std::filesystem::path out = root;
    std::size_t start = 0;
    while (true) {
        // For "a/b" the first pass takes "a" with `end` 1; the second starts at 2, finds no more
        // "/" and returns root/a/b. A trailing "/" leaves an empty last component, so "a/" is
        // refused.
        std::size_t end = relative.find('/', start);
        auto c = relative.substr(start, end == std::string_view::npos ? end : end - start);
        if (c.empty())
            return refuse(K::EmptyComponent);
        if (c == "..")
            return refuse(K::ParentComponent);
        if (c == ".")
            return refuse(K::CurrentComponent);
        out /= c;
        if (end == std::string_view::npos)
            return out;
        start = end + 1;
    }
}

inline std::expected<void, UnsafePathError> check_relative(std::string_view relative) {
    auto r = join_relative({}, relative);
    if (!r)
        return std::unexpected(r.error());
    return {};
}

inline std::expected<std::filesystem::path, UnsafePathError> join_name(
    const std::filesystem::path& root, std::string_view name) {
    // Tested before the join, which would accept "a/b" as two components; "/a" is thus reported as
    // Separator, not Absolute.
    if (name.find('/') != std::string_view::npos) {
        return std::unexpected(
            UnsafePathError{UnsafePathError::Kind::Separator, std::string(name)});
    }
    return join_relative(root, name);
}

}  // namespace utils::paths
