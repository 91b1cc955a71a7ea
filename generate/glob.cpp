/*
 * Compiles a file-name glob into an RE2 pattern and matches names against it. Glob::compile
 * decodes the text into code points and hands them to Translator, which walks them from left to
 * right and appends to the pattern; RE2 then compiles the result. The first error met ends the
 * work and comes back as a GlobError, whose message() builds its text from the kind and the value
 * carried with it. compile returns a Glob only after every stage has succeeded.
 */
#include "generate/glob.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <optional>
#include <vector>

#include "utils/error.hpp"
#include "utils/text/text.hpp"

namespace generate {

namespace {

// Writes the character as a hex escape, so that one with a meaning in regular expressions stays
// plain text: '.' becomes \x{2E}. Inside a class this also keeps ']', '^' and '-' from acting as
// syntax.
std::string literal(char32_t c) {
    return fmt::format("\\x{{{:X}}}", static_cast<std::uint32_t>(c));
}

// The size of the code point picks one to four bytes. U+00E9 takes the second branch: 0xC0 | 3
// gives 0xC3, and 0x80 | 0x29 gives 0xA9.
std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
}

// For the kinds that carry no value. InvalidRange and Regex are built where they arise, because
// message() reads their source.
std::unexpected<GlobError> fail(GlobError::Kind kind) {
    return std::unexpected(GlobError{kind, {}});
}

// Translates a glob into an RE2 pattern that must match whole names.
class Translator {
  public:
    explicit Translator(std::vector<char32_t> chars) : c_(std::move(chars)) {}

    // Each case appends its translation and moves i_ past what it consumed; star() and
    // char_class() move i_ themselves. `step` starts as success, so cases that cannot fail leave
    // it alone. "*.{a,b}" gives (?s).*\x{2E}(?:\x{61}|\x{62}).
    std::expected<std::string, GlobError> run() {
        // Lets "." match a newline too, so that "?" and "*" cover it in a name.
        out_ = "(?s)";
        while (i_ < c_.size()) {
            char32_t c = c_[i_];
            std::expected<void, GlobError> step;
            switch (c) {
                case '?':
                    out_ += ".";
                    ++i_;
                    break;
                case '*':
                    step = star();
                    break;
                case '[':
                    step = char_class();
                    break;
                case '{':
                    // One flag and one start offset describe the open group, so there is no room
                    // to track a second one inside it.
                    if (in_alternates_) {
                        return fail(GlobError::Kind::NestedAlternates);
                    }
                    in_alternates_ = true;
                    out_ += "(?:";
                    alternative_start_ = out_.size();
                    ++i_;
                    break;
                case ',':
                    if (in_alternates_) {
                        step = end_alternative("|");
                    } else {
                        out_ += literal(c);
                    }
                    ++i_;
                    break;
                case '}':
                    if (!in_alternates_) {
                        return fail(GlobError::Kind::UnopenedAlternates);
                    }
                    step = end_alternative(")");
                    in_alternates_ = false;
                    ++i_;
                    break;
                case '\\':
                    // The pair is consumed together, so the escaped character never reaches the
                    // switch as syntax.
                    if (i_ + 1 >= c_.size()) {
                        return fail(GlobError::Kind::DanglingEscape);
                    }
                    out_ += literal(c_[i_ + 1]);
                    i_ += 2;
                    break;
                default:
                    out_ += literal(c);
                    ++i_;
            }
            if (!step) {
                return std::unexpected(std::move(step.error()));
            }
        }
        // Without this check RE2 would be handed a "(?:" that is never closed.
        if (in_alternates_) {
            return fail(GlobError::Kind::UnclosedAlternates);
        }
        return out_;
    }

  private:
    bool at(std::size_t k, char32_t c) const { return k < c_.size() && c_[k] == c; }

    // "**" stands only as a whole component: at the start, after "/" (or
    // at the start of an alternative), and before the end, "/" (or the end
    // of an alternative).
    bool component_start(std::size_t k) const {
        if (k == 0 || c_[k - 1] == '/') {
            return true;
        }
        return in_alternates_ && (c_[k - 1] == '{' || c_[k - 1] == ',');
    }
    bool component_end(std::size_t k) const {
        if (k >= c_.size() || c_[k] == '/') {
            return true;
        }
        return in_alternates_ && (c_[k] == ',' || c_[k] == '}');
    }

    std::expected<void, GlobError> star() {
        if (!at(i_ + 1, '*')) {
            out_ += ".*";
            ++i_;
            return {};
        }
        // i_ + 2 is the first character after the pair. "a**" fails at its start, "***" at its
        // end.
        if (!component_start(i_) || !component_end(i_ + 2)) {
            return fail(GlobError::Kind::DoubleStar);
        }
        if (at(i_ + 2, '/')) {
            out_ += "(?:.*/)?";
            i_ += 3;
        } else {
            out_ += ".*";
            i_ += 2;
        }
        return {};
    }

    // Reads ahead with its own index and touches out_ and i_ only once the closing bracket is
    // found.
    std::expected<void, GlobError> char_class() {
        std::size_t k = i_ + 1;
        bool negated = at(k, '!') || at(k, '^');
        if (negated) {
            ++k;
        }
        std::string items;
        bool first = true;
        for (;;) {
            if (k >= c_.size()) {
                return fail(GlobError::Kind::UnclosedClass);
            }
            char32_t c = c_[k];
            // A ']' in first place is a member: "[]a]" holds ']' and 'a', while "[]" runs on to
            // UnclosedClass. The class is thus never empty.
            if (c == ']' && !first) {
                ++k;
                break;
            }
            first = false;
            // A '-' right before the closing bracket is a member, so "[a-]" holds 'a' and '-'.
            if (at(k + 1, '-') && k + 2 < c_.size() && c_[k + 2] != ']') {
                char32_t end = c_[k + 2];
                if (c > end) {
                    return std::unexpected(
                        GlobError{GlobError::Kind::InvalidRange, GlobError::Range{c, end}});
                }
                items += literal(c) + "-" + literal(end);
                k += 3;
            } else {
                items += literal(c);
                ++k;
            }
        }
        out_ += negated ? "[^" : "[";
        out_ += items;
        out_ += "]";
        i_ = k;
        return {};
    }

    // If out_ has not grown since the alternative began, the alternative is empty: "{a,}" fails at
    // the '}'.
    std::expected<void, GlobError> end_alternative(std::string_view separator) {
        if (out_.size() == alternative_start_) {
            return fail(GlobError::Kind::EmptyAlternative);
        }
        out_ += separator;
        alternative_start_ = out_.size();
        return {};
    }

    std::vector<char32_t> c_;
    std::size_t i_ = 0;
    std::string out_;
    bool in_alternates_ = false;
    std::size_t alternative_start_ = 0;
};

}  // namespace

std::string GlobError::message() const {
    switch (kind) {
        case Kind::NotUtf8:
            return "glob is not valid UTF-8";
        case Kind::NestedAlternates:
            return "nested alternate groups are not allowed";
        case Kind::UnopenedAlternates:
            return "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)";
        case Kind::DanglingEscape:
            return "dangling '\\'";
        case Kind::UnclosedAlternates:
            return "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)";
        case Kind::DoubleStar:
            return "invalid use of **; must be one path component";
        case Kind::UnclosedClass:
            return "unclosed character class; missing ']'";
        case Kind::InvalidRange: {
            const auto& range = utils::error::carried<Range>(source);
            return fmt::format("invalid range; '{}' > '{}'", utf8(range.first), utf8(range.last));
        }
        case Kind::EmptyAlternative:
            return "empty alternative in alternate group";
        case Kind::Regex:
            return utils::error::carried<std::string>(source);
    }
    // Reached only by a value outside the enumeration.
    return {};
}

std::expected<Glob, GlobError> Glob::compile(std::string_view glob) {
    std::vector<char32_t> chars;
    for (std::size_t at = 0; at < glob.size();) {
        auto c = utils::text::next_utf8_char(glob, at);
        if (!c) {
            return fail(GlobError::Kind::NotUtf8);
        }
        chars.push_back(*c);
    }
    auto pattern = Translator(std::move(chars)).run();
    if (!pattern) {
        return std::unexpected(std::move(pattern.error()));
    }
    RE2::Options options;
    // RE2 logs bad patterns by default; here the failure goes to the caller as a GlobError.
    options.set_log_errors(false);
    // An RE2 object cannot be copied; the shared pointer lets copies of a Glob use the same
    // compiled pattern.
    auto regex = std::make_shared<const re2::RE2>(*pattern, options);
    if (!regex->ok()) {
        return std::unexpected(GlobError{GlobError::Kind::Regex, regex->error()});
    }
    Glob out;
    out.text_ = std::string(glob);
    out.regex_ = std::move(regex);
    return out;
}

// FullMatch anchors both ends, so the pattern needs no "^" or "$": "*.jar" refuses "a.jar.bak".
bool Glob::matches(std::string_view name) const {
    return RE2::FullMatch(name, *regex_);
}

}  // namespace generate
