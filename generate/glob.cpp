#include "generate/glob.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <optional>
#include <vector>

#include "utils/text/text.hpp"

namespace generate {

namespace {

std::string literal(char32_t c) {
    return fmt::format("\\x{{{:X}}}", static_cast<std::uint32_t>(c));
}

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

std::unexpected<GlobError> fail(std::string message) {
    return std::unexpected(GlobError{std::move(message)});
}

// Translates a glob into an RE2 pattern that must match whole names.
class Translator {
  public:
    explicit Translator(std::vector<char32_t> chars) : c_(std::move(chars)) {}

    std::expected<std::string, GlobError> run() {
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
                    if (in_alternates_) {
                        return fail("nested alternate groups are not allowed");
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
                        return fail(
                            "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)");
                    }
                    step = end_alternative(")");
                    in_alternates_ = false;
                    ++i_;
                    break;
                case '\\':
                    if (i_ + 1 >= c_.size()) {
                        return fail("dangling '\\'");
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
        if (in_alternates_) {
            return fail("unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)");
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
        if (!component_start(i_) || !component_end(i_ + 2)) {
            return fail("invalid use of **; must be one path component");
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
                return fail("unclosed character class; missing ']'");
            }
            char32_t c = c_[k];
            if (c == ']' && !first) {
                ++k;
                break;
            }
            first = false;
            if (at(k + 1, '-') && k + 2 < c_.size() && c_[k + 2] != ']') {
                char32_t end = c_[k + 2];
                if (c > end) {
                    return fail(fmt::format("invalid range; '{}' > '{}'", utf8(c), utf8(end)));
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

    std::expected<void, GlobError> end_alternative(std::string_view separator) {
        if (out_.size() == alternative_start_) {
            return fail("empty alternative in alternate group");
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

std::expected<Glob, GlobError> Glob::compile(std::string_view glob) {
    std::vector<char32_t> chars;
    for (std::size_t at = 0; at < glob.size();) {
        auto c = utils::text::next_utf8_char(glob, at);
        if (!c) {
            return fail("glob is not valid UTF-8");
        }
        chars.push_back(*c);
    }
    auto pattern = Translator(std::move(chars)).run();
    if (!pattern) {
        return std::unexpected(std::move(pattern.error()));
    }
    RE2::Options options;
    options.set_log_errors(false);
    auto regex = std::make_shared<const re2::RE2>(*pattern, options);
    if (!regex->ok()) {
        return fail(regex->error());
    }
    Glob out;
    out.text_ = std::string(glob);
    out.regex_ = std::move(regex);
    return out;
}

bool Glob::matches(std::string_view name) const {
    return RE2::FullMatch(name, *regex_);
}

}  // namespace generate
