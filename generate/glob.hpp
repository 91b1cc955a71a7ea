#pragma once

// File-name globs: "?" one character, "*" any run ("/" included), "**" only
// as a whole path component, "[...]" classes with ranges and "!" or "^"
// negation, "{a,b}" alternatives (not nested, none empty), "\" escapes the
// next character. Case-sensitive; a glob matches whole names.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace generate {

struct GlobError {
    // "invalid use of **; must be one path component" and its kin.
    std::string message;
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
