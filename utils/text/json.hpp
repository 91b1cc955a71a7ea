#pragma once

// The launcher's one JSON layer.
//
// Reading is strict: only white space may follow the top-level value, at
// most 127 levels of arrays and objects nest, strings must be valid UTF-8,
// and integers are kept apart as u64 (non-negative), i64 (negative) or f64.
// Typed reading goes straight from the text through `Codec<T>`; a record
// declares its keys once in `Record<T>` and that one descriptor drives the
// reader and both writers. The generic value is nlohmann's ordered_json.
//
// Error positions. The position is where the reader had got to when it
// found the failure: the line (from 1) and the column, the number of bytes
// of that line consumed so far. So column 1 is the line's first byte, and
// column 0 means none of the line yet (an empty text fails "at line 1
// column 0"); only line feeds start lines.
// - Syntax errors count the offending byte as consumed: "expected value",
//   "expected `:`", "key must be a string", "trailing comma", "trailing
//   characters", "invalid number", "control character ...", "expected
//   ident", "invalid escape" and the recursion limit (at the 128th opening
//   bracket) point at it; an invalid or unpaired \u escape points at its
//   last hex digit, a pair's missing second escape at the byte found
//   instead, "invalid unicode code point" (not UTF-8) at the string's
//   closing quote, "number out of range" at the number's last byte, and
//   "EOF while parsing ..." at the text's end.
// - A scalar of the wrong type or value is consumed first, so "invalid
//   type", "invalid value" and a codec's own errors point at its last byte
//   (a string's closing quote). An array or object of the wrong type is not
//   consumed: the position is the byte before its bracket.
// - "missing field" and "invalid length" come once the record's closing
//   brace or bracket has been consumed and point at it; "duplicate field"
//   and "unknown variant" point at the closing quote of the key or text.
// - A failure found after a buffered value was read through (untagged
//   alternatives, internally tagged bodies, flattened fields, custom
//   two-stage reads) points at that value's last byte, e.g. the closing
//   brace. Reading from a generic value gives no position at all.
//
// Declare each descriptor or codec right after its type, in the same
// header, so that every use sees it.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace utils::json {

// The generic value: insertion-ordered objects, u64/i64/f64 kept apart.
using Value = nlohmann::ordered_json;

// An insertion-ordered map; when a key repeats, the last value wins and
// stays at the first key's place.
template <class T>
using OrderedMap = nlohmann::ordered_map<std::string, T>;

struct Position {
    std::size_t line = 0;
    std::size_t column = 0;
    bool operator==(const Position&) const = default;
};

struct Error {
    std::string message;
    std::optional<Position> position;

    // The message, followed by " at line {} column {}" when positioned.
    std::string text() const;
    bool operator==(const Error&) const = default;
};

// A JSON number as read: an integer literal is u64 when non-negative and
// i64 when negative; a fraction, an exponent, "-0" and integers beyond 64
// bits are f64.
using Number = std::variant<std::uint64_t, std::int64_t, double>;

// A value read through and held for a second look (untagged alternatives,
// internally tagged bodies, flattened fields). Unlike `Value` it keeps
// repeated object keys, so records read from it still reject duplicates.
struct Buffered {
    using Array = std::vector<Buffered>;
    using Object = std::vector<std::pair<std::string, Buffered>>;
    // Spelled out: clang cannot otherwise tell this recursive variant is
    // default-constructible while the type is still incomplete.
    std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array,
                 Object>
        data = nullptr;
    bool operator==(const Buffered&) const = default;
};

enum class Kind { Null, Bool, Number, String, Array, Object };

// Message texts, for codecs that report their own failures through
// `Reader::error`.
std::string describe(const Number& number);       // integer `5`, floating point `1.5`
std::string quoted(std::string_view s);           // "abc", quotes and controls escaped
std::string describe_string(std::string_view s);  // string "abc"
std::string invalid_type(std::string_view unexpected, std::string_view expected);
std::string invalid_value(std::string_view unexpected, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view variant, std::span<const std::string_view> expected);
std::string untagged_mismatch(std::string_view name);  // data did not match any variant ...

// Shortest digits that read back to the same double. Plain decimal
// notation with at least one digit after the point ("1.0", "0.001",
// "123.45") while the decimal point falls within 16 digits left of the
// first digit and 5 right of it (1e-5 <= |x| < 1e16); otherwise exponent
// notation with no "+" and no leading zeros ("1e16", "1.5e-7"). Non-finite
// values give "NaN", "inf" and "-inf" (the writers write them as null).
std::string format_float(double value);

// A source of JSON values: the text being read, or a buffered value. Codecs
// pull one value at a time. Every typed read names what it expected, for
// the "invalid type" error when the next value has another kind.
class Reader {
  public:
    virtual ~Reader() = default;

    // The kind of the next value, without consuming it.
    virtual std::expected<Kind, Error> peek() = 0;
    // Fails with invalid_type(expected) unless the next value is of `kind`.
    std::expected<void, Error> expect(Kind kind, std::string_view expected);

    std::expected<void, Error> read_null(std::string_view expected);
    std::expected<bool, Error> read_bool(std::string_view expected);
    std::expected<Number, Error> read_number(std::string_view expected);
    std::expected<std::string, Error> read_string(std::string_view expected);
    // The same text viewed, for a codec that keeps no copy: valid until the
    // reader is called again.
    std::expected<std::string_view, Error> read_string_view(std::string_view expected);

    // Arrays: begin, then next_element() before each element (false at the
    // end), then end_array(). Ending early fails: "trailing characters" in
    // a text, "invalid length" in a buffered value.
    std::expected<void, Error> begin_array(std::string_view expected);
    // Right after begin_array(): how many elements the array holds, when
    // the reader already knows (else 0), so a codec can make room at once.
    virtual std::size_t element_count_hint() const { return 0; }
    virtual std::expected<bool, Error> next_element() = 0;
    virtual std::expected<void, Error> end_array() = 0;

    // Objects: begin, then next_key() before each member (none at the end);
    // every key returned must have its value read, skipped or buffered.
    std::expected<void, Error> begin_object(std::string_view expected);
    virtual std::expected<std::optional<std::string>, Error> next_key() = 0;
    // The same key viewed: valid until the reader is called again.
    virtual std::expected<std::optional<std::string_view>, Error> next_key_view();
    virtual std::expected<void, Error> end_object() = 0;

    // Reads and drops the next value; it must still be valid JSON.
    virtual std::expected<void, Error> skip() = 0;
    // Reads the next value through into a buffer for a second look.
    virtual std::expected<Buffered, Error> read_buffered() = 0;

    // Where the reader is now; none when reading from a generic value.
    virtual std::optional<Position> position() const = 0;
    // An error with `message` at the current position.
    Error error(std::string message) const;
    // "invalid type: {next value}, expected {expected}"; a scalar next value
    // is consumed to describe it.
    Error invalid_type(std::string_view expected);

  protected:
    // Consume the next value, which peek() has just reported as this kind.
    virtual std::expected<void, Error> take_null() = 0;
    virtual std::expected<bool, Error> take_bool() = 0;
    virtual std::expected<Number, Error> take_number() = 0;
    virtual std::expected<std::string, Error> take_string() = 0;
    // take_string(), viewed; by default a copy kept in `string_buffer_`.
    virtual std::expected<std::string_view, Error> take_string_view();
    virtual std::expected<void, Error> take_array_start() = 0;
    virtual std::expected<void, Error> take_object_start() = 0;
    // take_null() ... take_string() by kind, into a buffered value.
    std::expected<Buffered, Error> take_scalar(Kind kind);

    // Where the views of keys and texts live when a reader has no other
    // place: reused, so a read allocates only when a text outgrows them.
    std::string key_buffer_;
    std::string string_buffer_;

  private:
    template <class T>
    std::expected<T, Error> take_if(Kind kind, std::string_view expected,
                                    std::expected<T, Error> (Reader::*take)());
};

// Reads an object member by member: `on_member(std::string key)` must read,
// skip or set aside the key's value and returns std::expected<void, Error>.
template <class F>
std::expected<void, Error> read_members(Reader& r, std::string_view expected, F&& on_member) {
    if (auto b = r.begin_object(expected); !b) {
        return b;
    }
    for (;;) {
        auto key = r.next_key();
        if (!key) {
            return std::unexpected(std::move(key.error()));
        }
        if (!*key) {
            return r.end_object();
        }
        // Swapped rather than moved out: GCC 12 warns falsely on the move.
        std::string name;
        name.swap(**key);
        if (auto e = on_member(std::move(name)); !e) {
            return e;
        }
    }
}

namespace detail {

// read_members() with each key viewed in place (valid until the value is
// read): only a key that is kept is copied.
template <class F>
std::expected<void, Error> read_member_views(Reader& r, std::string_view expected, F&& on_member) {
    if (auto b = r.begin_object(expected); !b) {
        return b;
    }
    for (;;) {
        auto key = r.next_key_view();
        if (!key) {
            return std::unexpected(std::move(key.error()));
        }
        if (!*key) {
            return r.end_object();
        }
        if (auto e = on_member(**key); !e) {
            return e;
        }
    }
}

}  // namespace detail

// Reads an array element by element: `on_element()` must read the element.
template <class F>
std::expected<void, Error> read_elements(Reader& r, std::string_view expected, F&& on_element) {
    if (auto b = r.begin_array(expected); !b) {
        return b;
    }
    for (;;) {
        auto more = r.next_element();
        if (!more) {
            return std::unexpected(std::move(more.error()));
        }
        if (!*more) {
            return r.end_array();
        }
        if (auto e = on_element(); !e) {
            return e;
        }
    }
}

// Buffers the value of `key` and appends it to `rest`, for a second stage.
std::expected<void, Error> set_aside(Reader& r, Buffered::Object& rest, std::string key);

// The customisation point: `static std::expected<T, Error> read(Reader&)`
// and `static Value write(const T&)`. Specialise it for shapes of your own;
// records, text enumerations and unions use the descriptors below.
template <class T>
struct Codec;

// Record descriptor: `name` (for "struct {name}"), `fields` (a tuple of
// `field(...)` and at most one `flatten(...)`, in declaration order) and
// optionally `static constexpr bool array_form = false;` to refuse the
// positional array form. The record type must be default-constructible.
template <class T>
struct Record;

// Text enumeration: `texts`, one per enumerator, indexed by its value from
// 0. Read from the text itself or from an object whose single key is the
// text and whose value is null; written as the text.
template <class T>
struct Enum;

// Internally tagged union over a std::variant (or a class derived from
// one): `name`, `tag` (the key) and `texts`, the tag text of each
// alternative in order. The alternatives are records whose keys sit beside
// the tag; the array form puts the tag first, then the record's values.
template <class T>
struct Tagged;

// Untagged union over a std::variant (or a class derived from one): `name`.
// The value is buffered and the alternatives are tried in order; when none
// matches: "data did not match any variant of untagged enum {name}".
template <class T>
struct Untagged;

namespace detail {

struct NoDefault {};
struct ValueInit {};
struct NeverOmit {
    template <class M>
    constexpr bool operator()(const M&) const {
        return false;
    }
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

}  // namespace detail

// Predicate for `omit_if`: an optional holding nothing or an empty container.
inline constexpr struct IsEmpty {
    template <class M>
    constexpr bool operator()(const M& m) const {
        if constexpr (detail::IsOptional<M>::value) {
            return !m.has_value();
        } else {
            return m.empty();
        }
    }
} is_empty{};

// One key of a record. Without options the key is required, except that an
// optional member reads as none when its key is missing (null reads as
// none too); it is written always, null when none. In the array form every
// field without a default is required.
template <class C, class M, class FieldCodec = void, class Default = detail::NoDefault,
          class Omit = detail::NeverOmit>
struct Field {
    using Class = C;
    using Member = M;
    using CodecType = FieldCodec;
    using DefaultType = Default;

    std::string_view key;
    M C::*member;
    std::string_view alias_key{};
    Default make_default{};
    Omit omit{};

    // A missing key (or a missing value at the end of the array form) takes
    // the value-initialised member, ...
    constexpr auto or_default() const {
        return Field<C, M, FieldCodec, detail::ValueInit, Omit>{key, member, alias_key, {}, omit};
    }
    // ... or this value, or what this function returns.
    template <class D>
    constexpr auto or_default(D d) const {
        return Field<C, M, FieldCodec, D, Omit>{key, member, alias_key, d, omit};
    }
    // Also read under this older key; both together are a duplicate of `key`.
    constexpr Field alias(std::string_view old_key) const {
        Field f = *this;
        f.alias_key = old_key;
        return f;
    }
    // Leave the key out when writing while `pred(member)` holds.
    template <class P>
    constexpr auto omit_if(P pred) const {
        return Field<C, M, FieldCodec, Default, P>{key, member, alias_key, make_default, pred};
    }
    // Read and write the member with `X` (read/write as in `Codec`).
    template <class X>
    constexpr auto with() const {
        return Field<C, M, X, Default, Omit>{key, member, alias_key, make_default, omit};
    }
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member) {
    return {key, member};
}

// The record's keys that no field claims, set aside in document order and
// read as this member (an object-shaped record or tagged union) once the
// record's closing brace has been read. Written by merging the member's
// keys into the record's object. A record with one has no array form.
template <class C, class M>
struct Flatten {
    using Class = C;
    using Member = M;
    M C::*member;
};

template <class C, class M>
constexpr Flatten<C, M> flatten(M C::*member) {
    return {member};
}

namespace detail {

using ReadFn = std::function<std::expected<void, Error>(Reader&)>;

// Runs `read` over the text, then requires only white space after it.
std::expected<void, Error> read_text(std::string_view text, const ReadFn& read);
// The same with the text reader alone, which words every failure; valid
// text is otherwise read from simdjson's parse of it. For tests.
std::expected<void, Error> read_text_directly(std::string_view text, const ReadFn& read);
// Runs `read` over a buffered value; its errors carry `position`.
std::expected<void, Error> read_buffered(const Buffered& value, std::optional<Position> position,
                                         const ReadFn& read);
// The same over a value the read may take apart.
std::expected<void, Error> read_buffered_owned(Buffered& value, std::optional<Position> position,
                                               const ReadFn& read);
std::expected<Buffered, Error> buffer_value(const Value& value);
Value to_generic(Buffered&& value);
std::expected<std::string, Error> write_text(const Value& value, bool pretty);
Error exception_error(const std::exception& e);

std::string struct_with_elements(std::string_view name, std::size_t count);
std::expected<std::size_t, Error> read_unit_variant(Reader& r,
                                                    std::span<const std::string_view> texts);

struct TaggedParts {
    std::size_t index;
    Buffered body;
    std::optional<Position> position;
};
std::expected<TaggedParts, Error> read_tagged(Reader& r, std::string_view name,
                                              std::string_view tag,
                                              std::span<const std::string_view> texts);
// Appends without the linear duplicate search of ordered_json; callers
// guarantee unique keys.
inline void append_member(Value& object, std::string key, Value value) {
    auto& members = static_cast<Value::object_t::Container&>(object.get_ref<Value::object_t&>());
    members.emplace_back(std::move(key), std::move(value));
}

template <std::size_t N, class F>
constexpr void for_each_index(F&& f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (f(std::integral_constant<std::size_t, I>{}), ...);
    }
    (std::make_index_sequence<N>{});
}

template <std::size_t N, class F>
constexpr bool any_index(F&& f) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (f(std::integral_constant<std::size_t, I>{}) || ...);
    }
    (std::make_index_sequence<N>{});
}

template <class F>
struct IsFlatten : std::false_type {};
template <class C, class M>
struct IsFlatten<Flatten<C, M>> : std::true_type {};

template <class F>
using FieldCodecOf = std::conditional_t<std::is_void_v<typename F::CodecType>,
                                        Codec<typename F::Member>, typename F::CodecType>;

template <class F>
constexpr bool has_default = !std::is_same_v<typename F::DefaultType, NoDefault>;

template <class F>
typename F::Member default_of(const F& f) {
    using M = typename F::Member;
    using D = typename F::DefaultType;
    if constexpr (std::is_same_v<D, ValueInit>) {
        return M{};
    } else if constexpr (std::is_invocable_v<const D&>) {
        return M(f.make_default());
    } else {
        return M(f.make_default);
    }
}

template <class... A>
std::variant<A...> variant_base(const std::variant<A...>&);
template <class T>
using VariantOf = decltype(variant_base(std::declval<const T&>()));

template <class T>
constexpr std::string_view integer_name() {
    constexpr bool s = std::is_signed_v<T>;
    switch (sizeof(T)) {
        case 1:
            return s ? "i8" : "u8";
        case 2:
            return s ? "i16" : "u16";
        case 4:
            return s ? "i32" : "u32";
        default:
            return s ? "i64" : "u64";
    }
}

template <class T>
concept HasRecord = requires {
    Record<T>::name;
    Record<T>::fields;
};
template <class T>
concept HasEnum = std::is_enum_v<T> && requires {
    Enum<T>::texts;
};
template <class T>
concept HasTagged = requires {
    Tagged<T>::name;
    Tagged<T>::tag;
    Tagged<T>::texts;
};
template <class T>
concept HasUntagged = requires {
    Untagged<T>::name;
};

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                  !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> &&
                  !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;

}  // namespace detail

template <class T>
std::expected<T, Error> read(Reader& r) {
    return Codec<T>::read(r);
}

template <class T>
Value to_value(const T& value) {
    return Codec<T>::write(value);
}

namespace detail {

// Reads one T through `run`, which drives a reader over its source.
template <class T, class Run>
std::expected<T, Error> read_one(Run&& run) {
    std::optional<T> out;
    auto done = run([&](Reader& r) -> std::expected<void, Error> {
        auto v = Codec<T>::read(r);
        if (!v) {
            return std::unexpected(std::move(v.error()));
        }
        out.emplace(std::move(*v));
        return {};
    });
    if (!done) {
        return std::unexpected(std::move(done.error()));
    }
    return std::move(*out);
}

template <class T>
std::expected<std::string, Error> write_one(const T& value, bool pretty) {
    try {
        if constexpr (std::is_same_v<T, Value>) {
            return write_text(value, pretty);
        } else {
            return write_text(Codec<T>::write(value), pretty);
        }
    } catch (const std::exception& e) {
        return std::unexpected(exception_error(e));
    }
}

}  // namespace detail

template <class T>
std::expected<T, Error> from_str(std::string_view text) {
    try {
        return detail::read_one<T>(
            [&](const detail::ReadFn& read) { return detail::read_text(text, read); });
    } catch (const std::exception& e) {
        return std::unexpected(detail::exception_error(e));
    }
}

namespace detail {

// from_str() with the text reader alone; for tests.
template <class T>
std::expected<T, Error> from_str_directly(std::string_view text) {
    try {
        return read_one<T>([&](const ReadFn& read) { return read_text_directly(text, read); });
    } catch (const std::exception& e) {
        return std::unexpected(exception_error(e));
    }
}

}  // namespace detail

// Reads `T` from a value already read through; its errors carry `position`
// (the end of that value in the text, or none).
template <class T>
std::expected<T, Error> from_buffered(const Buffered& value, std::optional<Position> position) {
    return detail::read_one<T>(
        [&](const detail::ReadFn& read) { return detail::read_buffered(value, position, read); });
}

// The same from a value handed over: its texts and set-aside parts are
// moved into the result instead of copied.
template <class T>
std::expected<T, Error> from_buffered(Buffered&& value, std::optional<Position> position) {
    return detail::read_one<T>([&](const detail::ReadFn& read) {
        return detail::read_buffered_owned(value, position, read);
    });
}

// Reads `T` from a generic value; errors carry no position.
template <class T>
std::expected<T, Error> from_value(const Value& value) {
    try {
        if constexpr (std::is_same_v<T, Value>) {
            return value;
        } else {
            auto buffered = detail::buffer_value(value);
            if (!buffered) {
                return std::unexpected(std::move(buffered.error()));
            }
            return from_buffered<T>(std::move(*buffered), std::nullopt);
        }
    } catch (const std::exception& e) {
        return std::unexpected(detail::exception_error(e));
    }
}

// Parses text into the generic value with the strict reader's rules; a
// repeated key is no error: the last value wins, at the first key's place.
std::expected<Value, Error> parse_value(std::string_view text);

// Compact: no white space at all, no final line feed. Fails only on a
// string that is not UTF-8 (or a binary or discarded generic value). Call
// it qualified: for a `Value` argument, argument-dependent lookup would
// otherwise pick nlohmann's own to_string, which writes other bytes.
template <class T>
std::expected<std::string, Error> to_string(const T& value) {
    return detail::write_one(value, false);
}

// Pretty: one member or element per line, indented by two spaces, "key":
// value, "[]" and "{}" when empty, no final line feed.
template <class T>
std::expected<std::string, Error> to_string_pretty(const T& value) {
    return detail::write_one(value, true);
}

// ---- built-in codecs ----

template <>
struct Codec<bool> {
    static std::expected<bool, Error> read(Reader& r) { return r.read_bool("a boolean"); }
    static Value write(bool value) { return value; }
};

template <detail::Integer T>
struct Codec<T> {
    static constexpr std::string_view expected = detail::integer_name<T>();

    static std::expected<T, Error> read(Reader& r) {
        auto n = r.read_number(expected);
        if (!n) {
            return std::unexpected(std::move(n.error()));
        }
        if (const auto* u = std::get_if<std::uint64_t>(&*n)) {
            if (std::in_range<T>(*u)) {
                return static_cast<T>(*u);
            }
        } else if (const auto* i = std::get_if<std::int64_t>(&*n)) {
            if (std::in_range<T>(*i)) {
                return static_cast<T>(*i);
            }
        } else {
            return std::unexpected(r.error(invalid_type(describe(*n), expected)));
        }
        return std::unexpected(r.error(invalid_value(describe(*n), expected)));
    }
    static Value write(T value) {
        if constexpr (std::is_signed_v<T>) {
            return static_cast<std::int64_t>(value);
        } else {
            return static_cast<std::uint64_t>(value);
        }
    }
};

template <>
struct Codec<double> {
    static std::expected<double, Error> read(Reader& r);
    static Value write(double value) { return value; }
};

template <>
struct Codec<std::string> {
    static std::expected<std::string, Error> read(Reader& r) { return r.read_string("a string"); }
    static Value write(const std::string& value) { return value; }
};

template <>
struct Codec<std::filesystem::path> {
    static std::expected<std::filesystem::path, Error> read(Reader& r);
    static Value write(const std::filesystem::path& value) { return value.string(); }
};

template <>
struct Codec<Value> {
    static std::expected<Value, Error> read(Reader& r);
    static Value write(const Value& value) { return value; }
};

template <class T>
struct Codec<std::optional<T>> {
    static std::expected<std::optional<T>, Error> read(Reader& r) {
        auto k = r.peek();
        if (!k) {
            return std::unexpected(std::move(k.error()));
        }
        if (*k == Kind::Null) {
            if (auto n = r.read_null("option"); !n) {
                return std::unexpected(std::move(n.error()));
            }
            return std::optional<T>{};
        }
        auto v = Codec<T>::read(r);
        if (!v) {
            return std::unexpected(std::move(v.error()));
        }
        return std::optional<T>{std::move(*v)};
    }
    static Value write(const std::optional<T>& value) {
        return value ? Codec<T>::write(*value) : Value(nullptr);
    }
};

template <class T, class A>
struct Codec<std::vector<T, A>> {
    static std::expected<std::vector<T, A>, Error> read(Reader& r) {
        std::vector<T, A> out;
        if (auto b = r.begin_array("a sequence"); !b) {
            return std::unexpected(std::move(b.error()));
        }
        // Bounded, so that an array that fails half-way has made room for
        // little more than it held.
        out.reserve(std::min<std::size_t>(r.element_count_hint(), 256));
        for (;;) {
            auto more = r.next_element();
            if (!more) {
                return std::unexpected(std::move(more.error()));
            }
            if (!*more) {
                break;
            }
            auto v = Codec<T>::read(r);
            if (!v) {
                return std::unexpected(std::move(v.error()));
            }
            out.push_back(std::move(*v));
        }
        if (auto e = r.end_array(); !e) {
            return std::unexpected(std::move(e.error()));
        }
        return out;
    }
    static Value write(const std::vector<T, A>& value) {
        Value out = Value::array();
        for (const auto& item : value) {
            out.push_back(Codec<T>::write(item));
        }
        return out;
    }
};

namespace detail {

// Maps with text keys; a repeated key is no error, the last value wins.
template <class Map, class T, class Insert>
std::expected<Map, Error> read_map(Reader& r, Insert insert) {
    Map out;
    auto done = read_members(r, "a map", [&](std::string key) -> std::expected<void, Error> {
        auto v = Codec<T>::read(r);
        if (!v) {
            return std::unexpected(std::move(v.error()));
        }
        insert(out, std::move(key), std::move(*v));
        return {};
    });
    if (!done) {
        return std::unexpected(std::move(done.error()));
    }
    return out;
}

template <class T, class Map>
Value write_map(const Map& map) {
    Value out = Value::object();
    for (const auto& [key, item] : map) {
        append_member(out, key, Codec<T>::write(item));
    }
    return out;
}

}  // namespace detail

template <class T, class C, class A>
struct Codec<std::map<std::string, T, C, A>> {
    using Map = std::map<std::string, T, C, A>;
    static std::expected<Map, Error> read(Reader& r) {
        return detail::read_map<Map, T>(
            r, [](Map& m, std::string k, T v) { m.insert_or_assign(std::move(k), std::move(v)); });
    }
    static Value write(const Map& value) { return detail::write_map<T>(value); }
};

template <class T, class H, class E, class A>
struct Codec<std::unordered_map<std::string, T, H, E, A>> {
    using Map = std::unordered_map<std::string, T, H, E, A>;
    static std::expected<Map, Error> read(Reader& r) {
        return detail::read_map<Map, T>(
            r, [](Map& m, std::string k, T v) { m.insert_or_assign(std::move(k), std::move(v)); });
    }
    static Value write(const Map& value) { return detail::write_map<T>(value); }
};

template <class T, class L, class A>
struct Codec<nlohmann::ordered_map<std::string, T, L, A>> {
    using Map = nlohmann::ordered_map<std::string, T, L, A>;
    static std::expected<Map, Error> read(Reader& r) {
        // An index keeps a large hostile object linear.
        std::unordered_map<std::string, std::size_t> index;
        return detail::read_map<Map, T>(r, [&](Map& m, std::string k, T v) {
            auto [it, fresh] = index.try_emplace(k, m.size());
            if (fresh) {
                static_cast<typename Map::Container&>(m).emplace_back(std::move(k), std::move(v));
            } else {
                static_cast<typename Map::Container&>(m)[it->second].second = std::move(v);
            }
        });
    }
    static Value write(const Map& value) { return detail::write_map<T>(value); }
};

namespace detail {

template <class Tuple>
struct TupleCodec {
    static constexpr std::size_t N = std::tuple_size_v<Tuple>;

    static const std::string& expected() {
        static const std::string text = "a tuple of size " + std::to_string(N);
        return text;
    }

    static std::expected<Tuple, Error> read(Reader& r) {
        if (auto b = r.begin_array(expected()); !b) {
            return std::unexpected(std::move(b.error()));
        }
        Tuple out{};
        std::expected<void, Error> res{};
        for_each_index<N>([&](auto ic) {
            constexpr std::size_t I = decltype(ic)::value;
            if (!res) {
                return;
            }
            auto more = r.next_element();
            if (!more) {
                res = std::unexpected(std::move(more.error()));
            } else if (!*more) {
                if (auto e = r.end_array(); !e) {
                    res = std::unexpected(std::move(e.error()));
                } else {
                    res = std::unexpected(r.error(invalid_length(I, expected())));
                }
            } else if (auto v = Codec<std::tuple_element_t<I, Tuple>>::read(r); !v) {
                res = std::unexpected(std::move(v.error()));
            } else {
                std::get<I>(out) = std::move(*v);
            }
        });
        if (!res) {
            return std::unexpected(std::move(res.error()));
        }
        if (auto e = r.end_array(); !e) {
            return std::unexpected(std::move(e.error()));
        }
        return out;
    }

    static Value write(const Tuple& value) {
        Value out = Value::array();
        for_each_index<N>([&](auto ic) {
            constexpr std::size_t I = decltype(ic)::value;
            out.push_back(Codec<std::tuple_element_t<I, Tuple>>::write(std::get<I>(value)));
        });
        return out;
    }
};

}  // namespace detail

template <class A, class B>
struct Codec<std::pair<A, B>> : detail::TupleCodec<std::pair<A, B>> {};

template <class... T>
struct Codec<std::tuple<T...>> : detail::TupleCodec<std::tuple<T...>> {};

// ---- records ----

template <detail::HasRecord T>
struct Codec<T> {
    using R = Record<T>;
    using Fields = std::remove_cvref_t<decltype(R::fields)>;
    static constexpr std::size_t N = std::tuple_size_v<Fields>;

    static constexpr std::size_t flatten_count = [] {
        std::size_t n = 0;
        detail::for_each_index<N>([&](auto ic) {
            n += detail::IsFlatten<std::tuple_element_t<decltype(ic)::value, Fields>>::value;
        });
        return n;
    }();
    static_assert(flatten_count <= 1, "a record flattens at most one member");

    static constexpr bool array_form = [] {
        if constexpr (requires { R::array_form; }) {
            return R::array_form && flatten_count == 0;
        } else {
            return flatten_count == 0;
        }
    }();

    // Built once: it is handed to every read, and only a failure words it.
    static const std::string& expected() {
        static const std::string text = "struct " + std::string(R::name);
        return text;
    }

    static std::expected<T, Error> read(Reader& r) {
        auto k = r.peek();
        if (!k) {
            return std::unexpected(std::move(k.error()));
        }
        if (*k == Kind::Object) {
            return read_object(r);
        }
        if constexpr (array_form) {
            if (*k == Kind::Array) {
                return read_array(r);
            }
        }
        return std::unexpected(r.invalid_type(expected()));
    }

    static Value write(const T& value) {
        Value out = Value::object();
        detail::for_each_index<N>([&](auto ic) {
            const auto& f = std::get<decltype(ic)::value>(R::fields);
            using F = std::remove_cvref_t<decltype(f)>;
            const auto& member = value.*(f.member);
            if constexpr (detail::IsFlatten<F>::value) {
                Value inner = Codec<typename F::Member>::write(member);
                if (inner.is_object()) {
                    for (auto& [key, item] : inner.get_ref<Value::object_t&>()) {
                        out[key] = std::move(item);
                    }
                }
            } else {
                if (!f.omit(member)) {
                    detail::append_member(out, std::string(f.key),
                                          detail::FieldCodecOf<F>::write(member));
                }
            }
        });
        return out;
    }

  private:
    template <class F>
    static std::expected<void, Error> read_member(const F& f, Reader& r, T& out) {
        auto v = detail::FieldCodecOf<F>::read(r);
        if (!v) {
            return std::unexpected(std::move(v.error()));
        }
        out.*(f.member) = std::move(*v);
        return {};
    }

    // Matches a key to its field and reads the value into it; false when no
    // field claims the key.
    static bool read_claimed(std::string_view key, Reader& r, T& out, std::array<bool, N>& seen,
                             std::expected<void, Error>& res) {
        return detail::any_index<N>([&](auto ic) {
            constexpr std::size_t I = decltype(ic)::value;
            const auto& f = std::get<I>(R::fields);
            if constexpr (detail::IsFlatten<std::remove_cvref_t<decltype(f)>>::value) {
                return false;
            } else {
                if (key != f.key && (f.alias_key.empty() || key != f.alias_key)) {
                    return false;
                }
                if (seen[I]) {
                    res = std::unexpected(r.error(duplicate_field(f.key)));
                } else {
                    seen[I] = true;
                    res = read_member(f, r, out);
                }
                return true;
            }
        });
    }

    static std::expected<T, Error> read_object(Reader& r) {
        T out{};
        std::array<bool, N> seen{};
        Buffered::Object rest;
        auto done = detail::read_member_views(
            r, expected(), [&](std::string_view key) -> std::expected<void, Error> {
                std::expected<void, Error> res{};
                if (read_claimed(key, r, out, seen, res)) {
                    return res;
                }
                if constexpr (flatten_count > 0) {
                    return set_aside(r, rest, std::string(key));
                } else {
                    return r.skip();
                }
            });
        if (!done) {
            return std::unexpected(std::move(done.error()));
        }
        std::expected<void, Error> res{};
        detail::for_each_index<N>([&](auto ic) {
            constexpr std::size_t I = decltype(ic)::value;
            const auto& f = std::get<I>(R::fields);
            using F = std::remove_cvref_t<decltype(f)>;
            using M = typename F::Member;
            if (!res) {
                return;
            }
            if constexpr (detail::IsFlatten<F>::value) {
                auto v = from_buffered<M>(Buffered{std::move(rest)}, r.position());
                if (!v) {
                    res = std::unexpected(std::move(v.error()));
                } else {
                    out.*(f.member) = std::move(*v);
                }
            } else if (!seen[I]) {
                if constexpr (detail::has_default<F>) {
                    out.*(f.member) = detail::default_of(f);
                } else if constexpr (detail::IsOptional<M>::value) {
                    out.*(f.member) = std::nullopt;
                } else {
                    res = std::unexpected(r.error(missing_field(f.key)));
                }
            }
        });
        if (!res) {
            return std::unexpected(std::move(res.error()));
        }
        return out;
    }

    static std::expected<T, Error> read_array(Reader& r) {
        if (auto b = r.begin_array(expected()); !b) {
            return std::unexpected(std::move(b.error()));
        }
        T out{};
        std::expected<void, Error> res{};
        detail::for_each_index<N>([&](auto ic) {
            constexpr std::size_t I = decltype(ic)::value;
            const auto& f = std::get<I>(R::fields);
            using F = std::remove_cvref_t<decltype(f)>;
            if (!res) {
                return;
            }
            auto more = r.next_element();
            if (!more) {
                res = std::unexpected(std::move(more.error()));
            } else if (*more) {
                res = read_member(f, r, out);
            } else if constexpr (detail::has_default<F>) {
                out.*(f.member) = detail::default_of(f);
            } else if (auto e = r.end_array(); !e) {
                res = std::unexpected(std::move(e.error()));
            } else {
                res = std::unexpected(
                    r.error(invalid_length(I, detail::struct_with_elements(R::name, N))));
            }
        });
        if (!res) {
            return std::unexpected(std::move(res.error()));
        }
        if (auto e = r.end_array(); !e) {
            return std::unexpected(std::move(e.error()));
        }
        return out;
    }
};

// ---- text enumerations and unions ----

template <detail::HasEnum E>
struct Codec<E> {
    static constexpr auto& texts = Enum<E>::texts;

    static std::expected<E, Error> read(Reader& r) {
        auto index = detail::read_unit_variant(r, texts);
        if (!index) {
            return std::unexpected(std::move(index.error()));
        }
        return static_cast<E>(*index);
    }
    static Value write(E value) {
        auto index = static_cast<std::size_t>(value);
        return index < std::size(texts) ? Value(std::string(texts[index])) : Value(nullptr);
    }
};

template <detail::HasTagged V>
struct Codec<V> {
    using D = Tagged<V>;
    using Var = detail::VariantOf<V>;
    static constexpr std::size_t N = std::variant_size_v<Var>;
    static_assert(std::size(D::texts) == N, "one tag text per alternative");

    static std::expected<V, Error> read(Reader& r) {
        auto parts = detail::read_tagged(r, D::name, D::tag, D::texts);
        if (!parts) {
            return std::unexpected(std::move(parts.error()));
        }
        std::optional<std::expected<V, Error>> out;
        detail::for_each_index<N>([&](auto ic) {
            constexpr std::size_t I = decltype(ic)::value;
            if (parts->index != I) {
                return;
            }
            auto v = from_buffered<std::variant_alternative_t<I, Var>>(std::move(parts->body),
                                                                       parts->position);
            if (!v) {
                out.emplace(std::unexpected(std::move(v.error())));
            } else {
                out.emplace(V(std::in_place_index<I>, std::move(*v)));
            }
        });
        return std::move(*out);
    }

    static Value write(const V& value) {
        const Var& var = value;
        Value out = Value::object();
        detail::append_member(out, std::string(D::tag), std::string(D::texts[var.index()]));
        std::visit(
            [&](const auto& alternative) {
                using A = std::remove_cvref_t<decltype(alternative)>;
                Value body = Codec<A>::write(alternative);
                if (body.is_object()) {
                    for (auto& [key, item] : body.get_ref<Value::object_t&>()) {
                        if (key != D::tag) {
                            detail::append_member(out, key, std::move(item));
                        }
                    }
                }
            },
            var);
        return out;
    }
};

template <detail::HasUntagged V>
struct Codec<V> {
    using Var = detail::VariantOf<V>;
    static constexpr std::size_t N = std::variant_size_v<Var>;

    static std::expected<V, Error> read(Reader& r) {
        auto buffered = r.read_buffered();
        if (!buffered) {
            return std::unexpected(std::move(buffered.error()));
        }
        auto position = r.position();
        std::optional<V> out;
        detail::any_index<N>([&](auto ic) {
            constexpr std::size_t I = decltype(ic)::value;
            auto v = from_buffered<std::variant_alternative_t<I, Var>>(*buffered, position);
            if (!v) {
                return false;
            }
            out.emplace(std::in_place_index<I>, std::move(*v));
            return true;
        });
        if (!out) {
            return std::unexpected(r.error(untagged_mismatch(Untagged<V>::name)));
        }
        return std::move(*out);
    }

    static Value write(const V& value) {
        const Var& var = value;
        return std::visit(
            [](const auto& alternative) {
                return Codec<std::remove_cvref_t<decltype(alternative)>>::write(alternative);
            },
            var);
    }
};

}  // namespace utils::json
