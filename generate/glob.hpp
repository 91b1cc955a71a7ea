#pragma once

// File-name globs: "?" one character, "*" any run ("/" included), "**" only
// as a whole path component, "[...]" classes with ranges and "!" or "^"
// negation, "{a,b}" alternatives (not nested, none empty), "\" escapes the
// next character. Case-sensitive; a glob matches whole names.

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace re2 {
class RE2;
}

namespace generate {

struct GlobError {
    enum class Kind {
        NotUtf8,
        NestedAlternates,
        UnopenedAlternates,
        DanglingEscape,
        UnclosedAlternates,
        DoubleStar,
        UnclosedClass,
        InvalidRange,
        EmptyAlternative,
        // The translated pattern was refused by the regular expression library.
        Regex,
    };
    // InvalidRange: the ends of a range that runs backwards.
    struct Range {
        char32_t first = 0;
        char32_t last = 0;
        bool operator==(const Range&) const = default;
    };
    Kind kind;
    // InvalidRange: the range; Regex: the library's complaint.
    std::variant<std::monostate, Range, std::string> source;

    // "invalid use of **; must be one path component" and its kin.
    std::string message() const;
    bool operator==(const GlobError&) const = default;
};

class Glob {
  public:
    static std::expected<Glob, GlobError> compile(std::string_view glob);

    bool matches(std::string_view name) const;
    const std::string& text() const { return text_; }

  private:
    std::string text_;
    // Matching goes through RE2: linear in the name whatever the glob.
    std::shared_ptr<const re2::RE2> regex_;
};

}  // namespace generate
