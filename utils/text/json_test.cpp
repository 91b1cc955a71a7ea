/*
 * Pins the exact behaviour of the JSON reader and writer: the values they give, the bytes they
 * write, and the text, line and column of each error. Plain structs in testjson stand for
 * application data, and specialisations of Record, Enum, Tagged, Untagged and Codec in utils::json
 * tell the library how each one maps to JSON; they stand ahead of the tests that read those types.
 * Tests mostly go through four helpers: error_of and read_ok read text, compact and pretty write
 * it. Columns count bytes from 1 within a line, so changing a literal by one byte moves the
 * expected position. The tests share no mutable state and can run in any order.
 */
#include "utils/text/json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "testing/mutate.hpp"

namespace testjson {

// Local stand-ins for records of other modules, declared the way those
// modules declare theirs.

struct Download {
    std::string sha1;
    std::string url;
    std::uint64_t size = 0;
    // Defaulted member-wise equality lets the tests compare a whole read result with an expected
    // object in one EXPECT_EQ; a field added later joins the comparison by itself.
    bool operator==(const Download&) const = default;
};

// Fields with and without defaults, to show the array-form length rule.
struct Doc {
    std::string id;                  // default: empty
    std::string mode;                // required
    std::optional<std::string> xmx;  // optional, no default: required in arrays
    std::vector<std::string> extra;  // default: empty
    bool operator==(const Doc&) const = default;
};

// The enumerators are tied to their JSON texts by position alone: Enum<GcPreset>::texts lists no
// enumerators, so G1gc, at index 2, reads and writes as the third text, "g1gc". Reordering one
// list without the other would silently swap meanings.
enum class GcPreset { Default, Zgc, G1gc, None };
enum class State { PendingRemote, Installed };

// Handed to or_default as a function pointer by Record<ElyByProvider>, so the library calls it
// when launcher_name is absent. The tests spell the same text out, so a change here has to be
// repeated there.
std::string default_launcher_name() {
    return "Vantor Launcher";
}

// Each field has a default in its Record, so both "{}" and "[]" read as Settings{}. The member
// initialisers must therefore describe the same state as the defaults used by the reader.
struct Settings {
    // Absent and zero are different: a missing key leaves this empty and is written as null, while
    // "xmx_mb":0 reads as an optional holding 0.
    std::optional<std::uint64_t> xmx_mb;
    std::optional<std::string> jvm_opts;
    GcPreset jvm_gc_opts = GcPreset::Default;
    // std::map sorts its keys and holds each once. Reading {"a":true,"b":true,"a":false} leaves
    // a=false and b=true, because a repeated map key takes the last value instead of raising the
    // duplicate error that record keys raise.
    std::map<std::string, bool> optional_mod_sets;
    bool operator==(const Settings&) const = default;
};

struct ModEntry {
    std::string mod_id;
    std::vector<std::string> os;
    bool operator==(const ModEntry&) const = default;
};

// Despite the name, this record is the one that refuses the positional form: its Record sets
// array_form to false, so ["a"] is a type error and {"a":"x"} is the accepted shape.
struct Positional {
    std::string a;
    bool operator==(const Positional&) const = default;
};

// Gathers the library's less common field types in one record: a generic value, a map that keeps
// insertion order, a filesystem path, and a pair that is written as a two-element array.
struct Holder {
    utils::json::Value value;
    utils::json::OrderedMap<std::uint64_t> ordered;
    std::filesystem::path path;
    std::pair<std::string, std::string> account;
    bool operator==(const Holder&) const = default;
};

// A URL-like value with a codec of its own.
struct Link {
    // Codec<Link> lets in only texts that contain "://". The marker "placeholder:" has no such
    // part, so it can enter a Link from EmptyAsPlaceholder, from the mirror default or from code,
    // but not through the type's own codec.
    std::string text;
    bool operator==(const Link&) const = default;
};

// A per-field codec: an empty text stands for a placeholder.
struct EmptyAsPlaceholder {
    static std::expected<Link, utils::json::Error> read(utils::json::Reader& r);
    // Inverse of read for the marker: "placeholder:" is written as an empty string, and read turns
    // an empty string back into "placeholder:". Any other text goes out unchanged. Both branches
    // must use the same marker, or a round trip would change the value.
    static utils::json::Value write(const Link& link) {
        return link.text == "placeholder:" ? std::string() : link.text;
    }
};

// Two fields of the same type with different codecs: url goes through Codec<Link>, mirror through
// EmptyAsPlaceholder, which shows that a codec chosen for a field takes the place of the type's
// own.
struct Object {
    Link url;
    Link mirror;
    bool operator==(const Object&) const = default;
};

// Internally tagged provider descriptions.
struct MicrosoftProvider {
    // With no members, any two objects of this type compare equal. Inside ProviderConfig the
    // variant's active index is what tells it apart from the other memberless alternative,
    // OfflineProvider.
    bool operator==(const MicrosoftProvider&) const = default;
};
struct TelegramProvider {
    std::string auth_base_url;
    bool operator==(const TelegramProvider&) const = default;
};
struct ElyByProvider {
    std::string client_id;
    std::string client_secret;
    std::string launcher_name;
    bool operator==(const ElyByProvider&) const = default;
};
struct OfflineProvider {
    bool operator==(const OfflineProvider&) const = default;
};
using ProviderConfig =
    std::variant<MicrosoftProvider, TelegramProvider, ElyByProvider, OfflineProvider>;

// Untagged argument entries.
struct Complex {
    // Tried in order, so a JSON string becomes the first alternative and a list of strings the
    // second. A list such as [1] fits neither, which makes the surrounding Complex fail too.
    std::variant<std::string, std::vector<std::string>> value;
    // Has no default in Record<Complex>, so the key must be present even when the list is empty:
    // {"value":"v"} is not a Complex, while {"value":"v","rules":[]} is.
    std::vector<utils::json::Value> rules;
    bool operator==(const Complex&) const = default;
};
// A derived class instead of an alias gives this variant a type of its own, on which
// Untagged<Argument> can be specialised. The inherited constructors allow building it straight
// from a string or a Complex. The order of the alternatives is the order in which a read tries
// them.
struct Argument : std::variant<std::string, Complex> {
    using variant::variant;
};
using ArgumentValue = std::variant<std::string, std::vector<std::string>>;
using Localized = std::variant<std::string, std::map<std::string, std::string>>;

// A rule with a kind tag whose body keys sit beside the rule's own.
struct FileBody {
    // An absent key and an explicit null both read as empty, and an empty value is written as
    // null, since the Record sets no omit_if here.
    std::optional<Object> object;
    // The initialiser serves objects built in code, while or_default(true) in Record<FileBody>
    // serves objects read from JSON. The two must agree, or a missing key would mean something
    // different from a fresh FileBody.
    bool overwrite = true;
    bool operator==(const FileBody&) const = default;
};
struct DirectoryBody {
    std::vector<Object> objects;
    bool delete_extra = true;
    bool operator==(const DirectoryBody&) const = default;
};
using RuleKind = std::variant<FileBody, DirectoryBody>;
enum class ApplyOn { Update, Always };
// The keys of kind sit at the same level as path, apply_on and version. A full text looks like
// {"path":"a","apply_on":"update","type":"file","object":null,"overwrite":true}, where everything
// from "type" on belongs to kind.
struct Rule {
    std::string path;
    ApplyOn apply_on = ApplyOn::Update;
    // Left out of the output when empty, through omit_if(is_empty), whereas other optionals here
    // are written as null. Zero is a present value and is written as "version":0.
    std::optional<std::uint32_t> version;
    // A default-constructed Rule holds a FileBody, the first alternative, but the reader does not
    // fall back on that: a text without "type" is an error.
    RuleKind kind;
    bool operator==(const Rule&) const = default;
};

}  // namespace testjson

namespace utils::json {

using namespace testjson;

// The order of the tuple carries meaning in three ways: it is the key order of the output, the
// element order of the array form, and the order in which missing fields are reported. For "{}"
// the error names sha1 because it stands first.
template <>
struct Record<Download> {
    // Appears in error texts as "expected struct Download", so renaming it changes the messages
    // that the tests compare.
    static constexpr std::string_view name = "Download";
    static constexpr auto fields =
        std::tuple{field("sha1", &Download::sha1), field("url", &Download::url),
                   field("size", &Download::size)};
};

// Only id and extra have defaults. In the array form a list may therefore stop after xmx at the
// earliest: ["i","m",null] is accepted and ["i","m"] is not, although in the object form a missing
// xmx simply reads as empty.
template <>
struct Record<Doc> {
    static constexpr std::string_view name = "Doc";
    static constexpr auto fields =
        std::tuple{field("id", &Doc::id).or_default(), field("mode", &Doc::mode),
                   field("xmx", &Doc::xmx), field("extra", &Doc::extra).or_default()};
};

// Text number i belongs to the enumerator of value i, so the array must have as many entries as
// GcPreset has enumerators, in the same order. The texts are matched with case: "ZGC" is an
// unknown variant.
template <>
struct Enum<GcPreset> {
    static constexpr std::array<std::string_view, 4> texts = {"default", "zgc", "g1gc", "none"};
};

template <>
struct Enum<State> {
    static constexpr std::array<std::string_view, 2> texts = {"pending_remote", "installed"};
};

template <>
struct Enum<ApplyOn> {
    static constexpr std::array<std::string_view, 2> texts = {"update", "always"};
};

// The alias makes "jvm_flags" a second spelling for reading only; output uses "jvm_opts". Both
// spellings fill one slot, so giving both, or the alias twice, is a duplicate, and the message
// names "jvm_opts" in either case.
template <>
struct Record<Settings> {
    static constexpr std::string_view name = "Settings";
    static constexpr auto fields =
        std::tuple{field("xmx_mb", &Settings::xmx_mb).or_default(),
                   field("jvm_opts", &Settings::jvm_opts).alias("jvm_flags").or_default(),
                   field("jvm_gc_opts", &Settings::jvm_gc_opts).or_default(),
                   field("optional_mod_sets", &Settings::optional_mod_sets).or_default()};
};

// or_default and omit_if belong together here: an empty list is dropped on writing, so reading
// must accept the missing key, or ModEntry{"m", {}} could not be read back from {"mod_id":"m"}.
template <>
struct Record<ModEntry> {
    static constexpr std::string_view name = "ModEntry";
    static constexpr auto fields =
        std::tuple{field("mod_id", &ModEntry::mod_id),
                   field("os", &ModEntry::os).or_default().omit_if(is_empty)};
};

template <>
struct Record<Positional> {
    static constexpr std::string_view name = "Positional";
    // Turns the positional reading off, so a sequence is refused at its opening bracket. The
    // expected column is 0, because the bracket has not yet been consumed.
    static constexpr bool array_form = false;
    static constexpr auto fields = std::tuple{field("a", &Positional::a)};
};

// value has no default, so its key must be there, yet null is a legal content for a generic value:
// {"value":null} reads, {} does not.
template <>
struct Record<Holder> {
    static constexpr std::string_view name = "Holder";
    static constexpr auto fields = std::tuple{
        field("value", &Holder::value), field("ordered", &Holder::ordered).or_default(),
        field("path", &Holder::path).or_default(), field("account", &Holder::account).or_default()};
};

template <>
struct Codec<Link> {
    static std::expected<Link, Error> read(Reader& r) {
        // The argument is the phrase used after "expected" when the next value is not a string:
        // reading 5 gives "invalid type: integer `5`, expected a string".
        auto s = r.read_string("a string");
        if (!s) {
            return std::unexpected(std::move(s.error()));
        }
        // Checked after the string has been read in full, so the position in the error is the end
        // of the string: in {"url":"file.jar"} that is column 17, the closing quote.
        if (s->find("://") == std::string::npos) {
            return std::unexpected(
                r.error(invalid_value(describe_string(*s), "relative URL without a base")));
        }
        return Link{std::move(*s)};
    }
    // The bare text is enough, because a Link that came through read already contains "://" and
    // passes the check again.
    static Value write(const Link& link) { return link.text; }
};

// A missing mirror and an empty mirror reach the same value by different ways: the default lambda
// supplies the marker when the key is absent, and EmptyAsPlaceholder::read supplies it for "". The
// type's own codec would refuse the empty text for lack of "://".
template <>
struct Record<Object> {
    static constexpr std::string_view name = "Object";
    static constexpr auto fields =
        std::tuple{field("url", &Object::url),
                   field("mirror", &Object::mirror).with<EmptyAsPlaceholder>().or_default([] {
                       return Link{"placeholder:"};
                   })};
};

// An empty tuple means no keys beyond the tag. Extra keys in the object form are skipped like any
// unknown key, but the array form counts them: ["microsoft","x"] fails with "expected 0 elements
// in sequence".
template <>
struct Record<MicrosoftProvider> {
    static constexpr std::string_view name = "MicrosoftProvider";
    static constexpr auto fields = std::tuple{};
};
template <>
struct Record<TelegramProvider> {
    static constexpr std::string_view name = "TelegramProvider";
    static constexpr auto fields =
        std::tuple{field("auth_base_url", &TelegramProvider::auth_base_url)};
};
// launcher_name is the last field and the only one with a default, so the array form may leave it
// off: ["ely.by","i","s"] is complete.
template <>
struct Record<ElyByProvider> {
    static constexpr std::string_view name = "ElyByProvider";
    static constexpr auto fields = std::tuple{
        field("client_id", &ElyByProvider::client_id),
        field("client_secret", &ElyByProvider::client_secret),
        field("launcher_name", &ElyByProvider::launcher_name).or_default(&default_launcher_name)};
};
template <>
struct Record<OfflineProvider> {
    static constexpr std::string_view name = "OfflineProvider";
    static constexpr auto fields = std::tuple{};
};
// The texts follow the order of the alternatives in ProviderConfig: index 2 is both "ely.by" and
// ElyByProvider. The tag key is written ahead of the alternative's own keys.
template <>
struct Tagged<ProviderConfig> {
    static constexpr std::string_view name = "ProviderConfig";
    static constexpr std::string_view tag = "type";
    static constexpr std::array<std::string_view, 4> texts = {"microsoft", "telegram", "ely.by",
                                                              "offline"};
};

template <>
struct Untagged<ArgumentValue> {
    static constexpr std::string_view name = "ArgumentValue";
};
template <>
struct Record<Complex> {
    static constexpr std::string_view name = "Complex";
    static constexpr auto fields =
        std::tuple{field("value", &Complex::value), field("rules", &Complex::rules)};
};
// The name shows up in the single message given when no alternative fits, "data did not match any
// variant of untagged enum Argument"; the errors of the separate attempts are not passed on.
template <>
struct Untagged<Argument> {
    static constexpr std::string_view name = "Argument";
};
template <>
struct Untagged<Localized> {
    static constexpr std::string_view name = "Localized";
};

template <>
struct Record<FileBody> {
    static constexpr std::string_view name = "FileBody";
    static constexpr auto fields =
        std::tuple{field("object", &FileBody::object),
                   field("overwrite", &FileBody::overwrite).or_default(true)};
};
template <>
struct Record<DirectoryBody> {
    static constexpr std::string_view name = "DirectoryBody";
    static constexpr auto fields =
        std::tuple{field("objects", &DirectoryBody::objects).or_default(),
                   field("delete_extra", &DirectoryBody::delete_extra).or_default(true)};
};
// Supplies the tag key and texts for the part of Rule that flatten merges in. Index 0 is FileBody
// and index 1 DirectoryBody, as in RuleKind.
template <>
struct Tagged<RuleKind> {
    static constexpr std::string_view name = "RuleKind";
    static constexpr std::string_view tag = "type";
    static constexpr std::array<std::string_view, 2> texts = {"file", "directory"};
};
// flatten comes last, so "type" and the body keys are written after the rule's own. A rule has no
// array form: reading ["a","update",null,"file"] is refused as a sequence at column 0.
template <>
struct Record<Rule> {
    static constexpr std::string_view name = "Rule";
    static constexpr auto fields =
        std::tuple{field("path", &Rule::path), field("apply_on", &Rule::apply_on).or_default(),
                   field("version", &Rule::version).omit_if(is_empty), flatten(&Rule::kind)};
};

}  // namespace utils::json

namespace testjson {

// Reads any JSON string. An empty one becomes the marker and every other text is kept as it
// stands; the "://" test belongs to Codec<Link> and plays no part here.
std::expected<Link, utils::json::Error> EmptyAsPlaceholder::read(utils::json::Reader& r) {
    auto s = r.read_string("a string");
    if (!s) {
        return std::unexpected(std::move(s.error()));
    }
    if (s->empty()) {
        return Link{"placeholder:"};
    }
    return Link{std::move(*s)};
}

}  // namespace testjson

namespace utils::json {

namespace json = utils::json;

// GoogleTest finds this overload by argument-dependent lookup, so it has to live in the namespace
// of Error. With it, a failed comparison of two Error objects prints their message and position
// instead of raw bytes.
void PrintTo(const Error& e, std::ostream* os) {
    *os << e.text();
}

namespace {

using namespace testjson;

// The full error text of reading `input` as T, or "ok".
template <class T>
std::string error_of(std::string_view input) {
    auto r = from_str<T>(input);
    // error() is called only on the failure branch, since an expected that holds a value has no
    // error to give.
    return r ? std::string("ok") : r.error().text();
}

// Reads a text the caller expects to be valid. A failure is recorded with the input and the error
// text but does not stop the test; the caller then goes on with a default-constructed T, so T must
// be default-constructible.
template <class T>
T read_ok(std::string_view input) {
    auto r = from_str<T>(input);
    // The streamed r.error() is evaluated only when the check fails, because the GoogleTest macro
    // puts the streaming into its failure branch. That is why it may stand here even though r
    // usually holds a value.
    EXPECT_TRUE(r.has_value()) << input << ": " << r.error().text();
    return r ? std::move(*r) : T{};
}

// Writes without spaces or line breaks. A writing error is recorded as a test failure and the
// empty string returned, so a comparison made by the caller normally fails as well.
template <class T>
std::string compact(const T& value) {
    auto s = json::to_string(value);
    EXPECT_TRUE(s.has_value()) << s.error().text();
    return s ? *s : std::string();
}

template <class T>
std::string pretty(const T& value) {
    auto s = json::to_string_pretty(value);
    EXPECT_TRUE(s.has_value()) << s.error().text();
    return s ? *s : std::string();
}

// The members are views and own nothing, which works because the tables are filled from string
// literals. Built from a plain literal, a view ends at the first zero byte, so an input containing
// one needs an explicit length.
struct Case {
    std::string_view input;
    std::string_view expected;
};

// ---- syntax ----

TEST(JsonSyntax, EveryErrorTextWithItsPosition) {
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1,2", "EOF while parsing a list at line 1 column 4"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\\", "EOF while parsing a string at line 1 column 3"},
        {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
        {"x", "expected value at line 1 column 1"},
        {"[1,,2]", "expected value at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1] x", "trailing characters at line 1 column 5"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12zz\"", "invalid escape at line 1 column 7"},
        {"01", "invalid number at line 1 column 2"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1ex", "invalid number at line 1 column 3"},
        {"+1", "expected value at line 1 column 1"},
        {"1e400", "number out of range at line 1 column 5"},
        {"-1e400", "number out of range at line 1 column 6"},
        {"\"a\x01\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
         "column 3"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\x\"", "unexpected end of hex escape at line 1 column 9"},
        {"trux", "expected ident at line 1 column 4"},
        {"nulL", "expected ident at line 1 column 4"},
        {"{\n  \"a\": x\n}", "expected value at line 2 column 8"},
        {"[1,\n2,\n]", "trailing comma at line 3 column 1"},
        {"[\n", "EOF while parsing a list at line 2 column 0"},
    };
    for (const auto& c : cases) {
        auto r = parse_value(c.input);
        // The fatal form is needed: it leaves the test before r.error() would be called on a
        // result that holds a value.
        ASSERT_FALSE(r.has_value()) << c.input;
        EXPECT_EQ(r.error().text(), c.expected) << c.input;
    }
}

TEST(JsonSyntax, WhiteSpaceAroundTheValueOnly) {
    // Mixes the four JSON white space characters before, inside and after the value. Writing it
    // back compactly shows that none of them leaked into the result.
    auto v = parse_value(" \t\r\n{ \"a\" : [ 1 , 2 ] }\n\t ");
    ASSERT_TRUE(v.has_value()) << v.error().text();
    EXPECT_EQ(compact(*v), R"({"a":[1,2]})");
    // Form feed and vertical tab are not JSON white space.
    EXPECT_EQ(parse_value("\f1").error().text(), "expected value at line 1 column 1");
    // An empty view with no text behind it reads as the empty text does.
    EXPECT_EQ(parse_value(std::string_view{}).error(), parse_value("").error());
}

TEST(JsonSyntax, EscapesDecode) {
    // Covers each short escape and code points of one to four UTF-8 bytes. The last two escapes
    // are a surrogate pair: 0xD83D gives 0x3D << 10 = 0xF400, 0xDE00 gives 0x200, and with 0x10000
    // added the result is U+1F600, the bytes f0 9f 98 80.
    auto v = parse_value(R"("\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac\ud83d\ude00")");
    ASSERT_TRUE(v.has_value()) << v.error().text();
    EXPECT_EQ(v->get<std::string>(), "\"\\/\b\f\n\r\tA\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
}

TEST(JsonMessages, QuotedTextsEscapeQuotesBackslashesAndControls) {
    EXPECT_EQ(quoted("plain é"), "\"plain é\"");
    EXPECT_EQ(quoted("a\"b\\c"), R"("a\"b\\c")");
    EXPECT_EQ(quoted(std::string_view("\n\r\t\0\x1b\x7f\xc2\x85", 8)),
              R"("\n\r\t\0\u{1b}\u{7f}\u{85}")");
    EXPECT_EQ(describe_string("x"), "string \"x\"");
}

TEST(JsonSyntax, ErrorTextCarriesPositionOnlyWhenKnown) {
    // The outer parentheses keep the commas within the braces from being read by the preprocessor
    // as separators between macro arguments.
    EXPECT_EQ((Error{"boom", Position{3, 7}}.text()), "boom at line 3 column 7");
    EXPECT_EQ((Error{"boom", std::nullopt}.text()), "boom");
}

TEST(JsonLimits, RecursionLimitIs127Levels) {
    // Builds depth opening parts, the number 1, and as many closing parts. For "[" the opening
    // part is one byte, for {"a": it is five, which is what the expected columns are worked out
    // from.
    auto nested = [](std::size_t depth, std::string_view open, std::string_view close) {
        std::string s;
        for (std::size_t i = 0; i < depth; ++i) {
            s += open;
        }
        s += "1";
        for (std::size_t i = 0; i < depth; ++i) {
            s += close;
        }
        return s;
    };
    EXPECT_TRUE(parse_value(nested(127, "[", "]")).has_value());
    // The error is raised at the bracket that opens level 128, so the column equals the level.
    EXPECT_EQ(parse_value(nested(128, "[", "]")).error().text(),
              "recursion limit exceeded at line 1 column 128");
    EXPECT_TRUE(parse_value(nested(127, "{\"a\":", "}")).has_value());
    // 127 complete openings of five bytes take 635 columns, and the brace that opens level 128 is
    // column 636.
    EXPECT_EQ(parse_value(nested(128, "{\"a\":", "}")).error().text(),
              "recursion limit exceeded at line 1 column 636");
    // The limit holds inside a skipped unknown key, counting the record.
    EXPECT_EQ(error_of<Positional>("{\"a\":\"x\",\"junk\":" + nested(126, "[", "]") + "}"), "ok");
    // The prefix {"junk": is 8 bytes and already counts as level 1. The 127th bracket would be
    // level 128, so the error falls at column 8 + 127 = 135. With 126 brackets, as in the check
    // before, the total is exactly 127 and passes.
    EXPECT_EQ(error_of<Positional>("{\"junk\":" + nested(127, "[", "]") + "}"),
              "recursion limit exceeded at line 1 column 135");
    // And in typed nesting.
    using Deep = std::vector<std::vector<std::vector<int>>>;
    EXPECT_EQ(error_of<Deep>("[[[1]]]"), "ok");
}

// The positions are the same as for inputs just one level too deep, which shows that reading stops
// at the limit and does not first descend through the remaining thousands of levels.
TEST(JsonLimits, TenThousandNestedArraysFailCleanly) {
    std::string deep(10'000, '[');
    deep += std::string(10'000, ']');
    EXPECT_EQ(parse_value(deep).error().text(), "recursion limit exceeded at line 1 column 128");
    EXPECT_EQ(error_of<Positional>("{\"junk\":" + deep + "}"),
              "recursion limit exceeded at line 1 column 135");
}

TEST(JsonLimits, TenMegabyteString) {
    std::string big(10 * 1024 * 1024, 'x');
    big[12345] = '\n';  // escaped on writing
    Value v = big;
    auto text = json::to_string(v);
    ASSERT_TRUE(text.has_value());
    // Two quotes are added around the text and the one newline becomes the two characters \n,
    // which makes 3 bytes more than the raw string.
    EXPECT_EQ(text->size(), big.size() + 3);
    auto back = from_str<std::string>(*text);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(*back, big);
    auto generic = parse_value(*text);
    ASSERT_TRUE(generic.has_value());
    EXPECT_EQ(*generic, v);
}

TEST(JsonLimits, LargeObjectsWithRepeatedKeysStayLinear) {
    // Quadratic duplicate handling would take hours here.
    constexpr int KEYS = 200'000;
    std::string text = "{";
    for (int i = 0; i < KEYS; ++i) {
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    }
    // The closing member repeats the first key. The text thus has KEYS + 1 members but KEYS
    // distinct keys, and k0 must keep its first place while taking the new value -1.
    text += "\"k0\":-1}";
    auto v = parse_value(text);
    ASSERT_TRUE(v.has_value()) << v.error().text();
    EXPECT_EQ(v->size(), static_cast<std::size_t>(KEYS));
    EXPECT_EQ(v->begin().key(), "k0");
    EXPECT_EQ(v->begin().value(), -1);
    // The element type is signed because the last member is -1; an unsigned map would refuse that
    // value.
    auto ordered = from_str<OrderedMap<std::int64_t>>(text);
    ASSERT_TRUE(ordered.has_value());
    EXPECT_EQ(ordered->size(), static_cast<std::size_t>(KEYS));
    EXPECT_EQ(ordered->begin()->second, -1);
}

TEST(JsonLimits, ManyBufferedValuesStayLinear) {
    // Every untagged entry asks for its position, and most entries fail one
    // alternative first; recounting lines each time would never finish.
    constexpr std::size_t ENTRIES = 200'000;
    std::string text = "[";
    for (std::size_t i = 0; i < ENTRIES; ++i) {
        text += i % 2 ? "\n{\"value\":\"v\",\"rules\":[]}," : "\"a\",";
    }
    text += "42]";
    // The last line is {"value":"v","rules":[]},42]. The object and its comma take 25 columns, so
    // 42 ends at column 27, which is where the mismatch is reported.
    EXPECT_EQ(error_of<std::vector<Argument>>(text),
              "data did not match any variant of untagged enum Argument at line 100001 column 27");
    // The text ends in 42], so the two bytes starting three from the end are the 42. Replacing
    // them with "z" makes the final entry valid and the entry count ENTRIES + 1.
    text.replace(text.size() - 3, 2, "\"z\"");
    auto entries = from_str<std::vector<Argument>>(text);
    ASSERT_TRUE(entries.has_value()) << entries.error().text();
    EXPECT_EQ(entries->size(), ENTRIES + 1);
}

TEST(JsonUtf8, InvalidBytesAreErrorsEverywhere) {
    // For bad bytes within a string or key the column is that of the closing quote, not of the
    // byte: "\xc0\xaf" in quotes fails at column 4. Outside a string such a byte is just an
    // unexpected character and gets the message for that place.
    const Case cases[] = {
        {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},          // overlong
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},      // surrogate
        {"\"\xe2\x82\"", "invalid unicode code point at line 1 column 4"},          // truncated
        {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 6"},  // > U+10FFFF
        {"{\"\xff\":1}", "invalid unicode code point at line 1 column 4"},          // in a key
        {"\xff", "expected value at line 1 column 1"},
        {"[1]\xff", "trailing characters at line 1 column 4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_value(c.input).error().text(), c.expected);
    }
    // Skipped values are checked too.
    EXPECT_EQ(error_of<Positional>("{\"a\":\"x\",\"junk\":[\"\xff\"]}"),
              "invalid unicode code point at line 1 column 20");
    EXPECT_EQ(read_ok<std::string>("\"\xc3\xa9\xf0\x9f\x98\x80\""), "\xc3\xa9\xf0\x9f\x98\x80");
}

// ---- numbers ----

TEST(JsonNumbers, IntegersStayU64OrI64AndTheRestIsF64) {
    // expected is a variant, so each row states both the value and the number kind it must be held
    // as.
    struct NumberCase {
        std::string_view input;
        Number expected;
    };
    // The rows sit on both sides of each switch: 2^64 - 1 still fits u64 and the next integer
    // becomes a double; the same happens one below the i64 minimum. "-0" becomes a double because
    // no integer can hold its sign. 1e-400 underflows to 0.0 and is accepted, whereas 1e400 is an
    // error.
    const NumberCase cases[] = {
        {"0", std::uint64_t{0}},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"18446744073709551616", 18446744073709551616.0},
        {"-1", std::int64_t{-1}},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"-9223372036854775809", -9223372036854775809.0},
        {"-0", -0.0},
        {"1.5", 1.5},
        {"1e2", 100.0},
        {"1E-2", 0.01},
        {"-2.5e+3", -2500.0},
        {"1e-400", 0.0},
        {"123456789012345678901234567890", 1.2345678901234568e29},
    };
    for (const auto& c : cases) {
        auto b = from_str<Value>(c.input);
        ASSERT_TRUE(b.has_value()) << c.input;
        // The value goes through the buffered form, whose data member exposes which of the number
        // types was chosen.
        auto buffered = detail::buffer_value(*b);
        ASSERT_TRUE(buffered.has_value());
        // Visiting the expected value fixes E at compile time, and get_if then succeeds only if
        // the buffered value holds that very type. A 1 kept as i64 where u64 is expected fails
        // here, although the numbers are equal. The ASSERT leaves only the lambda, so the other
        // rows still run.
        std::visit(
            [&](auto expected) {
                using E = decltype(expected);
                const E* got = std::get_if<E>(&buffered->data);
                ASSERT_NE(got, nullptr) << c.input;
                EXPECT_EQ(*got, expected) << c.input;
                // -0.0 == 0.0 is true, so the equality check cannot see a lost sign; signbit can.
                if constexpr (std::is_same_v<E, double>) {
                    EXPECT_EQ(std::signbit(*got), std::signbit(expected)) << c.input;
                }
            },
            c.expected);
    }
}

TEST(JsonNumbers, NarrowIntegersCheckTheirRange) {
    EXPECT_EQ(read_ok<std::uint8_t>("255"), 255);
    EXPECT_EQ(read_ok<std::int8_t>("-128"), -128);
    EXPECT_EQ(read_ok<std::uint64_t>("18446744073709551615"),
              std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(read_ok<std::int64_t>("-9223372036854775808"),
              std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(read_ok<double>("3"), 3.0);
    EXPECT_EQ(read_ok<double>("-3"), -3.0);

    // Holding a pointer to an instance of error_of lets one table mix rows that read different C++
    // types.
    struct TypedCase {
        std::string (*read)(std::string_view);
        std::string_view input;
        std::string_view expected;
    };
    // An integer outside the target's range is an "invalid value", while a number written or
    // stored as floating point is an "invalid type". So 1e3 is refused for u64 although its value
    // is whole, and 18446744073709551616 is a type error because it had already become a double.
    // 9223372036854775808 still fits u64, so for i64 it is a range error.
    const TypedCase cases[] = {
        {error_of<std::uint8_t>, "300",
         "invalid value: integer `300`, expected u8 at line 1 column 3"},
        {error_of<std::int8_t>, "-129",
         "invalid value: integer `-129`, expected i8 at line 1 column 4"},
        {error_of<std::uint16_t>, "65536",
         "invalid value: integer `65536`, expected u16 at line 1 column 5"},
        {error_of<std::uint32_t>, "4294967296",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
        {error_of<std::int32_t>, "-2147483649",
         "invalid value: integer `-2147483649`, expected i32 at line 1 column 11"},
        {error_of<std::uint64_t>, "-1",
         "invalid value: integer `-1`, expected u64 at line 1 column 2"},
        {error_of<std::int64_t>, "9223372036854775808",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
        {error_of<std::uint64_t>, "1.5",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 3"},
        {error_of<std::uint64_t>, "1e3",
         "invalid type: floating point `1000.0`, expected u64 at line 1 column 3"},
        {error_of<std::uint64_t>, "18446744073709551616",
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
        {error_of<std::uint64_t>, "\"5\"",
         "invalid type: string \"5\", expected u64 at line 1 column 3"},
        {error_of<double>, "true", "invalid type: boolean `true`, expected f64 at line 1 column 4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.read(c.input), c.expected);
    }
}

TEST(JsonNumbers, FloatsUseShortestDigitsAndAFixedNotation) {
    // Shows where the notation changes. Up to 1e15 numbers are written in full with at least ".0",
    // and from 1e16 with an exponent; on the small side 0.00001 is still in full and 1e-6 is not.
    // A fraction or an exponent is always present in these texts, so a double reads back as a
    // double and not as an integer.
    const std::pair<double, std::string_view> cases[] = {
        {1.0, "1.0"},           {0.0, "0.0"},
        {-0.0, "-0.0"},         {-2.5, "-2.5"},
        {0.1, "0.1"},           {0.30000000000000004, "0.30000000000000004"},
        {123.456, "123.456"},   {1e15, "1000000000000000.0"},
        {1e16, "1e16"},         {1.5e16, "1.5e16"},
        {1e20, "1e20"},         {0.00001, "0.00001"},
        {0.000123, "0.000123"}, {1e-6, "1e-6"},
        {1.5e-7, "1.5e-7"},     {1.7976931348623157e308, "1.7976931348623157e308"},
        {5e-324, "5e-324"},     {123456789012345680.0, "1.2345678901234568e17"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(format_float(value), text);
        EXPECT_EQ(compact(Value(value)), text);
        auto back = from_str<double>(text);
        ASSERT_TRUE(back.has_value()) << text;
        // Exact equality is intended: the shortest digits must still lead back to the same double.
        EXPECT_EQ(*back, value) << text;
    }
    // JSON has no spelling for NaN or infinity, so the writer puts null in their place.
    // format_float itself makes no such replacement and gives "-inf".
    EXPECT_EQ(compact(Value(std::nan(""))), "null");
    EXPECT_EQ(compact(Value(std::numeric_limits<double>::infinity())), "null");
    EXPECT_EQ(format_float(-std::numeric_limits<double>::infinity()), "-inf");
}

// ---- writers ----

// ---- the parsed-document path ----

// What a read gives: the compact text of the value (it keeps u64, i64 and
// f64 apart, and the sign of -0.0), or the error with its position.
template <class T>
std::string outcome(const std::expected<T, Error>& r) {
    if (!r) {
        return "error: " + r.error().text();
    }
    auto text = json::to_string(*r);
    return text ? *text : "unwritable: " + text.error().text();
}

// Valid text is read from simdjson's parse of it and everything else by the
// text reader; both must accept the same texts and give the same values.
template <class T>
void expect_both_paths_agree(const std::string& text) {
    // An ASSERT in a helper returns from the helper only. The calling loop goes on, so one run
    // reports each text on which the two paths differ.
    ASSERT_EQ(outcome(from_str<T>(text)), outcome(detail::from_str_directly<T>(text))) << text;
}

TEST(JsonParsedPath, ReadsWhatTheTextReaderReads) {
    // 127 levels, the deepest nesting still accepted. The table uses it as it is and once more
    // inside another array, which makes 128 and must fail on both paths alike.
    const std::string deep_array = std::string(127, '[') + std::string(127, ']');
    std::string deep_object;
    for (int i = 0; i < 126; ++i) {
        deep_object += "{\"a\":";
    }
    deep_object += "1" + std::string(126, '}');
    // Beside the range ends, the rows mix "-0" with look-alikes: in ["a-0",0] the characters -0
    // occur only inside a string, so the real 0 must stay an unsigned zero. The invalid texts are
    // there because both paths have to give the same error and position, not just both fail.
    const std::string cases[] = {"0",
                                 "-0",
                                 "[-0]",
                                 "{\"a\":-0}",
                                 "[0,\"x-0\",-0.0]",
                                 "[\"a-0\",0]",
                                 " -0 ",
                                 "-0.0",
                                 "1e-400",
                                 "-1e-400",
                                 "4.9e-324",
                                 "2.2250738585072014e-308",
                                 "1.7976931348623157e308",
                                 "18446744073709551615",
                                 "18446744073709551616",
                                 "9223372036854775807",
                                 "9223372036854775808",
                                 "-9223372036854775808",
                                 "-9223372036854775809",
                                 "123456789012345678901234567890",
                                 "[1.5,1E5,1e+2,-2.5e-3,0.1]",
                                 R"("\u0000\u00e9\ud83d\ude00\"\\\/\b\f\n\r\t")",
                                 "\"\xc3\xa9\xef\xbf\xbf\xf4\x8f\xbf\xbf\"",
                                 R"({"a":1,"a":2,"b":{"a":[]}})",
                                 " \t\r\n[ 1 , { } , [ ] ] \n",
                                 "null",
                                 "true",
                                 "false",
                                 "\"\"",
                                 "{}",
                                 "[]",
                                 deep_array,
                                 deep_object,
                                 "[" + deep_array + "]",
                                 std::string(128, '[') + std::string(128, ']'),
                                 "[1] x",
                                 "",
                                 "[1,]",
                                 "{\"a\":1,}",
                                 "\"\\ud800\"",
                                 "\"\\udc00\"",
                                 "\"\x01\"",
                                 "\"\xed\xa0\x80\"",
                                 "01",
                                 "1.",
                                 "-",
                                 "[1e400]"};
    for (const auto& text : cases) {
        expect_both_paths_agree<Value>(text);
    }
}

TEST(JsonParsedPath, AgreesWithTheTextReaderOnChangedDocuments) {
    const std::string values[] = {
        R"({"a":[1,-2,3.5,-0.0,true,false,null,"x\u00e9\n"],"b":{"c":{}},"d":"-0"})",
        R"([{"k":"v","n":0},{"k":"w","n":-0},[[],[{}]],"\ud83d\ude00"])",
    };
    // One seed per shape a record accepts, object and array, so that changed texts reach both ways
    // of reading ModEntry.
    const std::string mods[] = {
        R"({"mod_id":"m-0","os":["linux","osx"]})",
        R"(["m",["windows"]])",
    };
    // One seed for each RuleKind. Reading these goes through the flattened body, where members are
    // set aside and read later, so position handling is compared along with the values.
    const std::string rules[] = {
        R"({"path":"config","type":"directory","objects":[{"path":"a","sha1":"s","size":0,"url":"u"}],"version":0})",
        R"({"type":"file","path":"options.txt","apply_on":"always","object":null})",
    };
    // Chosen so that changes hit the grammar: structural characters, escapes, digits and number
    // signs, letters of true, false and null, a two-byte character, a byte that never occurs in
    // UTF-8, and a control character.
    const std::string alphabet = "{}[]:,\"\\u0123456789.eE+- tfnlr\xc3\xa9\xff\x01";
    // The fixed seed gives the same sequence of random numbers on each run, so a failure can be
    // repeated.
    std::mt19937 rng(20240919);
    // rng is captured by reference, so its state moves on with each call. Adding a seed text or
    // reordering the loops therefore changes the texts that later calls produce.
    auto mutate = [&](const std::string& text) {
        return vantor::test::mutate(text, alphabet, rng);
    };
    // Each round changes all six seeds once, which makes 18,000 comparisons in total.
    for (int i = 0; i < 3000; ++i) {
        for (const auto& seed : values) {
            expect_both_paths_agree<Value>(mutate(seed));
        }
        for (const auto& seed : mods) {
            expect_both_paths_agree<ModEntry>(mutate(seed));
        }
        for (const auto& seed : rules) {
            expect_both_paths_agree<Rule>(mutate(seed));
        }
    }
}

// A codec that reads a document of its own while the outer one is read
// does not disturb the outer read.
struct Nested {
    // Filled from the first string of the pair, whose content is itself a JSON text.
    Value inner;
    std::string after;
    bool operator==(const Nested&) const = default;
};

}  // namespace
}  // namespace utils::json

// The unnamed namespace has to be closed first, since an explicit specialisation must be declared
// in a namespace that encloses the primary template. It must also appear before the test that
// reads Nested, which would otherwise use the type without its codec.
template <>
struct utils::json::Codec<utils::json::Nested> {
    // Reads an array of two strings: the first is parsed as a document of its own, the second is
    // kept as text. The reader is driven by hand in the order begin_array, next_element before
    // each element, end_array.
    static std::expected<Nested, Error> read(Reader& r) {
        if (auto b = r.begin_array("a pair"); !b) {
            return std::unexpected(std::move(b.error()));
        }
        Nested out;
        // The null pointer marks the first turn, where the string is parsed into out.inner; the
        // second turn stores its string through the pointer. The cast gives both list entries the
        // same type, without which the type of the braced list could not be deduced.
        for (std::string* text : {static_cast<std::string*>(nullptr), &out.after}) {
            auto more = r.next_element();
            // Covers two cases at once: next_element failing, and the array ending before its
            // second element. Both are reported as "short pair".
            if (!more || !*more) {
                return std::unexpected(r.error("short pair"));
            }
            auto s = r.read_string("a string");
            if (!s) {
                return std::unexpected(std::move(s.error()));
            }
            if (text) {
                *text = std::move(*s);
            } else if (auto inner = parse_value(*s); inner) {
                out.inner = std::move(*inner);
            } else {
                // This error comes from the separate inner read, so a position in it counts from
                // the start of the inner text, not of the outer document.
                return std::unexpected(std::move(inner.error()));
            }
        }
        if (auto e = r.end_array(); !e) {
            return std::unexpected(std::move(e.error()));
        }
        return out;
    }
    static Value write(const Nested& n) { return Value::array({n.inner, n.after}); }
};

namespace utils::json {
namespace {

TEST(JsonParsedPath, NestedReadsKeepTheOuterDocument) {
    // In each pair parse_value runs between the outer reader's two strings. "x" and the whole
    // second pair come out right only if the inner read left the outer reader's document and place
    // untouched.
    auto n = from_str<std::vector<Nested>>(R"([["[1,{\"a\":[2]}]","x"],["{}","y"]])");
    ASSERT_TRUE(n) << n.error().text();
    ASSERT_EQ(n->size(), 2u);
    EXPECT_EQ(compact((*n)[0].inner), R"([1,{"a":[2]}])");
    EXPECT_EQ((*n)[0].after, "x");
    EXPECT_EQ(compact((*n)[1].inner), "{}");
    EXPECT_EQ((*n)[1].after, "y");
}

TEST(JsonWriter, CompactAndPrettyBytes) {
    auto v = parse_value(R"({"b":1,"a":[true,null,-3,2.5,"x",[],{}],"c":{"d":{"e":[1]}},"f":[]})");
    ASSERT_TRUE(v.has_value());
    // The keys come back in the order b, a, c, f, which shows that objects keep the order of the
    // input and are not sorted.
    EXPECT_EQ(compact(*v),
              R"({"b":1,"a":[true,null,-3,2.5,"x",[],{}],"c":{"d":{"e":[1]}},"f":[]})");
    // Pretty output indents by two spaces per level, puts one space after the colon and ends
    // without a newline. Empty arrays and objects stay closed up as [] and {}.
    EXPECT_EQ(pretty(*v),
              "{\n"
              "  \"b\": 1,\n"
              "  \"a\": [\n"
              "    true,\n"
              "    null,\n"
              "    -3,\n"
              "    2.5,\n"
              "    \"x\",\n"
              "    [],\n"
              "    {}\n"
              "  ],\n"
              "  \"c\": {\n"
              "    \"d\": {\n"
              "      \"e\": [\n"
              "        1\n"
              "      ]\n"
              "    }\n"
              "  },\n"
              "  \"f\": []\n"
              "}");
    EXPECT_EQ(pretty(Value::object()), "{}");
    EXPECT_EQ(pretty(Value::array()), "[]");
    EXPECT_EQ(pretty(Value("top")), "\"top\"");
    EXPECT_EQ(compact(Value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
    EXPECT_EQ(compact(Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
}

TEST(JsonWriter, StringsEscapeOnlyQuotesBackslashesAndControls) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"\"", R"("\"")"},
        {"\\", R"("\\")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string_view("\0", 1), R"("\u0000")"},
        {"\x01\x1f", R"("\u0001\u001f")"},
        {"/\x7f", "\"/\x7f\""},
        {"\xc3\xa9\xe2\x82\xac", "\"\xc3\xa9\xe2\x82\xac\""},
        {"plain text", R"("plain text")"},
    };
    for (const auto& [raw, text] : cases) {
        EXPECT_EQ(compact(Value(std::string(raw))), text);
        // The same table is run backwards, so each escape is checked in both directions.
        EXPECT_EQ(read_ok<std::string>(text), raw);
    }
    Value key = Value::object();
    key["a\nb"] = 1;
    EXPECT_EQ(compact(key), R"({"a\nb":1})");
}

TEST(JsonWriter, RefusesTextThatIsNotUtf8) {
    // Writing fails as a whole and yields an error instead of a partial or altered text. The
    // message has no position because there is no input text to point into.
    EXPECT_EQ(json::to_string(Value("\xff")).error().text(), "string is not valid UTF-8");
    Value bad_key = Value::object();
    // Keys go through the same check as values, here with the pretty writer.
    bad_key["\xc0\xaf"] = 1;
    EXPECT_EQ(json::to_string_pretty(bad_key).error().text(), "string is not valid UTF-8");
    EXPECT_FALSE(json::to_string(std::filesystem::path("dir/\xff")).has_value());
}

TEST(JsonWriter, DeepValuesBuiltInCodeDoNotExhaustTheStack) {
    Value deep = Value::array();
    for (int i = 0; i < 100'000; ++i) {
        Value outer = Value::array();
        // Moving hands the structure built so far to its new parent; copying would duplicate all
        // earlier levels on each of the 100,000 turns.
        outer.push_back(std::move(deep));
        deep = std::move(outer);
    }
    auto text = json::to_string(deep);
    ASSERT_TRUE(text.has_value());
    // One pair of brackets for each level: the innermost array plus the 100,000 wrapped around it.
    EXPECT_EQ(text->size(), 2 * 100'001u);
    // Reading it back hits the limit instead.
    EXPECT_EQ(from_value<Download>(deep).error().text(), "recursion limit exceeded");
}

// ---- records ----

TEST(JsonRecord, ObjectForm) {
    const Download expected{"ab", "https://x/y", 5};
    EXPECT_EQ(read_ok<Download>(R"({"sha1":"ab","url":"https://x/y","size":5})"), expected);
    // Any key order; unknown keys with any value are skipped.
    EXPECT_EQ(
        read_ok<Download>(R"({"size":5,"x":{"y":[1,{"z":null}]},"url":"https://x/y","sha1":"ab"})"),
        expected);
    EXPECT_EQ(compact(expected), R"({"sha1":"ab","url":"https://x/y","size":5})");
    EXPECT_EQ(pretty(expected),
              "{\n  \"sha1\": \"ab\",\n  \"url\": \"https://x/y\",\n  \"size\": 5\n}");
}

TEST(JsonRecord, ErrorsAndTheirPositions) {
    // A missing field is reported at the closing brace, a duplicate at the end of the second key
    // (column 18 in the fourth row), and a wrong scalar at its end. A sequence in the wrong place
    // is reported before its bracket is consumed: column 8 although the bracket is the ninth byte.
    // A surplus array element is reported where it begins.
    const Case cases[] = {
        {R"({"url":"u","size":1})", "missing field `sha1` at line 1 column 20"},
        {"{\n}", "missing field `sha1` at line 2 column 1"},
        {R"({"sha1":"a","url":"u"})", "missing field `size` at line 1 column 22"},
        {R"({"sha1":"a","sha1":"a","url":"u","size":1})",
         "duplicate field `sha1` at line 1 column 18"},
        {R"({"sha1":null,"url":"u","size":1})",
         "invalid type: null, expected a string at line 1 column 12"},
        {R"({"sha1":["a"],"url":"u","size":1})",
         "invalid type: sequence, expected a string at line 1 column 8"},
        {R"({"sha1":"a","url":"u","size":-1})",
         "invalid value: integer `-1`, expected u64 at line 1 column 31"},
        {R"("abc")", "invalid type: string \"abc\", expected struct Download at line 1 column 5"},
        {"true", "invalid type: boolean `true`, expected struct Download at line 1 column 4"},
        {"null", "invalid type: null, expected struct Download at line 1 column 4"},
        {"7", "invalid type: integer `7`, expected struct Download at line 1 column 1"},
        {R"(["a","u"])",
         "invalid length 2, expected struct Download with 3 elements at line 1 column 9"},
        {"[]", "invalid length 0, expected struct Download with 3 elements at line 1 column 2"},
        {R"(["a","u",1,2])", "trailing characters at line 1 column 12"},
        {R"(["a","u",1,])", "trailing comma at line 1 column 12"},
        {R"({"sha1":"a","url":"u","size":1} x)", "trailing characters at line 1 column 33"},
        {"\"a\\tb\"",
         "invalid type: string \"a\\tb\", expected struct Download at line 1 column 6"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of<Download>(c.input), c.expected) << c.input;
    }
}

TEST(JsonRecord, ArrayFormTakesDefaultsAtTheEndOnly) {
    EXPECT_EQ(read_ok<Download>(R"(["ab","https://x/y",5])"), (Download{"ab", "https://x/y", 5}));
    // Doc: id (default), mode, xmx (optional without default), extra (default).
    const Case cases[] = {
        {"[]", "invalid length 1, expected struct Doc with 4 elements at line 1 column 2"},
        {R"(["i"])", "invalid length 1, expected struct Doc with 4 elements at line 1 column 5"},
        {R"(["i","m"])",
         "invalid length 2, expected struct Doc with 4 elements at line 1 column 9"},
        {R"(["i","m",null])", "ok"},
        {R"(["i","m","1G",["e"]])", "ok"},
        {R"(["i","m",null,[],5])", "trailing characters at line 1 column 18"},
        // The object form needs only the required key; the optional one is none.
        {R"({"mode":"m"})", "ok"},
        {R"({})", "missing field `mode` at line 1 column 2"},
    };
    // The number after "invalid length" is the index of the first field that could not be filled.
    // "[]" gives 1, not 0, because id at index 0 took its default and mode at index 1 has none.
    // ["i"] stops at the same field and so gives the same number.
    for (const auto& c : cases) {
        EXPECT_EQ(error_of<Doc>(c.input), c.expected) << c.input;
    }
    EXPECT_EQ(read_ok<Doc>(R"(["i","m",null])"), (Doc{"i", "m", std::nullopt, {}}));
    EXPECT_EQ(read_ok<Doc>(R"({"mode":"m","xmx":null})"), (Doc{"", "m", std::nullopt, {}}));
    EXPECT_EQ(compact(Doc{"", "m", std::nullopt, {}}),
              R"({"id":"","mode":"m","xmx":null,"extra":[]})");
}

TEST(JsonRecord, RecordsCanRefuseTheArrayForm) {
    EXPECT_EQ(error_of<Positional>(R"(["a"])"),
              "invalid type: sequence, expected struct Positional at line 1 column 0");
    EXPECT_EQ(read_ok<Positional>(R"({"a":"x"})"), Positional{"x"});
}

TEST(JsonRecord, DefaultsAliasesAndOmittedKeys) {
    EXPECT_EQ(read_ok<Settings>("{}"), Settings{});
    EXPECT_EQ(read_ok<Settings>("[]"), Settings{});
    Settings from_old = read_ok<Settings>(R"({"jvm_flags":"-Xss1M"})");
    EXPECT_EQ(from_old.jvm_opts, "-Xss1M");
    // Column 27 is the end of "jvm_flags", so the clash is found as soon as the second key is
    // read, before its value is looked at.
    EXPECT_EQ(error_of<Settings>(R"({"jvm_opts":"a","jvm_flags":"b"})"),
              "duplicate field `jvm_opts` at line 1 column 27");
    EXPECT_EQ(error_of<Settings>(R"({"jvm_flags":"a","jvm_flags":"b"})"),
              "duplicate field `jvm_opts` at line 1 column 28");
    // A default stands in for an absent key, not for null. Only types that can hold null, such as
    // optionals and the generic value, accept it.
    EXPECT_EQ(error_of<Settings>(R"({"jvm_gc_opts":null})"),
              "invalid type: null, expected variant identifier at line 1 column 19");
    EXPECT_EQ(error_of<Settings>(R"({"optional_mod_sets":null})"),
              "invalid type: null, expected a map at line 1 column 25");
    EXPECT_EQ(error_of<Settings>(R"({"xmx_mb":1.0})"),
              "invalid type: floating point `1.0`, expected u64 at line 1 column 13");
    // A repeated key inside a map field replaces the earlier value, while a repeated key of the
    // record itself would be an error.
    Settings s =
        read_ok<Settings>(R"({"optional_mod_sets":{"a":true,"b":true,"a":false},"xmx_mb":0})");
    EXPECT_EQ(s.optional_mod_sets, (std::map<std::string, bool>{{"a", false}, {"b", true}}));
    EXPECT_EQ(s.xmx_mb, 0u);
    // Written under the new key, null where absent.
    EXPECT_EQ(pretty(from_old),
              "{\n"
              "  \"xmx_mb\": null,\n"
              "  \"jvm_opts\": \"-Xss1M\",\n"
              "  \"jvm_gc_opts\": \"default\",\n"
              "  \"optional_mod_sets\": {}\n"
              "}");

    // A key left out when empty.
    EXPECT_EQ(compact(ModEntry{"m", {}}), R"({"mod_id":"m"})");
    EXPECT_EQ(compact(ModEntry{"m", {"osx"}}), R"({"mod_id":"m","os":["osx"]})");
    EXPECT_EQ(read_ok<ModEntry>(R"(["m"])"), (ModEntry{"m", {}}));
    // The length is 0 because mod_id, the first field, has no default; compare Doc, where the
    // defaulted first field moves the count to 1.
    EXPECT_EQ(error_of<ModEntry>("[]"),
              "invalid length 0, expected struct ModEntry with 2 elements at line 1 column 2");
    EXPECT_EQ(error_of<ModEntry>(R"({"mod_id":"m","os":null})"),
              "invalid type: null, expected a sequence at line 1 column 23");
}

TEST(JsonRecord, FieldCodecsAndCustomCodecs) {
    // Here the mirror key is missing, so the value comes from the default lambda; in the next
    // check it is present but empty, and the value comes from the field's codec.
    EXPECT_EQ(read_ok<Object>(R"({"url":"https://a/"})"),
              (Object{Link{"https://a/"}, Link{"placeholder:"}}));
    EXPECT_EQ(read_ok<Object>(R"({"url":"https://a/","mirror":""})"),
              (Object{Link{"https://a/"}, Link{"placeholder:"}}));
    EXPECT_EQ(compact(Object{Link{"https://a/"}, Link{"placeholder:"}}),
              R"({"url":"https://a/","mirror":""})");
    EXPECT_EQ(error_of<Object>(R"({"url":"file.jar"})"),
              "invalid value: string \"file.jar\", expected relative URL without a base at line 1 "
              "column 17");
    EXPECT_EQ(error_of<Object>(R"({"url":5})"),
              "invalid type: integer `5`, expected a string at line 1 column 8");
}

TEST(JsonRecord, MapsValuesPathsAndPairs) {
    // Repeats keys on two levels: within the generic value and within the ordered map. Both keep
    // the first place and take the last value, so "b" stays ahead of "a" and becomes 3.
    Holder h =
        read_ok<Holder>(R"({"value":{"x":[1,-1,1.5],"x":"last"},"ordered":{"b":1,"a":2,"b":3},)"
                        R"("path":"mods/a b.jar","account":["id","name"]})");
    EXPECT_EQ(compact(h.value), R"({"x":"last"})");
    ASSERT_EQ(h.ordered.size(), 2u);
    EXPECT_EQ(h.ordered.begin()->first, "b");
    EXPECT_EQ(h.ordered.begin()->second, 3u);
    EXPECT_EQ(h.path, std::filesystem::path("mods/a b.jar"));
    EXPECT_EQ(h.account, (std::pair<std::string, std::string>{"id", "name"}));
    EXPECT_EQ(
        compact(h),
        R"({"value":{"x":"last"},"ordered":{"b":3,"a":2},"path":"mods/a b.jar","account":["id","name"]})");

    EXPECT_EQ(error_of<Holder>("{}"), "missing field `value` at line 1 column 2");
    EXPECT_EQ(read_ok<Holder>(R"({"value":null})").value, Value(nullptr));
    // A pair has no defaults to fall back on: one element is too short, reported at the closing
    // bracket, and a third is refused where it begins, at column 31 in the next check.
    EXPECT_EQ(error_of<Holder>(R"({"value":1,"account":["id"]})"),
              "invalid length 1, expected a tuple of size 2 at line 1 column 27");
    EXPECT_EQ(error_of<Holder>(R"({"value":1,"account":["a","b","c"]})"),
              "trailing characters at line 1 column 31");
    EXPECT_EQ(error_of<Holder>(R"({"value":1,"path":7})"),
              "invalid type: integer `7`, expected path string at line 1 column 19");
}

TEST(JsonRecord, RoundTripThroughTextAndGenericValue) {
    // The two rules cover both body alternatives, a version that is set and one that is left out,
    // and a mirror holding the marker, so the omission rule and the field codec are both exercised
    // on the way out and back.
    const Rule rules[] = {
        Rule{"config/a.json", ApplyOn::Always, 3u,
             FileBody{Object{{"https://a/"}, {"placeholder:"}}, false}},
        Rule{"mods", ApplyOn::Update, std::nullopt, DirectoryBody{{}, true}},
    };
    for (const auto& rule : rules) {
        std::string text = compact(rule);
        EXPECT_EQ(read_ok<Rule>(text), rule) << text;
        EXPECT_EQ(read_ok<Rule>(pretty(rule)), rule);
        Value v = to_value(rule);
        // The generic value must keep the keys in written order, or its text would differ from the
        // one written directly from the rule.
        EXPECT_EQ(compact(v), text);
        auto back = from_value<Rule>(v);
        ASSERT_TRUE(back.has_value()) << back.error().text();
        EXPECT_EQ(*back, rule);
    }
}

TEST(JsonRecord, ReadingFromAGenericValueGivesNoPosition) {
    auto v = parse_value(R"({"url":"u","size":1})");
    ASSERT_TRUE(v.has_value());
    // Comparing the whole Error also checks that the position is empty, which the message text
    // alone would show only by what it lacks.
    EXPECT_EQ(from_value<Download>(*v).error(), (Error{"missing field `sha1`", std::nullopt}));
    EXPECT_EQ(from_value<Download>(Value("x")).error().text(),
              "invalid type: string \"x\", expected struct Download");
    // Integers built in code as signed still read as unsigned when in range.
    Value built = {{"sha1", "a"}, {"url", "u"}, {"size", 5}};
    EXPECT_EQ(from_value<Download>(built).value(), (Download{"a", "u", 5}));
}

// ---- text enumerations ----

TEST(JsonEnum, TextsAndSingleKeyObjects) {
    EXPECT_EQ(read_ok<GcPreset>(R"("g1gc")"), GcPreset::G1gc);
    // The second accepted spelling is an object with the variant's text as its single key and null
    // as its value.
    EXPECT_EQ(read_ok<GcPreset>(R"({"zgc":null})"), GcPreset::Zgc);
    EXPECT_EQ(read_ok<State>(R"( { "installed" : null } )"), State::Installed);
    EXPECT_EQ(compact(GcPreset::None), R"("none")");
    // Objects are checked step by step: the key is matched first, so {"parallel":null} fails at
    // the end of the key. Then the value must be null, and a second key is refused once it has
    // been read, at column 18 in {"zgc":null,"none":null}. "{}" gets the same message at its
    // closing brace.
    const Case cases[] = {
        {R"("ZGC")",
         "unknown variant `ZGC`, expected one of `default`, `zgc`, `g1gc`, `none` at "
         "line 1 column 5"},
        {R"({"parallel":null})",
         "unknown variant `parallel`, expected one of `default`, `zgc`, `g1gc`, `none` at line 1 "
         "column 11"},
        {R"({"zgc":1})", "invalid type: integer `1`, expected unit at line 1 column 8"},
        {R"({})", "invalid value: map, expected map with a single key at line 1 column 2"},
        {R"({"zgc":null,"none":null})",
         "invalid value: map, expected map with a single key at line 1 column 18"},
        {"5", "invalid type: integer `5`, expected variant identifier at line 1 column 1"},
        {"null", "invalid type: null, expected variant identifier at line 1 column 4"},
        {R"(["zgc"])", "invalid type: sequence, expected variant identifier at line 1 column 0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of<GcPreset>(c.input), c.expected) << c.input;
    }
    // With exactly two texts the message reads "`a` or `b`"; the four texts of GcPreset give "one
    // of" and a list.
    EXPECT_EQ(error_of<State>(R"("Installed")"),
              "unknown variant `Installed`, expected `pending_remote` or `installed` at line 1 "
              "column 11");
}

// ---- internally tagged ----

TEST(JsonTagged, ReadsTheTagAnywhereAndTheRestAsTheAlternative) {
    EXPECT_EQ(read_ok<ProviderConfig>(R"({"type":"ely.by","client_id":"i","client_secret":"s"})"),
              ProviderConfig(ElyByProvider{"i", "s", "Vantor Launcher"}));
    EXPECT_EQ(read_ok<ProviderConfig>(R"({"auth_base_url":"u","type":"telegram","extra":1})"),
              ProviderConfig(TelegramProvider{"u"}));
    EXPECT_EQ(read_ok<ProviderConfig>(R"({"type":"microsoft","client_id":"x"})"),
              ProviderConfig(MicrosoftProvider{}));
    // In the array form the first element is the tag and the others are the alternative's fields
    // in order, with the same rule for defaults at the end.
    EXPECT_EQ(read_ok<ProviderConfig>(R"(["ely.by","i","s"])"),
              ProviderConfig(ElyByProvider{"i", "s", "Vantor Launcher"}));
    EXPECT_EQ(read_ok<ProviderConfig>(R"(["offline"])"), ProviderConfig(OfflineProvider{}));
    EXPECT_EQ(
        compact(ProviderConfig(ElyByProvider{"i", "s", "Vantor Launcher"})),
        R"({"type":"ely.by","client_id":"i","client_secret":"s","launcher_name":"Vantor Launcher"})");
    EXPECT_EQ(compact(ProviderConfig(MicrosoftProvider{})), R"({"type":"microsoft"})");
    EXPECT_EQ(compact(std::optional<ProviderConfig>{}), "null");
    // An optional takes null for itself before the tagged reader sees it; read as a plain
    // ProviderConfig, null is an error.
    EXPECT_EQ(read_ok<std::optional<ProviderConfig>>("null"), std::nullopt);
}

TEST(JsonTagged, Errors) {
    // A bad tag is reported at the tag's own value, but an error in the alternative's fields is
    // reported at the end of the whole object or array: the null for launcher_name ends at column
    // 73, yet the error names 74, the closing brace. Lengths in the array form leave the tag out,
    // so ["telegram"] has length 0.
    const Case cases[] = {
        {R"({"type":"Microsoft"})",
         "unknown variant `Microsoft`, expected one of `microsoft`, `telegram`, `ely.by`, "
         "`offline` at line 1 column 19"},
        {R"({"type":"telegram"})", "missing field `auth_base_url` at line 1 column 19"},
        {R"({"type":"ely.by","client_id":"i","client_secret":"s","launcher_name":null})",
         "invalid type: null, expected a string at line 1 column 74"},
        {R"({"type":"offline","type":"offline"})", "duplicate field `type` at line 1 column 24"},
        {R"({})", "missing field `type` at line 1 column 2"},
        {R"({"type":1})",
         "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
        {R"("offline")",
         "invalid type: string \"offline\", expected internally tagged enum ProviderConfig at line "
         "1 column 9"},
        {"null",
         "invalid type: null, expected internally tagged enum ProviderConfig at line 1 column 4"},
        {"[]", "missing field `type` at line 1 column 2"},
        {R"(["telegram"])",
         "invalid length 0, expected struct TelegramProvider with 1 element at line 1 column 12"},
        {R"(["microsoft","x"])",
         "invalid length 1, expected 0 elements in sequence at line 1 column 17"},
        {R"(["telegram","u","v"])",
         "invalid length 2, expected 1 element in sequence at line 1 column 20"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of<ProviderConfig>(c.input), c.expected) << c.input;
    }
}

// ---- untagged ----

TEST(JsonUntagged, TriesTheAlternativesInOrder) {
    EXPECT_EQ(read_ok<Argument>(R"("--demo")"), Argument(std::string("--demo")));
    Argument complex = read_ok<Argument>(R"({"rules":[{"action":"allow"}],"value":["a","b"]})");
    ASSERT_TRUE(std::holds_alternative<Complex>(complex));
    EXPECT_EQ(std::get<Complex>(complex).value, ArgumentValue(std::vector<std::string>{"a", "b"}));
    // A Complex may also come as an array, value first and rules second. The string alternative
    // has already failed on the sequence by then.
    EXPECT_EQ(read_ok<Argument>(R"([["v"],[]])"),
              Argument(Complex{std::vector<std::string>{"v"}, {}}));
    EXPECT_EQ(compact(complex), R"({"value":["a","b"],"rules":[{"action":"allow"}]})");
    EXPECT_EQ(compact(Argument(std::string("x"))), R"("x")");

    // Whatever stops the alternatives, be it a wrong type, a missing key or even a duplicate one,
    // ends in the same message, placed at the end of the whole value. The last row differs because
    // malformed JSON is not a question of which alternative fits.
    const Case cases[] = {
        {"42", "data did not match any variant of untagged enum Argument at line 1 column 2"},
        {"null", "data did not match any variant of untagged enum Argument at line 1 column 4"},
        {R"({"value":"v"})",
         "data did not match any variant of untagged enum Argument at line 1 column 13"},
        {R"({"value":"v","rules":[],"rules":[]})",
         "data did not match any variant of untagged enum Argument at line 1 column 35"},
        {R"({"value":[1],"rules":[]})",
         "data did not match any variant of untagged enum Argument at line 1 column 24"},
        // A syntax error inside is reported as such, not as a mismatch.
        {R"({"value":"v",})", "trailing comma at line 1 column 14"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of<Argument>(c.input), c.expected) << c.input;
    }
    // Inside a list, the position is the end of the failed element.
    EXPECT_EQ(error_of<std::vector<Argument>>("[\"a\",\n 42 ,\"b\"]"),
              "data did not match any variant of untagged enum Argument at line 2 column 3");
}

TEST(JsonUntagged, LocalizedTextShapes) {
    EXPECT_EQ(read_ok<Localized>(R"("Name")"), Localized(std::string("Name")));
    Localized by_lang = read_ok<Localized>(R"({"ru":"Имя","en":"One","en":"Name","EN":"x"})");
    // The languages come out sorted by byte value, upper case before lower, because they pass
    // through std::map; the repeated "en" keeps its last text.
    EXPECT_EQ(compact(by_lang), R"({"EN":"x","en":"Name","ru":"Имя"})");
    EXPECT_EQ(compact(read_ok<Localized>("{}")), "{}");
    // Only the start of the message is compared because the column differs with the length of each
    // input.
    for (std::string_view bad : {"1", "true", "null", R"(["a"])", R"({"en":1})"}) {
        EXPECT_THAT(
            error_of<Localized>(bad),
            ::testing::StartsWith("data did not match any variant of untagged enum Localized"))
            << bad;
    }
}

// ---- flattened tagged body, read in two stages ----

TEST(JsonFlatten, RuleKeysThenTheBodyChosenByTheTag) {
    Rule file = read_ok<Rule>(R"({"path":"a","type":"file"})");
    EXPECT_EQ(file, (Rule{"a", ApplyOn::Update, std::nullopt, FileBody{std::nullopt, true}}));
    EXPECT_EQ(compact(file),
              R"({"path":"a","apply_on":"update","type":"file","object":null,"overwrite":true})");
    EXPECT_EQ(read_ok<Rule>(R"({"type":"file","path":"a"})"), file);
    // delete_extra holds a number, which would be a type error in a directory body. The tag says
    // "file", though, so the key is unknown to the chosen body and skipped together with its
    // value.
    EXPECT_EQ(read_ok<Rule>(R"({"type":"file","objects":[],"delete_extra":1,"zz":{},"path":"a"})"),
              file);
    Rule dir = read_ok<Rule>(R"({"path":"d","type":"directory","version":null})");
    EXPECT_EQ(dir, (Rule{"d", ApplyOn::Update, std::nullopt, DirectoryBody{{}, true}}));
    EXPECT_EQ(
        compact(dir),
        R"({"path":"d","apply_on":"update","type":"directory","objects":[],"delete_extra":true})");
    // Zero is a set version, so is_empty does not apply and the key is written; the null in the
    // check before reads as empty and the key disappears.
    EXPECT_EQ(
        compact(read_ok<Rule>(R"({"path":"d","type":"directory","version":0})")),
        R"({"path":"d","apply_on":"update","version":0,"type":"directory","objects":[],"delete_extra":true})");
}

TEST(JsonFlatten, ErrorsFoundAfterTheObjectPointAtItsClosingBrace) {
    const Case cases[] = {
        {R"({"path":"a","path":"b","type":"file"})", "duplicate field `path` at line 1 column 18"},
        {R"({"type":"file"})", "missing field `path` at line 1 column 15"},
        {R"({"path":"a"})", "missing field `type` at line 1 column 12"},
        {R"({"path":"a","type":"file","type":"file"})",
         "duplicate field `type` at line 1 column 40"},
        {R"({"path":"a","type":"File"})",
         "unknown variant `File`, expected `file` or `directory` at line 1 column 26"},
        {R"({"path":"a","type":7})",
         "invalid type: integer `7`, expected variant identifier at line 1 column 21"},
        {R"({"path":"a","type":"file","overwrite":"false"})",
         "invalid type: string \"false\", expected a boolean at line 1 column 46"},
        {R"({"path":"a","type":"directory","objects":{}})",
         "invalid type: map, expected a sequence at line 1 column 44"},
        {"{\"path\":\"a\",\"type\":\"file\",\n\"object\":{\"url\":\"https://a/\",\"url\":\"https://"
         "b/\"}\n}",
         "duplicate field `url` at line 3 column 1"},
        {R"({"path":"a","type":"file","object":{"url":"x"}})",
         "invalid value: string \"x\", expected relative URL without a base at line 1 column 47"},
        {R"({"path":"a","type":"file","version":4294967296})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 46"},
        {R"({"path":"a","type":"file","version":-1})",
         "invalid value: integer `-1`, expected u32 at line 1 column 38"},
        {R"({"path":"a","type":"file","version":1.5})",
         "invalid type: floating point `1.5`, expected u32 at line 1 column 39"},
        {R"({"path":"a","apply_on":"never","type":"file"})",
         "unknown variant `never`, expected `update` or `always` at line 1 column 30"},
        {R"(["a","update",null,"file"])",
         "invalid type: sequence, expected struct Rule at line 1 column 0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of<Rule>(c.input), c.expected) << c.input;
    }
}

// A faulty codec that asks for keys without opening an object.
struct Misused {
    bool operator==(const Misused&) const = default;
};

// A two-stage read written by hand on the reader and buffered values.
struct Tagged2 {
    std::string name;
    // Read from the member whose key equals name: {"b":2,"name":"b","a":1} gives name "b" and body
    // 2.
    std::uint64_t body;
    bool operator==(const Tagged2&) const = default;
};

}  // namespace

template <>
struct Codec<Tagged2> {
    // Works in two stages, since the key holding the body is known only once "name" has been seen,
    // and that may come last. The first stage stores name and sets all other members aside; the
    // second reads those as a map and picks the one called name.
    static std::expected<Tagged2, Error> read(Reader& r) {
        Tagged2 out;
        // Collects the members set aside, each with its key, until the object has been read to its
        // end.
        Buffered::Object rest;
        auto done =
            read_members(r, "struct Tagged2", [&](std::string&& key) -> std::expected<void, Error> {
                // The callback has to consume the value of its key in either case, by set_aside or
                // by read_string, so that the reader stands at the next key when it returns.
                if (key != "name") {
                    return set_aside(r, rest, std::move(key));
                }
                auto name = r.read_string("a string");
                if (!name) {
                    return std::unexpected(std::move(name.error()));
                }
                out.name = std::move(*name);
                return {};
            });
        if (!done) {
            return std::unexpected(std::move(done.error()));
        }
        auto body = from_buffered<std::map<std::string, std::uint64_t>>(Buffered{std::move(rest)},
                                                                        r.position());
        if (!body) {
            return std::unexpected(std::move(body.error()));
        }
        auto found = body->find(out.name);
        if (found == body->end()) {
            return std::unexpected(r.error(missing_field(out.name)));
        }
        // body has no initialiser, so out must not be returned before this point; the failing
        // paths above return an error instead.
        out.body = found->second;
        return out;
    }
    static Value write(const Tagged2& t) { return {{"name", t.name}, {t.name, t.body}}; }
};

template <>
struct Codec<Misused> {
    static std::expected<Misused, Error> read(Reader& r) {
        // The call order is wrong on purpose: next_key needs an object that has been opened. The
        // reader answers with an error, which is passed on, even for an input as simple as "{}".
        if (auto key = r.next_key(); !key) {
            return std::unexpected(std::move(key.error()));
        }
        return Misused{};
    }
    static Value write(const Misused&) { return nullptr; }
};

namespace {

TEST(JsonCodec, ACodecCallingTheReaderOutOfOrderGetsAnError) {
    // The message has no line or column even when reading from text, since the mistake lies in the
    // codec's calls and not at some place in the input.
    EXPECT_EQ(error_of<Misused>("{}"), "JSON reader used out of order");
    EXPECT_EQ(from_value<Misused>(Value::object()).error().text(), "JSON reader used out of order");
}

TEST(JsonCodec, CustomTwoStageReadsKeepPositions) {
    EXPECT_EQ(read_ok<Tagged2>(R"({"b":2,"name":"b","a":1})"), (Tagged2{"b", 2}));
    EXPECT_EQ(error_of<Tagged2>(R"({"name":"c","a":1})"), "missing field `c` at line 1 column 18");
    EXPECT_EQ(error_of<Tagged2>("{\"name\":\"a\",\n\"a\":true}"),
              "invalid type: boolean `true`, expected u64 at line 2 column 9");
    EXPECT_EQ(compact(Tagged2{"x", 3}), R"({"name":"x","x":3})");
}

// ---- the generic value ----

TEST(JsonValue, RepeatedKeysKeepTheLastValueAtTheFirstPlace) {
    // Both the outer and the inner object repeat a key, to show that the rule holds on each level:
    // "a" stays first with 3, and "x" becomes [2].
    auto v = parse_value(R"({"a":1,"b":{"x":1,"x":[2]},"a":3})");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(compact(*v), R"({"a":3,"b":{"x":[2]}})");
}

TEST(JsonValue, NumberKindsSurviveARoundTrip) {
    const std::string text = R"([0,18446744073709551615,-9223372036854775808,1.5,-0.0,1e300])";
    auto v = parse_value(text);
    ASSERT_TRUE(v.has_value());
    // This value exceeds the i64 maximum, so it survives only if unsigned integers are kept as a
    // kind of their own.
    EXPECT_TRUE((*v)[1].is_number_unsigned());
    EXPECT_TRUE((*v)[2].is_number_integer());
    EXPECT_TRUE((*v)[3].is_number_float());
    EXPECT_EQ(compact(*v), R"([0,18446744073709551615,-9223372036854775808,1.5,-0.0,1e300])");
}

TEST(JsonValue, EveryTruncationOrCorruptionIsAPositionedError) {
    // One document that passes through most kinds of reading: an escape in a string, an
    // enumeration in object form, the flattened body, an empty mirror, an unknown key with nested
    // content, and a line break.
    const std::string doc =
        "{\"path\":\"a\\u00e9\",\"apply_on\":{\"always\":null},\"version\":7,\n"
        "\"type\":\"directory\",\"objects\":[{\"url\":\"https://a/\",\"mirror\":\"\"}],"
        "\"delete_extra\":false,\"x\":[1.5e3,-2,true,null]}";
    // Guards the loops below: if the unchanged document failed already, the failures of its
    // prefixes would prove nothing.
    ASSERT_EQ(error_of<Rule>(doc), "ok");
    ASSERT_TRUE(parse_value(doc).has_value());
    // Stops one short of the full length. The outer object closes with the last byte, so each
    // shorter prefix, the empty one included, is incomplete and must fail.
    for (std::size_t n = 0; n < doc.size(); ++n) {
        std::string_view prefix(doc.data(), n);
        auto typed = from_str<Rule>(prefix);
        ASSERT_FALSE(typed.has_value()) << prefix;
        EXPECT_TRUE(typed.error().position.has_value()) << prefix;
        EXPECT_FALSE(parse_value(prefix).has_value()) << prefix;
    }
    for (std::size_t i = 0; i < doc.size(); ++i) {
        for (char c : {'\0', '"', '\\', '{', ']', ',', '\xff'}) {
            std::string bad = doc;
            bad[i] = c;
            auto typed = from_str<Rule>(bad);
            // A changed byte may leave a valid document, for instance a comma put inside a string,
            // so success is allowed. What is checked is that each failure carries a position.
            if (!typed) {
                EXPECT_TRUE(typed.error().position.has_value()) << bad;
            }
            (void)parse_value(bad);
        }
    }
}

TEST(JsonValue, NoExceptionEscapesForHostileInput) {
    // Deep garbage, unterminated structures, random bytes: errors, not throws.
    const std::string inputs[] = {
        std::string(50'000, '{'),
        std::string(50'000, '"'),
        "[" + std::string(1000, '-') + "]",
        std::string("\"\0\"", 3),
        "{\"a\":[1,2,{\"b\":nul}]}",
        "1" + std::string(400, '0'),  // an integer too large even for f64
    };
    // The check for an error sits inside the no-throw block, so an input that throws is reported
    // as a failure and the loop moves on to the next one.
    for (const auto& input : inputs) {
        EXPECT_NO_THROW({
            auto r = parse_value(input);
            EXPECT_FALSE(r.has_value());
        });
    }
    // The text is the digit 1 and 400 zeros, 401 digits in all. It is judged once the last digit
    // has been read, hence column 401.
    EXPECT_EQ(parse_value("1" + std::string(400, '0')).error().text(),
              "number out of range at line 1 column 401");
}

}  // namespace
}  // namespace utils::json
