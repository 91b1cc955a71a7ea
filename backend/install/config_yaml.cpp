// YAML configuration files: read with yaml-cpp's event parser into the JSON
// value tree (objects keep their key order), edited there, written back as
// one YAML document. Comments and layout are not kept.

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "backend/install/config.hpp"
#include "backend/install/config_detail.hpp"

namespace backend::install {

namespace json = utils::json;
using Kind = ConfigTaskError::Kind;
using utils::files::ConfigOption;

namespace {

// ---------------------------------------------------------------------------
// Plain scalars: the YAML 1.2 core schema

bool all_digits(std::string_view s, bool (*digit)(char)) {
    // An empty run is refused so that a bare "0x", "0o" or sign, with nothing left after the
    // prefix, does not count as a number.
    if (s.empty()) {
        return false;
    }
    for (char c : s) {
        if (!digit(c)) {
            return false;
        }
    }
    return true;
}

bool is_dec(char c) {
    return c >= '0' && c <= '9';
}
bool is_oct(char c) {
    return c >= '0' && c <= '7';
}
bool is_hex(char c) {
    return is_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool is_float_text(std::string_view s) {
    // One left-to-right pass with i as the cursor. Each part consumes what it can, and the text
    // matches only if the cursor reaches the end, so "1.2.3" stops at the second dot and fails.
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        ++i;
    }
    std::size_t int_digits = 0;
    while (i < s.size() && is_dec(s[i])) {
        ++i;
        ++int_digits;
    }
    std::size_t frac_digits = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_dec(s[i])) {
            ++i;
            ++frac_digits;
        }
        // Digits may be missing on one side of the dot but not on both: "1." and ".5" pass, "."
        // and "-." do not.
        if (int_digits == 0 && frac_digits == 0) {
            return false;
        }
    } else if (int_digits == 0) {
        return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
            ++i;
        }
        std::size_t exp_digits = 0;
        while (i < s.size() && is_dec(s[i])) {
            ++i;
            ++exp_digits;
        }
        // An exponent mark needs digits behind it, so "1e" and "1e+" stay text.
        if (exp_digits == 0) {
            return false;
        }
    }
    return i == s.size();
}

// Tries integer, then float, then the infinity and NaN spellings. An empty result means the scalar
// is not a number and the caller keeps it as text.
std::optional<json::Value> resolve_number(std::string_view s) {
    bool negative = false;
    std::string_view digits = s;
    // The sign is cut off for the decimal case only. The hex and octal tests look at the whole of
    // s, so "-0x10" matches neither and ends up as text.
    if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    int base = 0;
    if (s.starts_with("0x") && all_digits(s.substr(2), is_hex)) {
        base = 16;
        digits = s.substr(2);
    } else if (s.starts_with("0o") && all_digits(s.substr(2), is_oct)) {
        base = 8;
        digits = s.substr(2);
    } else if (all_digits(digits, is_dec)) {
        // Leading zeros do not select octal: "010" is decimal ten, while "0o10" is eight.
        base = 10;
    }
    if (base != 0) {
        std::uint64_t magnitude = 0;
        auto [end, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
        // from_chars reports overflow through ec. A magnitude above 64 bits skips this block, and
        // a decimal one is then read as a float, as with 18446744073709551616.
        if (ec == std::errc{} && end == digits.data() + digits.size()) {
            if (!negative) {
                return json::Value(magnitude);
            }
            // The magnitude of the lowest int64 is 2^63, one more than the highest int64. It is
            // returned as min() directly because negating it after the cast would overflow. For
            // example, -9223372036854775808 stays an integer, and -9223372036854775809 falls
            // through to the float path.
            constexpr auto limit = std::uint64_t{1} << 63;
            if (magnitude <= limit) {
                return json::Value(magnitude == limit ? std::numeric_limits<std::int64_t>::min()
                                                      : -static_cast<std::int64_t>(magnitude));
            }
        }
        if (base != 10) {
            return std::nullopt;  // too large: stays text
        }
    }
    if (is_float_text(s)) {
        // from_chars does not accept a leading plus, so it is dropped here; a minus is left for it
        // to parse. s cannot be empty once is_float_text has accepted it.
        std::string_view text = s.front() == '+' ? s.substr(1) : s;
        double value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (end == text.data() + text.size() &&
            (ec == std::errc{} || ec == std::errc::result_out_of_range)) {
            return json::Value(value);
        }
    }
    for (std::string_view inf : {".inf", ".Inf", ".INF"}) {
        // The length test comes first, so s[0] and substr(1) are reached only for a text exactly
        // one character longer than the spelling.
        if (s == inf ||
            (s.size() == inf.size() + 1 && (s[0] == '+' || s[0] == '-') && s.substr(1) == inf)) {
            double v = std::numeric_limits<double>::infinity();
            return json::Value(s[0] == '-' ? -v : v);
        }
    }
    // NaN takes no sign, so "-.nan" stays text.
    if (s == ".nan" || s == ".NaN" || s == ".NAN") {
        return json::Value(std::numeric_limits<double>::quiet_NaN());
    }
    return std::nullopt;
}

// Only these spellings count: "yes", "on" or "tRUE" remain strings. An empty plain scalar is null.
// The writer calls this function too, to decide what needs quotes, so a change here affects both
// directions.
json::Value resolve_plain(std::string_view s) {
    if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") {
        return nullptr;
    }
    if (s == "true" || s == "True" || s == "TRUE") {
        return true;
    }
    if (s == "false" || s == "False" || s == "FALSE") {
        return false;
    }
    if (auto number = resolve_number(s)) {
        return std::move(*number);
    }
    return std::string(s);
}

// ---------------------------------------------------------------------------
// Reading

struct BuildError : std::exception {
    // Kept apart from the mark so that positioned() can join the two in the same form it uses for
    // the parser's own errors.
    std::string message;
    YAML::Mark mark;
    BuildError(std::string message, const YAML::Mark& mark)
        : message(std::move(message)), mark(mark) {}
    const char* what() const noexcept override { return message.c_str(); }
};

std::string positioned(std::string_view message, const YAML::Mark& mark) {
    if (mark.is_null()) {
        return std::string(message);
    }
    return fmt::format("{} at line {} column {}", message, mark.line + 1, mark.column + 1);
}

// Builds the value tree from the parser's events. Bounded: at most
// MAX_CONFIG_DEPTH levels (aliases included) and a node budget, so aliases
// that expand each other cannot exhaust memory.
class ValueBuilder final : public YAML::EventHandler {
  public:
    explicit ValueBuilder(std::size_t node_budget) : budget_(node_budget) {}

    // Moves the result out, so call it once, after parsing. It is empty if no top-level node was
    // placed.
    std::optional<json::Value> take() { return std::move(result_); }

    void OnDocumentStart(const YAML::Mark& mark) override {
        // The count lives in the builder, so the same builder must receive the events of both
        // parser calls for the second document to be noticed.
        if (documents_++ > 0) {
            throw BuildError(
                "deserializing from YAML containing more than one document is not supported", mark);
        }
    }
    void OnDocumentEnd() override {}

    void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        if (expecting_key()) {
            // Keys are always strings in the tree, so a null key becomes the text "null" and
            // clashes with a quoted "null" key in the same mapping.
            set_key("null", mark);
            return;
        }
        spend(1, mark);
        place(nullptr, 1, 1, anchor, mark);
    }

    void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        auto found = anchors_.find(anchor);
        // An anchor is stored only once its node is complete. An alias inside the very container
        // it names therefore finds nothing and fails here, which rules out cycles.
        if (found == anchors_.end()) {
            throw BuildError("unknown anchor", mark);
        }
        const Anchored& anchored = found->second;
        if (expecting_key()) {
            if (anchored.value.is_structured()) {
                throw BuildError("mapping keys must be scalars", mark);
            }
            // A string is used as it is, without the quotes that dump() would add; other scalars
            // use their JSON text, such as true.
            set_key(anchored.value.is_string() ? anchored.value.get<std::string>()
                                               : anchored.value.dump(),
                    mark);
            return;
        }
        // Charged at full size before the copy is made: an alias to a container of 50 values costs
        // 50, however short its text. The anchor passed on is 0 because an alias defines none
        // itself.
        spend(anchored.nodes, mark);
        place(anchored.value, anchored.nodes, anchored.height, 0, mark);
    }

    void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  const std::string& value) override {
        if (expecting_key()) {
            set_key(value, mark);
            if (anchor != 0) {
                // The key keeps its text, but the anchor keeps the typed value. With "&a 5: x",
                // the key is "5" and a later *a in value position gives the number 5. The charge
                // is for the stored copy.
                spend(1, mark);
                anchors_.insert_or_assign(anchor, Anchored{scalar_value(tag, value), 1, 1});
            }
            return;
        }
        spend(1, mark);
        place(scalar_value(tag, value), 1, 1, anchor, mark);
    }

    void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override {
        open(json::Value::array(), anchor, mark);
    }
    void OnSequenceEnd() override { close(); }

    void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value) override {
        open(json::Value::object(), anchor, mark);
    }
    void OnMapEnd() override { close(); }

  private:
    // A container that is still being filled. Its mark is the opening position, used if placing it
    // on close fails.
    struct Frame {
        json::Value value;
        YAML::anchor_t anchor = 0;
        YAML::Mark mark;
        std::size_t nodes = 1;   // this container and everything in it
        std::size_t height = 1;  // levels, this one included
        // Set between a mapping key and its value, empty otherwise; this is how keys and values
        // are told apart.
        std::optional<std::string> key;
    };
    // The size and height are stored with the copy so that an alias can be checked against both
    // limits without walking the value.
    struct Anchored {
        json::Value value;
        std::size_t nodes;
        std::size_t height;
    };

    static json::Value scalar_value(const std::string& tag, const std::string& value) {
        // Quoted scalars carry the non-specific tag "!", plain ones "?".
        if (tag == "!" || tag == "tag:yaml.org,2002:str") {
            return value;
        }
        // Any other tag is ignored, and the text is resolved as if it were plain.
        return resolve_plain(value);
    }

    bool expecting_key() const {
        // Events do not say whether a node is a key, so every handler that starts a node asks this
        // first. set_key() makes it false and place() makes it true again.
        return !stack_.empty() && stack_.back().value.is_object() && !stack_.back().key;
    }

    void set_key(std::string key, const YAML::Mark& mark) {
        auto& object = stack_.back().value;
        // Repeated keys are an error rather than last one wins, and are caught before the value is
        // read.
        if (object.contains(key)) {
            throw BuildError(fmt::format("duplicate entry with key {}", json::quoted(key)), mark);
        }
        stack_.back().key = std::move(key);
    }

    // Every value built, copied for an anchor or repeated by an alias.
    void spend(std::size_t nodes, const YAML::Mark& mark) {
        // Compared before subtracting, since the unsigned budget would otherwise wrap round to a
        // huge number.
        if (nodes > budget_) {
            throw BuildError("document expands to too many values", mark);
        }
        budget_ -= nodes;
    }

    void open(json::Value container, YAML::anchor_t anchor, const YAML::Mark& mark) {
        if (expecting_key()) {
            throw BuildError("mapping keys must be scalars", mark);
        }
        // Checked on the way down, so deep nesting stops as it is read and the stack never exceeds
        // the limit.
        if (stack_.size() >= detail::MAX_CONFIG_DEPTH) {
            throw BuildError("recursion limit exceeded", mark);
        }
        spend(1, mark);
        stack_.push_back(Frame{std::move(container), anchor, mark, 1, 1, std::nullopt});
    }

    void close() {
        Frame frame = std::move(stack_.back());
        // The frame must leave the stack first, so that place() sees the parent on top, or an
        // empty stack for the root.
        stack_.pop_back();
        place(std::move(frame.value), frame.nodes, frame.height, frame.anchor, frame.mark);
    }

    void place(json::Value value, std::size_t nodes, std::size_t height, YAML::anchor_t anchor,
               const YAML::Mark& mark) {
        // Open levels plus the levels inside the value: under 3 open containers, an alias of
        // height 4 reaches level 7. A scalar counts as one level, so a container at the deepest
        // allowed level can only be empty.
        if (stack_.size() + height > detail::MAX_CONFIG_DEPTH) {
            throw BuildError("recursion limit exceeded", mark);
        }
        if (anchor != 0) {
            // The value exists twice from here on, in the tree and in the anchor table, so its
            // nodes are paid for again. The copy has to be taken before value is moved below.
            spend(nodes, mark);
            anchors_.insert_or_assign(anchor, Anchored{value, nodes, height});
        }
        if (stack_.empty()) {
            result_ = std::move(value);
            return;
        }
        Frame& parent = stack_.back();
        // Sizes and heights add up as containers close. For [1, [2]] the inner list has 2 nodes
        // and height 2, the outer one 4 nodes and height 3.
        parent.nodes += nodes;
        parent.height = std::max(parent.height, height + 1);
        if (parent.value.is_array()) {
            parent.value.push_back(std::move(value));
        } else {
            // The key is present here because the handlers divert every node that arrives while a
            // key is expected. Resetting it afterwards makes the next node a key.
            json::detail::append_member(parent.value, std::move(*parent.key), std::move(value));
            parent.key.reset();
        }
    }

    // Values that may still be created; it only goes down.
    std::size_t budget_;
    std::vector<Frame> stack_;
    std::unordered_map<YAML::anchor_t, Anchored> anchors_;
    std::optional<json::Value> result_;
    int documents_ = 0;
};

std::expected<json::Value, ConfigTaskError> read_yaml(std::string_view text) {
    // Every value needs a byte or two of text unless an alias repeats it.
    ValueBuilder builder(4 * text.size() + 100'000);
    try {
        std::istringstream input{std::string(text)};
        YAML::Parser parser(input);
        if (parser.HandleNextDocument(builder)) {
            // At the end of the input this call delivers no events. Otherwise OnDocumentStart
            // throws, and the handler below turns that into the error.
            parser.HandleNextDocument(builder);  // a second document fails
        }
    } catch (const BuildError& e) {
        // The specific handlers must come before the std::exception one, which would also match
        // them and lose the position.
        return std::unexpected(
            ConfigTaskError{Kind::ParseYamlConfig, positioned(e.message, e.mark)});
    } catch (const YAML::Exception& e) {
        // Uses msg rather than what(), because yaml-cpp already puts a position of its own into
        // what().
        return std::unexpected(ConfigTaskError{Kind::ParseYamlConfig, positioned(e.msg, e.mark)});
    } catch (const std::exception& e) {
        return std::unexpected(ConfigTaskError{Kind::ParseYamlConfig, e.what()});
    }
    // Text without any node, such as an empty file, reads as null and is not an error.
    return builder.take().value_or(json::Value(nullptr));
}

// ---------------------------------------------------------------------------
// Writing

std::string float_text(double value) {
    // JSON has no spelling for NaN and the infinities, so the YAML ones are written, in forms that
    // resolve_number() reads back.
    if (std::isnan(value)) {
        return ".nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-.inf" : ".inf";
    }
    return json::format_float(value);
}

void emit(YAML::Emitter& out, const json::Value& value) {
    switch (value.type()) {
        case json::Value::value_t::null:
            out << YAML::Null;
            break;
        case json::Value::value_t::boolean:
            out << value.get<bool>();
            break;
        case json::Value::value_t::number_unsigned:
            // Numbers reach the emitter as text, just as strings do. Only the quoting in the
            // string case keeps the number 5 and the string "5" apart in the output.
            out << std::to_string(value.get<std::uint64_t>());
            break;
        case json::Value::value_t::number_integer:
            out << std::to_string(value.get<std::int64_t>());
            break;
        case json::Value::value_t::number_float:
            out << float_text(value.get<double>());
            break;
        case json::Value::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            // A text that would read back as a number, a boolean or null is
            // quoted, so the file keeps saying the same thing.
            if (!resolve_plain(text).is_string()) {
                // Applies to the next scalar only. Strings such as "0x10", "~", "True" and the
                // empty string get quotes here; for others the emitter picks the style.
                out << YAML::DoubleQuoted;
            }
            out << text;
            break;
        }
        case json::Value::value_t::array:
            out << YAML::BeginSeq;
            for (const auto& element : value) {
                emit(out, element);
            }
            out << YAML::EndSeq;
            break;
        case json::Value::value_t::object:
            out << YAML::BeginMap;
            for (const auto& [key, member] : value.items()) {
                // Keys that look like numbers need no forced quotes, since OnScalar takes a key's
                // text as it stands: 5 reads back as the key "5".
                out << YAML::Key << key << YAML::Value;
                emit(out, member);
            }
            out << YAML::EndMap;
            break;
        default:
            out << YAML::Null;
            break;
    }
}

std::expected<std::string, ConfigTaskError> write_yaml(const json::Value& value) {
    try {
        YAML::Emitter out;
        // Writes null as the word instead of the emitter's default tilde.
        out.SetNullFormat(YAML::LowerNull);
        emit(out, value);
        // The emitter records misuse in its state instead of throwing, so the state has to be
        // checked before the text is used.
        if (!out.good()) {
            return std::unexpected(ConfigTaskError{Kind::SerializeYamlConfig, out.GetLastError()});
        }
        std::string text = out.c_str();
        // The emitter does not end the last line itself.
        text.push_back('\n');
        return text;
    } catch (const std::exception& e) {
        return std::unexpected(ConfigTaskError{Kind::SerializeYamlConfig, e.what()});
    }
}

}  // namespace

std::expected<std::string, ConfigTaskError> edit_yaml_config(
    std::string_view text, std::span<const ConfigOption> options) {
    // Each step runs only if the one before succeeded, and the first error is returned, so a
    // caller gets either the whole new text or none. Empty input reaches the edit step as a null
    // root.
    auto root = read_yaml(text);
    if (!root) {
        return std::unexpected(std::move(root.error()));
    }
    if (auto applied = detail::apply_value_options(*root, options); !applied) {
        return std::unexpected(std::move(applied.error()));
    }
    // The tree holds aliases as full copies, so the output repeats those values and has no
    // anchors. An option that changes one copy leaves the others as they were.
    return write_yaml(*root);
}

}  // namespace backend::install
