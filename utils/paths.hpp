#pragma once

// Paths inside the launcher's directories.
//
// Text from outside (manifests, metadata documents, ids, archive entries) is
// attached to a root only through the joins below, so nothing built from it
// can name a place outside that root.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace utils::paths {

// A relative path or name from outside input that cannot be attached safely.
struct UnsafePathError {
    enum class Kind {
        Empty,             // nothing at all
        Absolute,          // begins with "/"
        RootName,          // a drive or network prefix, on systems that have them
        ParentComponent,   // ".." anywhere
        CurrentComponent,  // "." anywhere
        EmptyComponent,    // "a//b", "a/", or a name given as ""
        Nul,               // a NUL character
        Backslash,         // a separator on some systems, never a name character here
        Separator,         // a "/" inside what must be a single name
    };

    Kind kind;
    std::string path;  // the text as given

    // "unsafe path " with the text quoted (control characters and bytes that
    // are not UTF-8 escaped, so the message stays one line), ": " and the
    // reason of the kind.
    std::string message() const;
    bool operator==(const UnsafePathError&) const = default;
};

// Checks a relative path written with "/" separators. Refused: the empty
// text, a leading "/", root names, empty components, ".." and "." components,
// NUL characters and backslashes. "." is refused rather than dropped because
// two spellings of one file ("mods/./a.jar" and "mods/a.jar") defeat the
// path comparisons that synchronisation relies on, and no well-formed
// document needs it.
std::expected<void, UnsafePathError> check_relative(std::string_view relative);

// `root` with the components of `relative` appended, or the reason it was refused.
std::expected<std::filesystem::path, UnsafePathError> join_relative(
    const std::filesystem::path& root, std::string_view relative);

// `root` with one file or directory name appended. The name follows the rules
// of one component of `check_relative`, and must not hold a "/".
std::expected<std::filesystem::path, UnsafePathError> join_name(const std::filesystem::path& root,
                                                                std::string_view name);

}  // namespace utils::paths
