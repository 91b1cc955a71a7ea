/*
 * Reads JSON text into typed values through one pull interface, Reader, and writes Value trees
 * back as text. read_text first runs the caller's read function over a document parsed by simdjson
 * and, if that fails in any way, runs it again over a TextReader, so one text may be read twice. A
 * value set aside as Buffered is read later by BufferedReader with the same calls. Each typed read
 * peeks at the kind and then takes the value; containers are opened, stepped through with
 * next_element or next_key, and closed with the matching end call. Failures travel as returned
 * Errors, with a position where the reader knows one.
 */
#include "utils/text/json.hpp"

#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "utils/text/text.hpp"

namespace utils::json {

namespace {

// 127 nested arrays and objects are read; the 128th opening bracket fails.
constexpr int MAX_DEPTH = 128;

// The end-of-text messages differ by what the reader was waiting for when the text ran out: `{"a"`
// ends inside an object, `{"a":` while a value is due, and `"ab` inside a string.
constexpr std::string_view EOF_VALUE = "EOF while parsing a value";
constexpr std::string_view EOF_OBJECT = "EOF while parsing an object";
constexpr std::string_view EOF_LIST = "EOF while parsing a list";
constexpr std::string_view EOF_STRING = "EOF while parsing a string";
constexpr std::string_view EXPECTED_VALUE = "expected value";
constexpr std::string_view EXPECTED_COLON = "expected `:`";
constexpr std::string_view EXPECTED_OBJECT_COMMA = "expected `,` or `}`";
constexpr std::string_view EXPECTED_LIST_COMMA = "expected `,` or `]`";
constexpr std::string_view KEY_NOT_STRING = "key must be a string";
constexpr std::string_view TRAILING_COMMA = "trailing comma";
constexpr std::string_view TRAILING_CHARACTERS = "trailing characters";
constexpr std::string_view INVALID_ESCAPE = "invalid escape";
constexpr std::string_view INVALID_NUMBER = "invalid number";
constexpr std::string_view NUMBER_OUT_OF_RANGE = "number out of range";
constexpr std::string_view CONTROL_CHARACTER =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view INVALID_CODE_POINT = "invalid unicode code point";
constexpr std::string_view LONE_SURROGATE = "lone leading surrogate in hex escape";
constexpr std::string_view END_OF_HEX_ESCAPE = "unexpected end of hex escape";
constexpr std::string_view EXPECTED_IDENT = "expected ident";
constexpr std::string_view RECURSION_LIMIT = "recursion limit exceeded";

// Encodes one code point in one to four bytes, chosen by its size. U+20AC takes the three-byte
// form: 0x20AC >> 12 is 2, giving E2, the middle six bits are 2, giving 82, and the last six are
// 0x2C, giving AC. Surrogates are not looked for here; unicode_escape pairs or refuses them first,
// and the largest value it can form, 0x10FFFF, fits the four-byte form.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// ASCII digits alone count, whatever the locale, as JSON numbers allow no others.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Whether a decimal literal whose double conversion was out of range is
// too large (rather than too small) for a double: the decimal exponent of
// its first significant digit decides, as out-of-range only happens far
// from 10^0.
bool literal_overflows(std::string_view lexeme) {
    // The sign plays no part in whether the magnitude is too large.
    if (!lexeme.empty() && lexeme.front() == '-') {
        lexeme.remove_prefix(1);
    }
    // Without an exponent `e` is npos, and substr(0, npos) then gives the whole literal as the
    // mantissa.
    std::size_t e = lexeme.find_first_of("eE");
    std::string_view mantissa = lexeme.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = lexeme.substr(e + 1);
        bool negative = false;
        if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
            negative = digits.front() == '-';
            digits.remove_prefix(1);
        }
        // The exponent may have any number of digits in the text. Capping it at 10^12 after each
        // digit keeps the next multiplication by ten far inside long long.
        for (char c : digits) {
            exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000'000LL);
        }
        if (negative) {
            exponent = -exponent;
        }
    }
    std::size_t dot = mantissa.find('.');
    std::string_view whole = mantissa.substr(0, dot);
    std::string_view fraction =
        dot == std::string_view::npos ? std::string_view{} : mantissa.substr(dot + 1);
    // The first non-zero digit at index j of the whole part stands for 10^(size - 1 - j). For
    // "123e400" that is 2 + 400 = 402, above zero, so the literal is too large.
    if (auto j = whole.find_first_not_of('0'); j != std::string_view::npos) {
        return static_cast<long long>(whole.size() - 1 - j) + exponent > 0;
    }
    // A first non-zero digit at index f after the point stands for 10^-(f + 1). For "0.001e-400"
    // that is -3 - 400 = -403, so the literal is too small, and take_number makes it a zero.
    if (auto f = fraction.find_first_not_of('0'); f != std::string_view::npos) {
        return -static_cast<long long>(f + 1) + exponent > 0;
    }
    return false;
}

// A codec called the reader out of order; a fault of the codec, not of the input.
Error misuse() {
    return Error{"JSON reader used out of order", std::nullopt};
}

// The expected half of a length message, with the plural settled: "1 element in sequence", "2
// elements in map".
std::string elements_in(std::size_t count, std::string_view what) {
    return fmt::format("{} element{} in {}", count, count == 1 ? "" : "s", what);
}

// How an "invalid type" message names a scalar that was found.
std::string describe_scalar(const Buffered& scalar) {
    // Names the value the way an error message shows it. Texts and numbers carry their content,
    // null and booleans their literal, and containers just their kind.
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::remove_cvref_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::nullptr_t>) {
                return "null";
            } else if constexpr (std::is_same_v<V, bool>) {
                return v ? "boolean `true`" : "boolean `false`";
            } else if constexpr (std::is_same_v<V, std::string>) {
                return describe_string(v);
            } else if constexpr (std::is_same_v<V, Buffered::Array>) {
                return "sequence";
            } else if constexpr (std::is_same_v<V, Buffered::Object>) {
                return "map";
            } else {
                // What remains are the three number alternatives, each of which converts to the
                // Number alternative of the same type.
                return describe(Number{v});
            }
        },
        scalar.data);
}

// A key read as a view, as next_key() gives it.
std::expected<std::optional<std::string>, Error> owned_key(
    std::expected<std::optional<std::string_view>, Error> key) {
    // Keeps three outcomes apart: an error, the end of the object as an empty optional, and a key.
    // A caller that merged the first two would take a broken object for a finished one.
    if (!key) {
        return std::unexpected(std::move(key.error()));
    }
    if (!*key) {
        return std::optional<std::string>{};
    }
    // The key is copied because the view may point into storage the caller does not own.
    return std::optional<std::string>{std::string(**key)};
}

// ---- reading text ----

class TextReader final : public Reader {
  public:
    // The text is viewed, not copied, so it must outlive the reader.
    explicit TextReader(std::string_view text) : s_(text) {}

    // Judges the kind from the first byte and leaves the value itself unread. White space and a
    // pending colon are consumed, so peeking twice gives the same answer. A kind is no promise
    // that the value is well formed: for "trux" this answers Bool, and take_bool finds the error.
    std::expected<Kind, Error> peek() override {
        auto c = value_start();
        if (!c) {
            return std::unexpected(std::move(c.error()));
        }
        switch (*c) {
            case 'n':
                return Kind::Null;
            case 't':
            case 'f':
                return Kind::Bool;
            case '"':
                return Kind::String;
            case '[':
                return Kind::Array;
            case '{':
                return Kind::Object;
            default:
                if (*c == '-' || is_digit(*c)) {
                    return Kind::Number;
                }
                return std::unexpected(peek_error(EXPECTED_VALUE));
        }
    }

    std::expected<bool, Error> next_element() override {
        // next_entry looks at the innermost frame without checking that there is one, so an empty
        // stack or an open object has to be turned away here.
        if (frames_.empty() || frames_.back().object) {
            return std::unexpected(misuse());
        }
        return next_entry(']', EOF_LIST, EXPECTED_LIST_COMMA);
    }

    std::expected<void, Error> end_array() override {
        if (frames_.empty() || frames_.back().object) {
            return std::unexpected(misuse());
        }
        return end_container(']', EOF_LIST);
    }

    // The key is scanned into a string of its own, so it stays valid however much is read
    // afterwards.
    std::expected<std::optional<std::string>, Error> next_key() override {
        std::string key;
        auto more = scan_key(key);
        if (!more) {
            return std::unexpected(std::move(more.error()));
        }
        if (!*more) {
            return std::optional<std::string>{};
        }
        return std::optional<std::string>{std::move(key)};
    }

    // The view points into key_buffer_, which the next call clears, so it lasts until another key
    // is read this way, including a key of a nested object. Text values go to string_buffer_ and
    // leave it alone.
    std::expected<std::optional<std::string_view>, Error> next_key_view() override {
        key_buffer_.clear();
        auto more = scan_key(key_buffer_);
        if (!more) {
            return std::unexpected(std::move(more.error()));
        }
        if (!*more) {
            return std::optional<std::string_view>{};
        }
        return std::optional<std::string_view>{key_buffer_};
    }

    std::expected<void, Error> end_object() override {
        // A pending colon means a key was read but its value was not, so the object cannot be at
        // its end yet.
        if (frames_.empty() || !frames_.back().object || colon_pending_) {
            return std::unexpected(misuse());
        }
        return end_container('}', EOF_OBJECT);
    }

    // Iterative, so a deep ignored value costs no stack.
    std::expected<void, Error> skip() override {
        // `depth` counts just the containers opened by this call, so those the caller has open are
        // left as they are. For `[1,{"a":2}]` the passes read "[", 1, "{" and 2; after the 2 the
        // inner loop closes the object and then the array, which brings depth to 0 and ends the
        // skip.
        std::size_t depth = 0;
        do {
            auto k = peek();
            if (!k) {
                return std::unexpected(std::move(k.error()));
            }
            std::expected<void, Error> step{};
            switch (*k) {
                case Kind::Null:
                    step = take_null();
                    break;
                case Kind::Bool:
                    if (auto b = take_bool(); !b) {
                        step = std::unexpected(std::move(b.error()));
                    }
                    break;
                case Kind::Number:
                    if (auto n = take_number(); !n) {
                        step = std::unexpected(std::move(n.error()));
                    }
                    break;
                case Kind::String:
                    // With no output string the text is dropped, but its escapes and UTF-8 are
                    // still checked, so a malformed string fails even in a value nobody wants.
                    step = scan_string(nullptr);
                    break;
                case Kind::Array:
                    step = take_array_start();
                    ++depth;
                    break;
                case Kind::Object:
                    step = take_object_start();
                    ++depth;
                    break;
            }
            // A container that failed to open has no frame, so this must come before the loop
            // below looks at frames_.back().
            if (!step) {
                return step;
            }
            // Closes the containers that end right after the value just read, as several may end
            // together. It stops at the first one with a further entry, and the outer loop then
            // reads that entry's value.
            while (depth > 0) {
                const bool object = frames_.back().object;
                std::expected<bool, Error> more = false;
                if (object) {
                    auto key = next_key();
                    if (!key) {
                        return std::unexpected(std::move(key.error()));
                    }
                    more = key->has_value();
                } else {
                    more = next_element();
                }
                if (!more) {
                    return std::unexpected(std::move(more.error()));
                }
                if (*more) {
                    break;
                }
                if (auto e = object ? end_object() : end_array(); !e) {
                    return e;
                }
                --depth;
            }
        } while (depth > 0);
        return {};
    }

    // Recursive; the depth limit bounds it.
    std::expected<Buffered, Error> read_buffered() override {
        auto k = peek();
        if (!k) {
            return std::unexpected(std::move(k.error()));
        }
        switch (*k) {
            case Kind::Null:
            case Kind::Bool:
            case Kind::Number:
            case Kind::String:
                return take_scalar(*k);
            case Kind::Array: {
                Buffered::Array items;
                // read_buffered calls itself through this function for each element, so nesting in
                // the text becomes nesting of calls until open() refuses to go deeper.
                auto done = read_elements(*this, "", [&]() -> std::expected<void, Error> {
                    auto item = read_buffered();
                    if (!item) {
                        return std::unexpected(std::move(item.error()));
                    }
                    items.push_back(std::move(*item));
                    return {};
                });
                if (!done) {
                    return std::unexpected(std::move(done.error()));
                }
                return Buffered{std::move(items)};
            }
            case Kind::Object: {
                // Members are kept in the order of the text, and repeated keys are all kept, so
                // that whoever reads the buffered value decides what a repeat means.
                Buffered::Object members;
                auto done = read_members(*this, "", [&](std::string key) {
                    return set_aside(*this, members, std::move(key));
                });
                if (!done) {
                    return std::unexpected(std::move(done.error()));
                }
                return Buffered{std::move(members)};
            }
        }
        return std::unexpected(peek_error(EXPECTED_VALUE));
    }

    // The place just after the last byte consumed, so asking right after a value gives that
    // value's end.
    std::optional<Position> position() const override { return position_of(i_); }

    // Called once the outermost value has been read: only white space may follow, so `1 2` fails
    // at the 2.
    std::expected<void, Error> finish() {
        skip_ws();
        if (!at_end()) {
            return std::unexpected(peek_error(TRAILING_CHARACTERS));
        }
        return {};
    }

  protected:
    // Expects peek() to have stopped at the "n", which is passed over unchecked.
    std::expected<void, Error> take_null() override {
        ++i_;
        return ident("ull");
    }

    // The first byte alone decides the value, and ident then requires the rest of that word, so
    // "talse" fails at its second letter.
    std::expected<bool, Error> take_bool() override {
        bool value = s_[i_] == 't';
        ++i_;
        if (auto r = ident(value ? "rue" : "alse"); !r) {
            return std::unexpected(std::move(r.error()));
        }
        return value;
    }

    std::expected<Number, Error> take_number() override;

    std::expected<std::string, Error> take_string() override {
        std::string out;
        if (auto r = scan_string(&out); !r) {
            return std::unexpected(std::move(r.error()));
        }
        return out;
    }

    // The view points into string_buffer_, which the next string read this way overwrites; a
    // caller that needs it longer must copy it.
    std::expected<std::string_view, Error> take_string_view() override {
        string_buffer_.clear();
        if (auto r = scan_string(&string_buffer_); !r) {
            return std::unexpected(std::move(r.error()));
        }
        return std::string_view(string_buffer_);
    }

    std::expected<void, Error> take_array_start() override { return open(false); }
    std::expected<void, Error> take_object_start() override { return open(true); }

  private:
    struct Frame {
        bool object;
        // True until the first entry has begun. next_entry needs it to tell an entry that may
        // stand without a comma from one that must follow a comma.
        bool first;
    };

    bool at_end() const { return i_ >= s_.size(); }

    // These four bytes are all the white space JSON has. A form feed or a no-break space is left
    // in place and then fails as an unexpected byte.
    void skip_ws() {
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
                break;
            }
            ++i_;
        }
    }

    // Positions are asked for at every buffered value, so the line count is
    // carried forward from the last answer rather than recounted.
    Position position_of(std::size_t index) const {
        // The place lies on the line already reached, so the column is a subtraction and the count
        // stays where it is.
        if (index < counted_to_ && index >= line_start_) {
            return Position{line_, index - line_start_};
        }
        // The place lies on an earlier line, whose start is no longer known, so counting begins
        // again from the top.
        if (index < counted_to_) {
            counted_to_ = 0;
            line_ = 1;
            line_start_ = 0;
        }
        for (; counted_to_ < index; ++counted_to_) {
            if (s_[counted_to_] == '\n') {
                ++line_;
                line_start_ = counted_to_ + 1;
            }
        }
        return Position{line_, index - line_start_};
    }

    // An error at the byte the reader is looking at (past the end at EOF).
    Error peek_error(std::string_view message) const {
        // Adding one counts the byte being looked at as reached, so a bad first byte is reported
        // at column 1, not 0. The minimum keeps the position from passing the end of the text.
        return Error{std::string(message), position_of(std::min(i_ + 1, s_.size()))};
    }

    // An error at the last byte consumed.
    Error here_error(std::string_view message) const {
        // No byte is added, unlike in peek_error, because i_ has already moved past the byte at
        // fault. Choosing the wrong one of the two shifts the reported column by one.
        return Error{std::string(message), position_of(i_)};
    }

    // Skips white space, and the colon that follows a key, before a value.
    std::expected<char, Error> value_start() {
        // The flag is cleared as soon as the colon is consumed; otherwise a second peek at the
        // same value would ask for another colon.
        if (colon_pending_) {
            skip_ws();
            if (at_end()) {
                return std::unexpected(peek_error(EOF_OBJECT));
            }
            if (s_[i_] != ':') {
                return std::unexpected(peek_error(EXPECTED_COLON));
            }
            ++i_;
            colon_pending_ = false;
        }
        skip_ws();
        if (at_end()) {
            return std::unexpected(peek_error(EOF_VALUE));
        }
        return s_[i_];
    }

    // Matches the rest of a literal byte by byte: "tru" fails as an early end and "trux" as a
    // wrong word. What follows is not looked at, so the x of "nullx" is refused by whichever call
    // reads next.
    std::expected<void, Error> ident(std::string_view rest) {
        for (char expected : rest) {
            if (at_end()) {
                return std::unexpected(here_error(EOF_VALUE));
            }
            char c = s_[i_++];
            if (c != expected) {
                return std::unexpected(here_error(EXPECTED_IDENT));
            }
        }
        return {};
    }

    // Before a member of the innermost object: false at its closing brace,
    // else the key read into `key` and the colon still to come.
    std::expected<bool, Error> scan_key(std::string& key) {
        if (frames_.empty() || !frames_.back().object || colon_pending_) {
            return std::unexpected(misuse());
        }
        auto more = next_entry('}', EOF_OBJECT, EXPECTED_OBJECT_COMMA);
        // An error and the end of the object go back unchanged; neither has a key to read.
        if (!more || !*more) {
            return more;
        }
        // next_entry answers true only while a byte is left, so the index is within the text.
        if (s_[i_] != '"') {
            return std::unexpected(peek_error(KEY_NOT_STRING));
        }
        if (auto r = scan_string(&key); !r) {
            return std::unexpected(std::move(r.error()));
        }
        // The colon is left for value_start, so the key can be returned before what follows it is
        // checked. Until then the flag makes another next_key, and end_object, fail as out of
        // order.
        colon_pending_ = true;
        return true;
    }

    // Before an element or member of the innermost container: false at its
    // closing bracket, else past the separating comma at the entry's start.
    std::expected<bool, Error> next_entry(char closing, std::string_view eof,
                                          std::string_view expected_comma) {
        Frame& frame = frames_.back();
        skip_ws();
        if (at_end()) {
            return std::unexpected(peek_error(eof));
        }
        // The closing bracket is seen but not consumed. The matching end call does that, so asking
        // again after a false answer is harmless.
        if (s_[i_] == closing) {
            return false;
        }
        // A comma separates entries only once one has been read, and the white space after it is
        // skipped so that the reader stands at the entry itself.
        if (s_[i_] == ',' && !frame.first) {
            ++i_;
            skip_ws();
        } else if (frame.first) {
            // A comma in front of the first entry also comes this way: `[,1]` answers true here
            // and then fails in peek, as no value starts with a comma.
            frame.first = false;
        } else {
            return std::unexpected(peek_error(expected_comma));
        }
        if (at_end()) {
            return std::unexpected(peek_error(EOF_VALUE));
        }
        // An empty container has already been answered above, so a closing bracket at this point
        // can only follow a comma, as in `[1,]`.
        if (s_[i_] == closing) {
            return std::unexpected(peek_error(TRAILING_COMMA));
        }
        return true;
    }

    // At the innermost container's closing bracket, where a codec that has
    // read all it wants expects it.
    std::expected<void, Error> end_container(char closing, std::string_view eof) {
        // Consumes the closing bracket and drops the frame. Unread entries are an error, so a
        // codec that wants to ignore them must skip each one before it gets here.
        skip_ws();
        if (at_end()) {
            return std::unexpected(peek_error(eof));
        }
        if (s_[i_] == closing) {
            ++i_;
            close();
            return {};
        }
        // For `[1,2]` with just one element read, the reader steps past the comma and reports the
        // 2. A comma in an object is reported at the comma itself, by the last line.
        if (s_[i_] == ',' && closing == ']') {
            // An element beyond those read (a record's array form) is
            // reported at its first byte.
            ++i_;
            skip_ws();
            if (!at_end() && s_[i_] == ']') {
                return std::unexpected(peek_error(TRAILING_COMMA));
            }
            return std::unexpected(peek_error(TRAILING_CHARACTERS));
        }
        return std::unexpected(peek_error(s_[i_] == ',' ? TRAILING_COMMA : TRAILING_CHARACTERS));
    }

    // depth_left_ starts at 128, so 127 brackets bring it down to 1 and the next would reach 0,
    // which fails before the bracket is consumed or a frame pushed. Each successful call needs one
    // close().
    std::expected<void, Error> open(bool object) {
        if (--depth_left_ == 0) {
            return std::unexpected(peek_error(RECURSION_LIMIT));
        }
        ++i_;
        frames_.push_back(Frame{object, true});
        return {};
    }

    // Undoes one open(): what counts is how deep containers nest, not how many a document holds,
    // so a long list of small arrays never comes near the limit.
    void close() {
        frames_.pop_back();
        ++depth_left_;
    }

    // Reads four hex digits of either case into one number: "00e9" runs through 0, 0, 14 and 14 *
    // 16 + 9 = 233.
    std::expected<std::uint16_t, Error> hex4() {
        // i_ does not pass the end of the text, so the subtraction cannot wrap. With fewer than
        // four bytes left the reader moves to the end, so that the error is placed there.
        if (s_.size() - i_ < 4) {
            i_ = s_.size();
            return std::unexpected(here_error(EOF_STRING));
        }
        std::uint16_t value = 0;
        bool ok = true;
        for (std::size_t k = 0; k < 4; ++k) {
            char c = s_[i_ + k];
            int digit = -1;
            if (is_digit(c)) {
                digit = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            }
            // A bad digit does not stop the loop. All four bytes are consumed first, which puts
            // the error after the whole group, and `ok` rather than the number says whether it
            // failed.
            ok = ok && digit >= 0;
            value = static_cast<std::uint16_t>(value * 16 + std::max(digit, 0));
        }
        i_ += 4;
        if (!ok) {
            return std::unexpected(here_error(INVALID_ESCAPE));
        }
        return value;
    }

    // After "\u": one code point, or a surrogate pair as two escapes.
    std::expected<void, Error> unicode_escape(std::string* out) {
        auto first = hex4();
        if (!first) {
            return std::unexpected(std::move(first.error()));
        }
        std::uint32_t cp = *first;
        // The second half of a pair has no meaning without a first one before it.
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return std::unexpected(here_error(LONE_SURROGATE));
        }
        // A first half must be followed directly by another escape. Left alone it names no
        // character and has no valid UTF-8 form.
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            for (char expected : {'\\', 'u'}) {
                if (at_end()) {
                    return std::unexpected(here_error(EOF_STRING));
                }
                if (s_[i_++] != expected) {
                    return std::unexpected(here_error(END_OF_HEX_ESCAPE));
                }
            }
            auto second = hex4();
            if (!second) {
                return std::unexpected(std::move(second.error()));
            }
            if (*second < 0xDC00 || *second > 0xDFFF) {
                return std::unexpected(here_error(LONE_SURROGATE));
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00u);
        }
        // A null `out` means the string is being skipped; the checks above have been made all the
        // same.
        if (out) {
            append_utf8(*out, cp);
        }
        return {};
    }

    // At the opening quote: reads the string into `out` (or drops it). Raw
    // bytes must be UTF-8; that is reported at the closing quote, after any
    // syntax error inside the string.
    std::expected<void, Error> scan_string(std::string* out) {
        ++i_;
        bool utf8_ok = true;
        for (;;) {
            std::size_t start = i_;
            // Collects a run of plain bytes to append in one go. The run stops at a quote, a
            // backslash or a control byte, or at the end of the text.
            while (i_ < s_.size()) {
                auto c = static_cast<unsigned char>(s_[i_]);
                if (c == '"' || c == '\\' || c < 0x20) {
                    break;
                }
                ++i_;
            }
            std::string_view chunk = s_.substr(start, i_ - start);
            // Checking run by run gives the same answer as checking the whole string: the bytes
            // that end a run are ASCII, and a multi-byte UTF-8 character contains none, so no
            // character is split between runs.
            utf8_ok = utf8_ok && text::is_valid_utf8(chunk);
            if (out) {
                out->append(chunk);
            }
            if (at_end()) {
                return std::unexpected(here_error(EOF_STRING));
            }
            char c = s_[i_++];
            if (c == '"') {
                if (!utf8_ok) {
                    return std::unexpected(here_error(INVALID_CODE_POINT));
                }
                return {};
            }
            // The scan also stops at bytes below 0x20, which must be written as escapes inside a
            // string. A raw newline fails here, for example.
            if (c != '\\') {
                return std::unexpected(here_error(CONTROL_CHARACTER));
            }
            if (at_end()) {
                return std::unexpected(here_error(EOF_STRING));
            }
            char e = s_[i_++];
            char plain = 0;
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    plain = e;
                    break;
                case 'b':
                    plain = '\b';
                    break;
                case 'f':
                    plain = '\f';
                    break;
                case 'n':
                    plain = '\n';
                    break;
                case 'r':
                    plain = '\r';
                    break;
                case 't':
                    plain = '\t';
                    break;
                case 'u':
                    if (auto r = unicode_escape(out); !r) {
                        return r;
                    }
                    // unicode_escape has already appended its character. Going on to the code
                    // below would add `plain`, which is still a zero byte.
                    continue;
                default:
                    return std::unexpected(here_error(INVALID_ESCAPE));
            }
            if (out) {
                *out += plain;
            }
        }
    }

    // The whole text, and in i_ the index of the next byte to read. Every byte before i_ has been
    // consumed and is not read again except to count lines.
    std::string_view s_;
    std::size_t i_ = 0;
    // How many more levels may open, plus one, since reaching zero is itself the failure.
    int depth_left_ = MAX_DEPTH;
    // One entry for each open container, innermost last. Its end decides whether elements or keys
    // may be asked for.
    std::vector<Frame> frames_;
    bool colon_pending_ = false;
    // Newlines are counted for the bytes before counted_to_, and line_ and line_start_ describe
    // the line reached there. They are mutable because position() is const but still moves the
    // count forward.
    mutable std::size_t counted_to_ = 0;
    mutable std::size_t line_ = 1;
    mutable std::size_t line_start_ = 0;
};

// Walks the JSON number grammar by hand and converts afterwards, because std::from_chars has its
// own idea of a number and could stop early. Plain integers stay exact where 64 bits can hold
// them; everything else becomes a double.
std::expected<Number, Error> TextReader::take_number() {
    const std::size_t start = i_;
    const bool negative = s_[i_] == '-';
    if (negative) {
        ++i_;
    }
    if (at_end()) {
        return std::unexpected(here_error(EOF_VALUE));
    }
    char first = s_[i_++];
    // A zero must stand alone before the point or exponent, so "01" is refused at the 1 while
    // "0.1" and "0" pass.
    if (first == '0') {
        if (!at_end() && is_digit(s_[i_])) {
            return std::unexpected(peek_error(INVALID_NUMBER));
        }
    } else if (is_digit(first)) {
        while (!at_end() && is_digit(s_[i_])) {
            ++i_;
        }
    } else {
        return std::unexpected(here_error(INVALID_NUMBER));
    }
    // Marks where the integer digits end, so that the exact conversion below reads just those.
    const std::size_t integer_end = i_;
    bool is_float = false;
    if (!at_end() && s_[i_] == '.') {
        is_float = true;
        ++i_;
        if (at_end()) {
            return std::unexpected(peek_error(EOF_VALUE));
        }
        // At least one digit must follow the point: "1." and "1.e5" are not JSON.
        if (!is_digit(s_[i_])) {
            return std::unexpected(peek_error(INVALID_NUMBER));
        }
        while (!at_end() && is_digit(s_[i_])) {
            ++i_;
        }
    }
    if (!at_end() && (s_[i_] == 'e' || s_[i_] == 'E')) {
        is_float = true;
        ++i_;
        if (!at_end() && (s_[i_] == '+' || s_[i_] == '-')) {
            ++i_;
        }
        if (at_end()) {
            return std::unexpected(here_error(EOF_VALUE));
        }
        // The exponent too needs a digit after its optional sign, so "1e+" fails as an early end
        // and "1e+x" as an invalid number.
        if (!is_digit(s_[i_++])) {
            return std::unexpected(here_error(INVALID_NUMBER));
        }
        while (!at_end() && is_digit(s_[i_])) {
            ++i_;
        }
    }
    std::string_view lexeme = s_.substr(start, i_ - start);
    if (!is_float) {
        // The sign is left out of the conversion, so the magnitude can use all 64 bits. When even
        // that overflows, as for 18446744073709551616, the literal falls through to the double
        // conversion and loses exactness rather than failing.
        std::uint64_t magnitude = 0;
        const char* digits = s_.data() + start + (negative ? 1 : 0);
        auto [end, ec] = std::from_chars(digits, s_.data() + integer_end, magnitude);
        if (ec == std::errc()) {
            if (!negative) {
                return Number{magnitude};
            }
            // An integer has no negative zero, so "-0" is given as the double -0.0, which keeps
            // its sign.
            if (magnitude == 0) {
                return Number{-0.0};
            }
            // A signed 64-bit integer reaches one further below zero than above it. 2^63 cannot be
            // negated as an int64_t, so that magnitude maps to the minimum directly, while
            // -9223372036854775809 goes on to become a double.
            constexpr auto limit = std::uint64_t{1} << 63;
            if (magnitude <= limit) {
                return Number{magnitude == limit ? std::numeric_limits<std::int64_t>::min()
                                                 : -static_cast<std::int64_t>(magnitude)};
            }
        }
    }
    double value = 0;
    auto [end, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), value);
    // std::from_chars reports too large and too small alike and leaves `value` unset, so the
    // literal itself is examined: 1e400 is an error, while 1e-400 becomes a zero with the
    // literal's sign.
    if (ec == std::errc::result_out_of_range) {
        if (literal_overflows(lexeme)) {
            return std::unexpected(here_error(NUMBER_OUT_OF_RANGE));
        }
        value = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || end != lexeme.data() + lexeme.size()) {
        return std::unexpected(here_error(INVALID_NUMBER));
    }
    return Number{value};
}

// ---- reading a buffered value ----

class BufferedReader final : public Reader {
  public:
    // Reads the value in place, so it must outlive the reader and stay unchanged meanwhile. Texts
    // are copied out. The position is fixed: each error from this reader carries the one given
    // here.
    BufferedReader(const Buffered& root, std::optional<Position> position)
        : current_(&root), position_(position) {}
    // Reads a value it may take apart: texts and set-aside values are moved
    // out rather than copied.
    BufferedReader(Buffered& root, std::optional<Position> position)
        : current_(&root), position_(position), owned_(true) {}

    std::expected<Kind, Error> peek() override {
        // A null pointer means the value at hand has already been taken and next_element or
        // next_key must supply another.
        if (!current_) {
            return std::unexpected(error(std::string(EXPECTED_VALUE)));
        }
        // The numbers follow the order of the alternatives in Buffered's variant, with the three
        // number types side by side. Reordering them would break this switch and the open(6) and
        // open(7) checks without any compile error.
        switch (current_->data.index()) {
            case 0:
                return Kind::Null;
            case 1:
                return Kind::Bool;
            case 2:
            case 3:
            case 4:
                return Kind::Number;
            case 5:
                return Kind::String;
            case 6:
                return Kind::Array;
            default:
                return Kind::Object;
        }
    }

    // Replaces current_ without asking whether the element before was read, so an ignored element
    // is simply passed over. Every element handed out counts as read for end_array.
    std::expected<bool, Error> next_element() override {
        if (!open(6)) {
            return std::unexpected(misuse());
        }
        Frame& frame = frames_.back();
        const auto& items = std::get<Buffered::Array>(frame.container->data);
        if (frame.next < items.size()) {
            current_ = &items[frame.next++];
            return true;
        }
        return false;
    }

    std::expected<void, Error> end_array() override {
        if (!open(6)) {
            return std::unexpected(misuse());
        }
        // The frame is copied because pop_back destroys the original, while the counts are still
        // needed for the message.
        Frame frame = frames_.back();
        frames_.pop_back();
        std::size_t size = std::get<Buffered::Array>(frame.container->data).size();
        // Having asked for two of three elements gives "invalid length 3, expected 2 elements in
        // sequence".
        if (frame.next < size) {
            return std::unexpected(
                error(invalid_length(size, elements_in(frame.next, "sequence"))));
        }
        return {};
    }

    std::expected<std::optional<std::string>, Error> next_key() override {
        return owned_key(next_key_view());
    }

    // The view points at the key inside the buffered object. Keys are not moved out, even from an
    // owned value, so it lasts as long as that object.
    std::expected<std::optional<std::string_view>, Error> next_key_view() override {
        if (!open(7)) {
            return std::unexpected(misuse());
        }
        Frame& frame = frames_.back();
        const auto& members = std::get<Buffered::Object>(frame.container->data);
        if (frame.next < members.size()) {
            const auto& member = members[frame.next++];
            current_ = &member.second;
            return std::optional<std::string_view>{member.first};
        }
        return std::optional<std::string_view>{};
    }

    std::expected<void, Error> end_object() override {
        if (!open(7)) {
            return std::unexpected(misuse());
        }
        Frame frame = frames_.back();
        frames_.pop_back();
        std::size_t size = std::get<Buffered::Object>(frame.container->data).size();
        // As with arrays, a codec has to step over the members it does not want before it closes
        // the object.
        if (frame.next < size) {
            return std::unexpected(error(invalid_length(size, elements_in(frame.next, "map"))));
        }
        return {};
    }

    // The open frame already points at the entry after this one, so forgetting the value is all a
    // skip needs.
    std::expected<void, Error> skip() override {
        current_ = nullptr;
        return {};
    }

    std::expected<Buffered, Error> read_buffered() override {
        if (!current_) {
            return std::unexpected(error(std::string(EXPECTED_VALUE)));
        }
        // Clearing current_ as it is read makes a second read of the same value fail instead of
        // returning something already moved from.
        const Buffered* value = std::exchange(current_, nullptr);
        // The cast is allowed because owned_ is set just by the constructor that was given a
        // non-const value. Moving an element's content out leaves its slot in the container, so
        // the count that end_array compares stays right.
        if (owned_) {
            return std::move(*const_cast<Buffered*>(value));
        }
        return *value;
    }

    std::optional<Position> position() const override { return position_; }

  protected:
    std::expected<void, Error> take_null() override {
        current_ = nullptr;
        return {};
    }
    // Relies on peek() having answered Bool; std::get throws for any other alternative.
    std::expected<bool, Error> take_bool() override {
        return std::get<bool>(std::exchange(current_, nullptr)->data);
    }
    std::expected<Number, Error> take_number() override {
        const auto& data = std::exchange(current_, nullptr)->data;
        if (const auto* u = std::get_if<std::uint64_t>(&data)) {
            return Number{*u};
        }
        if (const auto* i = std::get_if<std::int64_t>(&data)) {
            return Number{*i};
        }
        return Number{std::get<double>(data)};
    }
    // An owned text is moved out, which leaves the source string unspecified, so each text of an
    // owned value can be read just once.
    std::expected<std::string, Error> take_string() override {
        const Buffered* value = std::exchange(current_, nullptr);
        if (owned_) {
            return std::move(std::get<std::string>(const_cast<Buffered*>(value)->data));
        }
        return std::get<std::string>(value->data);
    }
    // Points straight at the text in the buffered value, so no buffer is involved and later reads
    // do not overwrite it.
    std::expected<std::string_view, Error> take_string_view() override {
        return std::string_view(std::get<std::string>(std::exchange(current_, nullptr)->data));
    }
    // After opening there is no current value until next_element supplies one, so peeking right
    // after an opening bracket fails.
    std::expected<void, Error> take_array_start() override {
        frames_.push_back(Frame{std::exchange(current_, nullptr), 0});
        return {};
    }
    std::expected<void, Error> take_object_start() override {
        frames_.push_back(Frame{std::exchange(current_, nullptr), 0});
        return {};
    }

  private:
    struct Frame {
        const Buffered* container;
        // The index of the entry to hand out next, and therefore also how many have been handed
        // out so far.
        std::size_t next;
    };

    // Whether the innermost open container holds this alternative.
    bool open(std::size_t alternative) const {
        return !frames_.empty() && frames_.back().container->data.index() == alternative;
    }

    // The value the next read takes, or null when there is none. It starts at the root and points
    // into the innermost open container from then on.
    const Buffered* current_;
    std::optional<Position> position_;
    // Whether the value was handed over (the constructor taking it
    // non-const), so that what is read of it may be moved out.
    bool owned_ = false;
    std::vector<Frame> frames_;
};

// ---- reading a parsed document ----

// Valid text is first parsed by simdjson and read from its document, which
// is several times faster than reading the text itself; any failure at all
// (a syntax error, a value a codec refuses, a number simdjson keeps
// otherwise) sends the text to TextReader, which alone words errors. So
// this reader only has to agree with TextReader on what it accepts: the
// errors it gives are never shown.
class DomReader final : public Reader {
  public:
    // The element refers to memory of its parser, which must not parse anything else while this
    // reader is in use. The text is kept only to look for a "-0".
    DomReader(simdjson::dom::element root, std::string_view text) : current_(root), text_(text) {}

    std::expected<Kind, Error> peek() override {
        if (!has_current_) {
            return std::unexpected(declined());
        }
        // simdjson has three number types where Kind has one; number() sorts out afterwards which
        // Number alternative each becomes.
        switch (current_.type()) {
            case simdjson::dom::element_type::NULL_VALUE:
                return Kind::Null;
            case simdjson::dom::element_type::BOOL:
                return Kind::Bool;
            case simdjson::dom::element_type::INT64:
            case simdjson::dom::element_type::UINT64:
            case simdjson::dom::element_type::DOUBLE:
                return Kind::Number;
            case simdjson::dom::element_type::STRING:
                return Kind::String;
            case simdjson::dom::element_type::ARRAY:
                return Kind::Array;
            case simdjson::dom::element_type::OBJECT:
                return Kind::Object;
        }
        return std::unexpected(declined());
    }

    std::expected<bool, Error> next_element() override {
        // An element that was handed out but not read also declines here, so a codec has to read
        // or skip each one.
        if (frames_.empty() || frames_.back().object || has_current_) {
            return std::unexpected(declined());
        }
        Frame& frame = frames_.back();
        if (frame.element == frame.elements_end) {
            return false;
        }
        // The iterator moves on at once, so that end_array sees the last element as passed as soon
        // as it has been handed out.
        current_ = *frame.element;
        ++frame.element;
        has_current_ = true;
        return true;
    }

    std::expected<void, Error> end_array() override {
        // Entries left over mean the codec wanted a shorter array. Declining hands the text to
        // TextReader, which reports the first extra element with its place.
        if (frames_.empty() || frames_.back().object || has_current_ ||
            frames_.back().element != frames_.back().elements_end) {
            return std::unexpected(declined());
        }
        frames_.pop_back();
        return {};
    }

    std::expected<std::optional<std::string>, Error> next_key() override {
        return owned_key(next_key_view());
    }

    std::expected<std::optional<std::string_view>, Error> next_key_view() override {
        if (frames_.empty() || !frames_.back().object || has_current_) {
            return std::unexpected(declined());
        }
        Frame& frame = frames_.back();
        if (frame.member == frame.members_end) {
            return std::optional<std::string_view>{};
        }
        // The view points into the parsed document, not into a buffer of the reader, so reading
        // further keys leaves it valid.
        const std::string_view key = frame.member.key();
        current_ = frame.member.value();
        ++frame.member;
        has_current_ = true;
        return std::optional<std::string_view>{key};
    }

    std::expected<void, Error> end_object() override {
        if (frames_.empty() || !frames_.back().object || has_current_ ||
            frames_.back().member != frames_.back().members_end) {
            return std::unexpected(declined());
        }
        frames_.pop_back();
        return {};
    }

    // The document is whole and valid, so a skipped value needs no look.
    std::expected<void, Error> skip() override {
        if (!has_current_) {
            return std::unexpected(declined());
        }
        has_current_ = false;
        return {};
    }

    std::expected<Buffered, Error> read_buffered() override {
        if (!has_current_) {
            return std::unexpected(declined());
        }
        has_current_ = false;
        return buffer(current_);
    }

    // The parsed document does not record where its values stood, so what is read from it carries
    // no position.
    std::optional<Position> position() const override { return std::nullopt; }

    // The size of the innermost open array, or 0 in an object or outside any container. It is a
    // hint for reserving memory, not a way to find the end.
    std::size_t element_count_hint() const override {
        return !frames_.empty() && !frames_.back().object ? frames_.back().count : 0;
    }

  protected:
    std::expected<void, Error> take_null() override {
        has_current_ = false;
        return {};
    }

    // value_unsafe reads without checking the type. The take functions may do so because Reader
    // calls them only after peek() has confirmed the kind.
    std::expected<bool, Error> take_bool() override {
        has_current_ = false;
        return current_.get_bool().value_unsafe();
    }

    std::expected<Number, Error> take_number() override {
        has_current_ = false;
        return number(current_);
    }

    std::expected<std::string, Error> take_string() override {
        has_current_ = false;
        return std::string(current_.get_string().value_unsafe());
    }

    std::expected<std::string_view, Error> take_string_view() override {
        has_current_ = false;
        return current_.get_string().value_unsafe();
    }

    std::expected<void, Error> take_array_start() override {
        has_current_ = false;
        simdjson::dom::array items = current_.get_array().value_unsafe();
        Frame frame;
        frame.object = false;
        frame.element = items.begin();
        frame.elements_end = items.end();
        frame.count = items.size();
        frames_.push_back(frame);
        return {};
    }

    std::expected<void, Error> take_object_start() override {
        has_current_ = false;
        simdjson::dom::object members = current_.get_object().value_unsafe();
        Frame frame;
        frame.object = true;
        frame.member = members.begin();
        frame.members_end = members.end();
        frames_.push_back(frame);
        return {};
    }

  private:
    // Serves both kinds of container: `object` tells which pair of iterators is set, and the other
    // pair must not be touched.
    struct Frame {
        bool object = false;
        std::size_t count = 0;
        simdjson::dom::array::iterator element, elements_end;
        simdjson::dom::object::iterator member, members_end;
    };

    static Error declined() { return Error{"declined", std::nullopt}; }

    // Numbers as TextReader gives them. simdjson reads "-0" as the integer
    // 0 where TextReader gives f64 -0.0, and the document cannot tell "0"
    // from "-0", so an integer zero is left to TextReader whenever the text
    // holds a "-0" that may be a number.
    std::expected<Number, Error> number(simdjson::dom::element e) {
        switch (e.type()) {
            case simdjson::dom::element_type::INT64: {
                const std::int64_t v = e.get_int64().value_unsafe();
                if (v == 0 && holds_negative_zero()) {
                    return std::unexpected(declined());
                }
                // simdjson gives an integer that fits int64_t as INT64, while TextReader gives
                // every non-negative one as uint64_t. Without the conversion a 5 would arrive as a
                // different type depending on which reader read it.
                if (v >= 0) {
                    return Number{static_cast<std::uint64_t>(v)};
                }
                return Number{v};
            }
            case simdjson::dom::element_type::UINT64: {
                const std::uint64_t v = e.get_uint64().value_unsafe();
                if (v == 0 && holds_negative_zero()) {
                    return std::unexpected(declined());
                }
                return Number{v};
            }
            default:
                return Number{e.get_double().value_unsafe()};
        }
    }

    // Whether some "-0" stands where a number can: after "[", ":", "," or
    // the start, and before "]", "}", "," or the end (white space aside).
    // One inside a string may pass for one too; that only costs speed.
    bool holds_negative_zero() {
        // The text is searched once for each reader at most, and not at all unless an integer zero
        // turns up, as most documents need no such search.
        if (!negative_zero_) {
            negative_zero_ = false;
            auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
            for (std::size_t at = text_.find("-0"); at != std::string_view::npos;
                 at = text_.find("-0", at + 1)) {
                // White space on both sides is passed over before the neighbours are judged. `[ -0
                // ]` counts; "-0.5" does not, as a point follows, and neither does "1e-0", as an e
                // stands before it.
                std::size_t before = at;
                while (before > 0 && blank(text_[before - 1])) {
                    --before;
                }
                std::size_t after = at + 2;
                while (after < text_.size() && blank(text_[after])) {
                    ++after;
                }
                const bool starts = before == 0 || text_[before - 1] == '[' ||
                                    text_[before - 1] == ':' || text_[before - 1] == ',';
                const bool ends = after == text_.size() || text_[after] == ']' ||
                                  text_[after] == '}' || text_[after] == ',';
                if (starts && ends) {
                    negative_zero_ = true;
                    break;
                }
            }
        }
        return *negative_zero_;
    }

    // The depth of the document is bounded by the parser's limit.
    std::expected<Buffered, Error> buffer(simdjson::dom::element e) {
        // Copies everything out of the document, because its memory is reused for the next text
        // the same parser reads.
        switch (e.type()) {
            case simdjson::dom::element_type::NULL_VALUE:
                return Buffered{nullptr};
            case simdjson::dom::element_type::BOOL:
                return Buffered{e.get_bool().value_unsafe()};
            case simdjson::dom::element_type::INT64:
            case simdjson::dom::element_type::UINT64:
            case simdjson::dom::element_type::DOUBLE: {
                // A zero that number() declines makes the whole value fail, and with it the
                // attempt to read through simdjson.
                auto n = number(e);
                if (!n) {
                    return std::unexpected(std::move(n.error()));
                }
                return std::visit([](auto v) { return Buffered{v}; }, *n);
            }
            case simdjson::dom::element_type::STRING:
                return Buffered{std::string(e.get_string().value_unsafe())};
            case simdjson::dom::element_type::ARRAY: {
                simdjson::dom::array items = e.get_array().value_unsafe();
                Buffered::Array out;
                out.reserve(items.size());
                for (simdjson::dom::element item : items) {
                    auto b = buffer(item);
                    if (!b) {
                        return b;
                    }
                    out.push_back(std::move(*b));
                }
                return Buffered{std::move(out)};
            }
            case simdjson::dom::element_type::OBJECT: {
                simdjson::dom::object members = e.get_object().value_unsafe();
                Buffered::Object out;
                out.reserve(members.size());
                for (auto member : members) {
                    auto b = buffer(member.value);
                    if (!b) {
                        return b;
                    }
                    // Repeated keys are all appended, as TextReader does, so the buffered value is
                    // the same whichever reader made it.
                    out.emplace_back(std::string(member.key), std::move(*b));
                }
                return Buffered{std::move(out)};
            }
        }
        return std::unexpected(declined());
    }

    simdjson::dom::element current_;
    bool has_current_ = true;
    std::string_view text_;
    std::optional<bool> negative_zero_;
    std::vector<Frame> frames_;
};

// Documents up to this size are parsed by a parser each thread keeps; larger
// ones by a parser of their own, so no thread holds on to a large document's
// memory. Past the second limit the text is read by TextReader alone, whose
// memory does not grow with the document.
constexpr std::size_t KEPT_PARSER_LIMIT = std::size_t{1} << 20;
constexpr std::size_t DOCUMENT_LIMIT = std::size_t{16} << 20;

// simdjson nests one level less than TextReader for objects, never more.
constexpr std::size_t DOM_MAX_DEPTH = MAX_DEPTH - 1;

// A parser together with the padded copy of the text it works on. The two are sized together, and
// a parsed document is valid only until the same parser is used again.
struct DomParser {
    simdjson::dom::parser parser;
    std::unique_ptr<char[]> padded;
    // The bytes allocated for `padded`, padding included. It starts at zero, so the first use
    // allocates, and it is raised only after both allocations have succeeded.
    std::size_t padded_capacity = 0;
    // Set while a document of this parser is being read. A nested read that took the same parser
    // would overwrite the document under the outer reader.
    bool busy = false;
};

// Reads the text through simdjson; false when it cannot be read that way
// (then nothing has been kept from the attempt).
bool read_parsed(std::string_view text, const detail::ReadFn& read) {
    if (text.size() > DOCUMENT_LIMIT) {
        return false;
    }
    thread_local DomParser kept;
    // A codec that reads a document of its own while this one is being
    // read gets its own parser.
    std::optional<DomParser> own;
    // The parser of the thread serves texts up to 1 MiB. A text of 2 MiB, or one read while that
    // parser is busy, gets a parser that is gone again when this function returns.
    DomParser& p = text.size() <= KEPT_PARSER_LIMIT && !kept.busy ? kept : own.emplace();
    // Both buffers are replaced only when the text does not fit. They start at 4096 bytes, so a
    // run of small texts allocates once; a later text of 5000 bytes grows them to that size.
    if (p.padded_capacity < text.size() + simdjson::SIMDJSON_PADDING) {
        const std::size_t capacity = std::max<std::size_t>(text.size(), 4096);
        if (p.parser.allocate(capacity, DOM_MAX_DEPTH) != simdjson::SUCCESS) {
            return false;
        }
        p.padded = std::make_unique<char[]>(capacity + simdjson::SIMDJSON_PADDING);
        p.padded_capacity = capacity + simdjson::SIMDJSON_PADDING;
    }
    if (!text.empty()) {  // an empty view may hold no pointer at all
        std::memcpy(p.padded.get(), text.data(), text.size());
    }
    // simdjson may read this far past the end of the text. Clearing the bytes also removes what a
    // longer text left there before.
    std::memset(p.padded.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
    simdjson::dom::element root;
    // The false tells simdjson not to copy the text again, which is correct because the buffer
    // already has the padding it needs.
    if (p.parser.parse(p.padded.get(), text.size(), false).get(root) != simdjson::SUCCESS) {
        return false;
    }
    // Clears the flag on every way out, including an exception thrown by the codec. Without that
    // the thread would make a new parser for each later text.
    struct Busy {
        bool& flag;
        explicit Busy(bool& f) : flag(f) { flag = true; }
        ~Busy() { flag = false; }
    } busy(p.busy);
    DomReader reader(root, text);
    // Only success counts. The error is dropped, since the caller reads the text again to get one
    // with its place.
    return read(reader).has_value();
}

// ---- writing ----

std::expected<void, Error> write_string(std::string& out, std::string_view s) {
    // Checked before anything is appended, so a refused string adds nothing to `out`.
    if (!text::is_valid_utf8(s)) {
        return std::unexpected(Error{"string is not valid UTF-8", std::nullopt});
    }
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    // `start` marks the first byte not yet copied. Bytes that need no escape are left to collect
    // between `start` and `i` and are copied together at the next escape or at the end.
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        const char* escape = nullptr;
        switch (c) {
            case '"':
                escape = "\\\"";
                break;
            case '\\':
                escape = "\\\\";
                break;
            case '\b':
                escape = "\\b";
                break;
            case '\f':
                escape = "\\f";
                break;
            case '\n':
                escape = "\\n";
                break;
            case '\r':
                escape = "\\r";
                break;
            case '\t':
                escape = "\\t";
                break;
            default:
                // Quotes and backslashes have been handled above, so any other byte from 0x20 up
                // joins the run, non-ASCII text included. Control bytes without a short form leave
                // the switch with no escape set.
                if (c >= 0x20) {
                    continue;
                }
        }
        out.append(s.substr(start, i - start));
        if (escape) {
            out += escape;
        } else {
            out += "\\u00";
            out += HEX[c >> 4];
            out += HEX[c & 0xF];
        }
        start = i + 1;
    }
    // Copies what follows the last escape, which is the whole string when nothing needed one.
    out.append(s.substr(start));
    out += '"';
    return {};
}

// The longest 64-bit integers take 20 characters, sign included, so 24 bytes hold any of them and
// the conversion cannot run out of room.
template <class I>
void write_integer(std::string& out, I value) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, end);
}

// Iterative, so a deeply nested value built in code cannot exhaust the stack.
std::expected<void, Error> write_value(std::string& out, const Value& root, bool pretty) {
    // The container being written and the index of its next entry. The stack of these takes the
    // place of recursion, and its height is the indentation depth.
    struct Frame {
        const Value* container;
        std::size_t next;
    };
    std::vector<Frame> frames;
    // Does nothing in compact form, so the loop below can call it for both. Each open container
    // indents by two spaces.
    auto newline = [&](std::size_t depth) {
        if (pretty) {
            out += '\n';
            out.append(depth * 2, ' ');
        }
    };
    // Writes a scalar or opens a container; false on a value with no JSON form.
    auto emit = [&](const Value& v) -> std::expected<void, Error> {
        switch (v.type()) {
            case Value::value_t::null:
                out += "null";
                break;
            case Value::value_t::boolean:
                out += v.get_ref<const bool&>() ? "true" : "false";
                break;
            case Value::value_t::number_unsigned:
                write_integer(out, v.get_ref<const Value::number_unsigned_t&>());
                break;
            case Value::value_t::number_integer:
                write_integer(out, v.get_ref<const Value::number_integer_t&>());
                break;
            case Value::value_t::number_float: {
                double d = v.get_ref<const Value::number_float_t&>();
                // JSON has no form for NaN or the infinities, so they are written as null and do
                // not come back as numbers.
                out += std::isfinite(d) ? format_float(d) : std::string("null");
                break;
            }
            case Value::value_t::string:
                return write_string(out, v.get_ref<const std::string&>());
            case Value::value_t::array:
            case Value::value_t::object:
                // Empty containers are finished at once and get no frame, so pretty output shows
                // them as [] or {} on one line.
                if (v.empty()) {
                    out += v.is_array() ? "[]" : "{}";
                } else {
                    out += v.is_array() ? '[' : '{';
                    frames.push_back(Frame{&v, 0});
                }
                break;
            case Value::value_t::binary:
            case Value::value_t::discarded:
                return std::unexpected(Error{"value has no JSON form", std::nullopt});
        }
        return {};
    };

    if (auto r = emit(root); !r) {
        return r;
    }
    while (!frames.empty()) {
        Frame& frame = frames.back();
        const Value& container = *frame.container;
        // The frame is dropped before the new line is started, so the closing bracket lines up
        // with the line that opened the container: in a pretty `{"a":[1]}` the 1 is indented by
        // four spaces, its "]" by two and the "}" by none.
        if (frame.next == container.size()) {
            bool object = container.is_object();
            frames.pop_back();
            newline(frames.size());
            out += object ? '}' : ']';
            continue;
        }
        if (frame.next > 0) {
            out += ',';
        }
        newline(frames.size());
        const Value* child = nullptr;
        if (container.is_object()) {
            // Reaches the members by index through the container underneath, so they are written
            // in the order in which they are stored.
            const auto& members = static_cast<const Value::object_t::Container&>(
                container.get_ref<const Value::object_t&>());
            const auto& member = members[frame.next];
            if (auto r = write_string(out, member.first); !r) {
                return r;
            }
            out += pretty ? ": " : ":";
            child = &member.second;
        } else {
            child = &container.get_ref<const Value::array_t&>()[frame.next];
        }
        // Must happen before emit, which may push a frame and so move the whole stack to new
        // memory, leaving `frame` dangling.
        ++frame.next;
        if (auto r = emit(*child); !r) {
            return r;
        }
    }
    return {};
}

// Words the choices by their number: "`a`", "`a` or `b`", "one of `a`, `b`, `c`". unknown_variant
// handles an empty list itself.
std::string expected_one_of(std::span<const std::string_view> texts) {
    switch (texts.size()) {
        case 0:
            return "";
        case 1:
            return fmt::format("`{}`", texts[0]);
        case 2:
            return fmt::format("`{}` or `{}`", texts[0], texts[1]);
        default: {
            std::string out = "one of ";
            for (std::size_t i = 0; i < texts.size(); ++i) {
                out += fmt::format("{}`{}`", i ? ", " : "", texts[i]);
            }
            return out;
        }
    }
}

// Returns the place of the name in `texts`, so the order of that list has to match what the caller
// does with the index. Names match exactly, letter case included.
std::expected<std::size_t, Error> read_variant_name(Reader& r,
                                                    std::span<const std::string_view> texts) {
    auto s = r.read_string_view("variant identifier");
    if (!s) {
        return std::unexpected(std::move(s.error()));
    }
    auto it = std::find(texts.begin(), texts.end(), *s);
    // The view must be used before anything else is read, as another text may overwrite it; the
    // message copies the name at once.
    if (it == texts.end()) {
        return std::unexpected(r.error(unknown_variant(*s, texts)));
    }
    return static_cast<std::size_t>(it - texts.begin());
}

std::expected<Buffered, Error> buffer_at(const Value& value, int depth_left) {
    switch (value.type()) {
        case Value::value_t::null:
            return Buffered{nullptr};
        case Value::value_t::boolean:
            return Buffered{value.get_ref<const bool&>()};
        case Value::value_t::number_unsigned:
            return Buffered{std::uint64_t{value.get_ref<const Value::number_unsigned_t&>()}};
        case Value::value_t::number_integer:
            return Buffered{std::int64_t{value.get_ref<const Value::number_integer_t&>()}};
        case Value::value_t::number_float:
            return Buffered{value.get_ref<const Value::number_float_t&>()};
        case Value::value_t::string:
            return Buffered{value.get_ref<const std::string&>()};
        case Value::value_t::array:
        case Value::value_t::object:
            break;
        case Value::value_t::binary:
        case Value::value_t::discarded:
            return std::unexpected(Error{"value has no JSON form", std::nullopt});
    }
    // Counts levels as TextReader does. Starting from 128, the container at level n sees 129 - n,
    // so the 127th sees 2 and passes while the 128th sees 1 and fails. Scalars have returned above
    // and cost no level.
    if (depth_left <= 1) {
        return std::unexpected(Error{std::string(RECURSION_LIMIT), std::nullopt});
    }
    if (value.is_array()) {
        Buffered::Array items;
        items.reserve(value.size());
        for (const auto& item : value.get_ref<const Value::array_t&>()) {
            auto b = buffer_at(item, depth_left - 1);
            if (!b) {
                return b;
            }
            items.push_back(std::move(*b));
        }
        return Buffered{std::move(items)};
    }
    Buffered::Object members;
    members.reserve(value.size());
    // The order of the members is kept, so a codec that reads them in turn sees them as the Value
    // stores them.
    for (const auto& [key, item] : value.get_ref<const Value::object_t&>()) {
        auto b = buffer_at(item, depth_left - 1);
        if (!b) {
            return b;
        }
        members.emplace_back(key, std::move(*b));
    }
    return Buffered{std::move(members)};
}

}  // namespace

// ---- errors and messages ----

std::string Error::text() const {
    if (!position) {
        return message;
    }
    return fmt::format("{} at line {} column {}", message, position->line, position->column);
}

// Takes the shortest digits that read back as the same double and places the decimal point itself,
// so that the result shows it is a float: 1 gives "1.0". Values with a decimal exponent from -5 to
// 15 are written out, and others use an exponent.
std::string format_float(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    if (value == 0) {
        return std::signbit(value) ? "-0.0" : "0.0";
    }
    char buf[32];
    // The longest result, such as -1.7976931348623157e+308, has 24 characters, so the buffer
    // suffices and the error code need not be looked at.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(end - buf));
    std::string out;
    if (s.front() == '-') {
        out += '-';
        s.remove_prefix(1);
    }
    std::size_t e = s.find('e');
    std::string digits;
    for (char c : s.substr(0, e)) {
        if (c != '.') {
            digits += c;
        }
    }
    std::string_view exponent_text = s.substr(e + 1);
    // std::from_chars accepts a minus but not a plus, and to_chars writes the exponent as "e+03".
    if (exponent_text.front() == '+') {
        exponent_text.remove_prefix(1);
    }
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    const int length = static_cast<int>(digits.size());
    // 1234.5 arrives as "1.2345e+03", giving the digits 12345, exponent 3 and point 4.
    const int point = exponent + 1;  // digits before the decimal point
    // A whole number: zeros fill the gap up to the point, so 1e15 has point 16 and is written with
    // 15 zeros. The ".0" is needed, as TextReader would otherwise read the result back as an
    // integer.
    if (point >= length && point <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(point - length), '0');
        out += ".0";
    } else if (point > 0 && point <= 16) {
        // The point falls among the digits: 12345 with point 4 becomes "1234.5".
        out += std::string_view(digits).substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += std::string_view(digits).substr(static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        // The value is below one and zeros come first: 0.00012 has digits 12 and point -3, giving
        // "0." then "000" then "12".
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        // Too large or too small to write out, so one digit stands before the point: 1e16 has
        // point 17 and gives "1e16", and 1e-6 has point -5 and gives "1e-6".
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += std::string_view(digits).substr(1);
        }
        out += fmt::format("e{}", point - 1);
    }
    return out;
}

// Integers and floats are worded differently, so a message shows when 1.0 was found where an
// integer was wanted.
std::string describe(const Number& number) {
    if (const auto* u = std::get_if<std::uint64_t>(&number)) {
        return fmt::format("integer `{}`", *u);
    }
    if (const auto* i = std::get_if<std::int64_t>(&number)) {
        return fmt::format("integer `{}`", *i);
    }
    return fmt::format("floating point `{}`", format_float(std::get<double>(number)));
}

// Quotes and backslashes escaped, control characters as \u{..}.
std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\0':
                out += "\\0";
                continue;
            default:
                break;
        }
        if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
            // The control characters U+0080 to U+009F are encoded as C2 and a second byte equal to
            // the code point: C2 85 is U+0085. Both bytes are used up, so the index moves one
            // further.
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(s[i + 1]));
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

std::string describe_string(std::string_view s) {
    return "string " + quoted(s);
}

// Like the builders after it, this makes only the words, for example "invalid type: null, expected
// f64". Reader::error adds the position.
std::string invalid_type(std::string_view unexpected, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", unexpected, expected);
}

std::string invalid_value(std::string_view unexpected, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", unexpected, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view key) {
    return fmt::format("missing field `{}`", key);
}

std::string duplicate_field(std::string_view key) {
    return fmt::format("duplicate field `{}`", key);
}

// The list of names is in the caller's order. An empty list has a wording of its own, as there is
// nothing to put after "expected".
std::string unknown_variant(std::string_view variant, std::span<const std::string_view> expected) {
    if (expected.empty()) {
        return fmt::format("unknown variant `{}`, there are no variants", variant);
    }
    return fmt::format("unknown variant `{}`, expected {}", variant, expected_one_of(expected));
}

std::string untagged_mismatch(std::string_view name) {
    return fmt::format("data did not match any variant of untagged enum {}", name);
}

// ---- the reader's typed reads ----

Error Reader::error(std::string message) const {
    // Takes the position at the time of the call, so it should be called right after the value at
    // fault was read; reading on first would point elsewhere.
    return Error{std::move(message), position()};
}

// Builds the error for a value of the wrong kind. A scalar is read first, both to name its content
// and to place the error after it; a container is named by its kind and left unread. If the value
// itself is malformed, that error is returned instead.
Error Reader::invalid_type(std::string_view expected) {
    auto k = peek();
    if (!k) {
        return std::move(k.error());
    }
    if (*k == Kind::Array || *k == Kind::Object) {
        // The qualified name is needed because this member function hides the free function that
        // words the message.
        return error(json::invalid_type(*k == Kind::Array ? "sequence" : "map", expected));
    }
    auto scalar = take_scalar(*k);
    if (!scalar) {
        return std::move(scalar.error());
    }
    return error(json::invalid_type(describe_scalar(*scalar), expected));
}

// `kind` must be what peek() has just answered, as the take functions do not check it again.
// Containers have no scalar form and end in an error.
std::expected<Buffered, Error> Reader::take_scalar(Kind kind) {
    switch (kind) {
        case Kind::Null:
            if (auto n = take_null(); !n) {
                return std::unexpected(std::move(n.error()));
            }
            return Buffered{nullptr};
        case Kind::Bool: {
            auto b = take_bool();
            if (!b) {
                return std::unexpected(std::move(b.error()));
            }
            return Buffered{*b};
        }
        case Kind::Number: {
            auto n = take_number();
            if (!n) {
                return std::unexpected(std::move(n.error()));
            }
            return std::visit([](auto v) { return Buffered{v}; }, *n);
        }
        case Kind::String: {
            auto str = take_string();
            if (!str) {
                return std::unexpected(std::move(str.error()));
            }
            return Buffered{std::move(*str)};
        }
        case Kind::Array:
        case Kind::Object:
            break;
    }
    return std::unexpected(error(std::string(EXPECTED_VALUE)));
}

// Must be called right after the key was read, while its value is the next thing in the reader. A
// key already in `rest` is not looked for, so repeats are appended too.
std::expected<void, Error> set_aside(Reader& r, Buffered::Object& rest, std::string key) {
    auto item = r.read_buffered();
    if (!item) {
        return std::unexpected(std::move(item.error()));
    }
    rest.emplace_back(std::move(key), std::move(*item));
    return {};
}

// On a match nothing of the value is consumed and the matching take may follow. On a mismatch a
// scalar has been consumed for the message, so the value cannot be read in another way afterwards.
std::expected<void, Error> Reader::expect(Kind kind, std::string_view expected) {
    auto k = peek();
    if (!k) {
        return std::unexpected(std::move(k.error()));
    }
    if (*k != kind) {
        return std::unexpected(invalid_type(expected));
    }
    return {};
}

// The typed reads go through here, which is what gives each take function the peek it relies on.
// The call through the member pointer is still virtual, so it reaches the reader's own version.
template <class T>
std::expected<T, Error> Reader::take_if(Kind kind, std::string_view expected,
                                        std::expected<T, Error> (Reader::*take)()) {
    if (auto e = expect(kind, expected); !e) {
        return std::unexpected(std::move(e.error()));
    }
    return (this->*take)();
}

std::expected<void, Error> Reader::read_null(std::string_view expected) {
    return take_if(Kind::Null, expected, &Reader::take_null);
}

std::expected<bool, Error> Reader::read_bool(std::string_view expected) {
    return take_if(Kind::Bool, expected, &Reader::take_bool);
}

std::expected<Number, Error> Reader::read_number(std::string_view expected) {
    return take_if(Kind::Number, expected, &Reader::take_number);
}

std::expected<std::string, Error> Reader::read_string(std::string_view expected) {
    return take_if(Kind::String, expected, &Reader::take_string);
}

std::expected<std::string_view, Error> Reader::read_string_view(std::string_view expected) {
    return take_if(Kind::String, expected, &Reader::take_string_view);
}

// For a reader that can only give owned texts: the text is kept in string_buffer_ so that a view
// can be returned, which lasts until the next such call.
std::expected<std::string_view, Error> Reader::take_string_view() {
    auto text = take_string();
    if (!text) {
        return std::unexpected(std::move(text.error()));
    }
    string_buffer_ = std::move(*text);
    return std::string_view(string_buffer_);
}

// The same arrangement for keys, with a buffer of its own so that reading a text value does not
// disturb the key just returned.
std::expected<std::optional<std::string_view>, Error> Reader::next_key_view() {
    auto key = next_key();
    if (!key) {
        return std::unexpected(std::move(key.error()));
    }
    if (!*key) {
        return std::optional<std::string_view>{};
    }
    key_buffer_ = std::move(**key);
    return std::optional<std::string_view>{key_buffer_};
}

std::expected<void, Error> Reader::begin_array(std::string_view expected) {
    return take_if(Kind::Array, expected, &Reader::take_array_start);
}

std::expected<void, Error> Reader::begin_object(std::string_view expected) {
    return take_if(Kind::Object, expected, &Reader::take_object_start);
}

// ---- built-in codecs defined out of line ----

std::expected<double, Error> Codec<double>::read(Reader& r) {
    // Integers are accepted as well. Beyond 2^53 a double cannot hold every one of them, so
    // 9007199254740993 comes out as 9007199254740992.
    auto n = r.read_number("f64");
    if (!n) {
        return std::unexpected(std::move(n.error()));
    }
    return std::visit([](auto v) { return static_cast<double>(v); }, *n);
}

std::expected<std::filesystem::path, Error> Codec<std::filesystem::path>::read(Reader& r) {
    auto s = r.read_string("path string");
    if (!s) {
        return std::unexpected(std::move(s.error()));
    }
    return std::filesystem::path(std::move(*s));
}

std::expected<Value, Error> Codec<Value>::read(Reader& r) {
    // Goes through a Buffered value, so that repeated keys are settled in one place, to_generic,
    // whichever reader supplied them.
    auto b = r.read_buffered();
    if (!b) {
        return std::unexpected(std::move(b.error()));
    }
    return detail::to_generic(std::move(*b));
}

std::expected<Value, Error> parse_value(std::string_view text) {
    return from_str<Value>(text);
}

namespace detail {

// `read` may run twice for one text, the second time after a first attempt that got part of the
// way. It has to start its result afresh on each call, or entries from the failed attempt would
// remain in it.
std::expected<void, Error> read_text(std::string_view text, const ReadFn& read) {
    if (read_parsed(text, read)) {
        return {};
    }
    return read_text_directly(text, read);
}

// finish() runs only after `read` has succeeded, so an error in a value comes before one about
// what follows it. Text after the value fails the read even though `read` has already delivered
// its result.
std::expected<void, Error> read_text_directly(std::string_view text, const ReadFn& read) {
    TextReader reader(text);
    if (auto r = read(reader); !r) {
        return r;
    }
    return reader.finish();
}

// The value is left as it was, so it can be tried again, for instance against another alternative.
// `position` is given to every error, as the value keeps no place of its own.
std::expected<void, Error> read_buffered(const Buffered& value, std::optional<Position> position,
                                         const ReadFn& read) {
    BufferedReader reader(value, position);
    return read(reader);
}

// The non-const reference selects the constructor that moves texts out. Even after a failed read
// parts of the value may be gone, so it must not be read again.
std::expected<void, Error> read_buffered_owned(Buffered& value, std::optional<Position> position,
                                               const ReadFn& read) {
    BufferedReader reader(value, position);
    return read(reader);
}

// Holds a Value built in code to the same nesting limit as text, so both fail at the same depth.
std::expected<Buffered, Error> buffer_value(const Value& value) {
    return buffer_at(value, MAX_DEPTH);
}

// Takes the value apart, moving texts instead of copying them. It calls itself for each level, so
// the stack it needs grows with the nesting of the value.
Value to_generic(Buffered&& value) {
    return std::visit(
        [](auto&& v) -> Value {
            using V = std::remove_cvref_t<decltype(v)>;
            if constexpr (std::is_same_v<V, Buffered::Array>) {
                Value out = Value::array();
                auto& items = out.get_ref<Value::array_t&>();
                items.reserve(v.size());
                for (auto& item : v) {
                    items.push_back(to_generic(std::move(item)));
                }
                return out;
            } else if constexpr (std::is_same_v<V, Buffered::Object>) {
                // The last of repeated keys wins at the first one's place.
                // Keys stay put once reserved, so the index may view them.
                Value out = Value::object();
                auto& members =
                    static_cast<Value::object_t::Container&>(out.get_ref<Value::object_t&>());
                // There can be no more members than entries in `v`, so the vector does not grow
                // again. If it did, the strings would move, and a short string keeps its
                // characters inside itself, which would leave the views in `index` dangling.
                members.reserve(v.size());
                std::unordered_map<std::string_view, std::size_t> index;
                for (auto& [key, item] : v) {
                    Value converted = to_generic(std::move(item));
                    auto found = index.find(key);
                    if (found != index.end()) {
                        // For `{"a":1,"b":2,"a":3}` the third entry finds "a" at index 0 and
                        // replaces its value, giving a: 3, then b: 2.
                        members[found->second].second = std::move(converted);
                        continue;
                    }
                    members.emplace_back(std::move(key), std::move(converted));
                    // The view is taken from the stored key, because the one in `v` has just been
                    // moved from.
                    index.emplace(members.back().first, members.size() - 1);
                }
                return out;
            } else {
                // Each scalar keeps its type, so unsigned, signed and floating numbers stay
                // distinct in the Value.
                return Value(std::move(v));
            }
        },
        std::move(value.data));
}

std::expected<std::string, Error> write_text(const Value& value, bool pretty) {
    std::string out;
    out.reserve(128);
    // On failure `out` may hold part of the text; it is dropped here, so a caller gets the whole
    // text or an error.
    if (auto r = write_value(out, value, pretty); !r) {
        return std::unexpected(std::move(r.error()));
    }
    return out;
}

// Turns an exception into an Error without a place. The message is copied, so it outlives the
// exception.
Error exception_error(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e)) {
        return Error{"out of memory", std::nullopt};
    }
    return Error{e.what(), std::nullopt};
}

std::string struct_with_elements(std::string_view name, std::size_t count) {
    return fmt::format("struct {} with {} element{}", name, count, count == 1 ? "" : "s");
}

// Accepts a variant without content in two forms, "name" or {"name": null}, and returns its index
// in `texts`. Any other kind of value is an invalid type.
std::expected<std::size_t, Error> read_unit_variant(Reader& r,
                                                    std::span<const std::string_view> texts) {
    auto k = r.peek();
    if (!k) {
        return std::unexpected(std::move(k.error()));
    }
    if (*k == Kind::String) {
        return read_variant_name(r, texts);
    }
    if (*k != Kind::Object) {
        return std::unexpected(r.invalid_type("variant identifier"));
    }
    // {"text": null}
    const std::string single_key = invalid_value("map", "map with a single key");
    if (auto b = r.begin_object("variant identifier"); !b) {
        return std::unexpected(std::move(b.error()));
    }
    // The key is read as a string of its own, so it remains usable while the value after it is
    // read.
    auto key = r.next_key();
    if (!key) {
        return std::unexpected(std::move(key.error()));
    }
    // For `{}` the object is closed before the error is made, which places the error after the
    // closing brace.
    if (!*key) {
        if (auto e = r.end_object(); !e) {
            return std::unexpected(std::move(e.error()));
        }
        return std::unexpected(r.error(single_key));
    }
    auto it = std::find(texts.begin(), texts.end(), **key);
    if (it == texts.end()) {
        return std::unexpected(r.error(unknown_variant(**key, texts)));
    }
    // A variant without content has nothing to hold, so any value other than null under its name
    // is refused.
    if (auto n = r.read_null("unit"); !n) {
        return std::unexpected(std::move(n.error()));
    }
    auto more = r.next_key();
    if (!more) {
        return std::unexpected(std::move(more.error()));
    }
    // A second key makes the choice ambiguous, so `{"a":null,"b":null}` fails even when both names
    // are known.
    if (*more) {
        return std::unexpected(r.error(single_key));
    }
    if (auto e = r.end_object(); !e) {
        return std::unexpected(std::move(e.error()));
    }
    return static_cast<std::size_t>(it - texts.begin());
}

// Separates the tag that names the alternative from the rest of the value. With the names a and b
// and the tag "kind", `{"x":1,"kind":"b","y":2}` gives index 1 and a body of x and y. The rest is
// buffered because the tag may come last, and until it is known nobody can say how to read the
// other members.
std::expected<TaggedParts, Error> read_tagged(Reader& r, std::string_view name,
                                              std::string_view tag,
                                              std::span<const std::string_view> texts) {
    const std::string expected = fmt::format("internally tagged enum {}", name);
    auto k = r.peek();
    if (!k) {
        return std::unexpected(std::move(k.error()));
    }
    std::optional<std::size_t> index;
    auto read_tag = [&]() -> std::expected<void, Error> {
        auto found = read_variant_name(r, texts);
        if (!found) {
            return std::unexpected(std::move(found.error()));
        }
        index = *found;
        return {};
    };
    Buffered body;
    std::expected<void, Error> done;
    if (*k == Kind::Object) {
        Buffered::Object rest;
        done = read_members(r, expected, [&](std::string key) -> std::expected<void, Error> {
            if (key != tag) {
                return set_aside(r, rest, std::move(key));
            }
            // The tag is not among the members set aside, so a repeat has to be caught here; the
            // codec that reads the body would not see it.
            if (index) {
                return std::unexpected(r.error(duplicate_field(tag)));
            }
            return read_tag();
        });
        body.data = std::move(rest);
    } else if (*k == Kind::Array) {
        // The tag first, then the alternative's values.
        Buffered::Array rest;
        done = read_elements(r, expected, [&]() -> std::expected<void, Error> {
            // In `["b",1,2]` the first element is read as the tag and the body becomes `[1,2]`.
            // The index doubles as the sign that the tag has been read.
            if (!index) {
                return read_tag();
            }
            auto item = r.read_buffered();
            if (!item) {
                return std::unexpected(std::move(item.error()));
            }
            rest.push_back(std::move(*item));
            return {};
        });
        body.data = std::move(rest);
    } else {
        return std::unexpected(r.invalid_type(expected));
    }
    // A failed read is reported before a missing tag, since the tag may just not have been reached
    // yet. An empty object or array gets past this and fails on the tag.
    if (!done) {
        return std::unexpected(std::move(done.error()));
    }
    if (!index) {
        return std::unexpected(r.error(missing_field(tag)));
    }
    // The position is where the reader stands after the whole value. The body has none of its own,
    // so this is the place available for errors found when it is read later.
    return TaggedParts{*index, std::move(body), r.position()};
}

}  // namespace detail

}  // namespace utils::json
