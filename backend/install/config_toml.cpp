// TOML configuration files, edited in place.
//
// toml++ reads the document and says where every key and value sits; each
// option then becomes one splice of the original text (a value replaced, a
// line, entry or element inserted), so every line the option does not touch
// stays byte for byte. After each splice the text is read again and compared
// with the document the option should have produced, so a splice that lands
// wrong is refused instead of written.

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "backend/install/config.hpp"
#include "backend/install/config_detail.hpp"

using utils::files::ConfigOption;

namespace backend::install {

namespace json = utils::json;
using Kind = ConfigTaskError::Kind;
using Step = utils::vec_either_untagged::EitherUntagged;
using Steps = std::span<const Step>;
using Path = std::vector<std::string>;

namespace {

// Document::read hides these three bytes from toml++ but leaves them in the text, so offsets into
// the text count them.
constexpr std::string_view BOM = "\xEF\xBB\xBF";

ConfigTaskError structure(std::string_view text) {
    return ConfigTaskError::structure(std::string(text));
}

// A step is either a key name or an array index. Null therefore means an index, and callers then
// read the std::uint64_t alternative without testing again.
const std::string* text_step(const Step& step) {
    return std::get_if<std::string>(&step);
}

// ---------------------------------------------------------------------------
// Nesting guard
//
// toml++ builds a table per dotted key part and header part and frees them
// recursively, so a key of a hundred thousand parts ends the process. This
// scan measures how deep the document would nest (section, key parts,
// arrays, inline tables) before toml++ sees it. It follows TOML's lexical
// rules for strings and comments; anything else it does not understand only
// makes it count more, never less.

class DepthScan {
  public:
    // Only a view is kept, so the text must outlive the scan.
    explicit DepthScan(std::string_view text) : s_(text) {}

    // The first place where nesting passes the limit, if any.
    std::optional<std::size_t> too_deep() {
        // Each turn takes one header or one key with its value. A value may span many lines, so
        // the next turn starts from wherever value() left i_, not from the next line of the text.
        while (i_ < s_.size()) {
            skip_blank_lines();
            if (i_ >= s_.size()) {
                break;
            }
            if (s_[i_] == '[') {
                if (!header()) {
                    // The offset is where the scan stopped, just past the header or key part that
                    // went too far or at the bracket that did. Document::read only asks whether
                    // there is one.
                    return i_;
                }
            } else if (!key_value(section_depth_)) {
                return i_;
            }
            skip_to_line_end();
        }
        return std::nullopt;
    }

  private:
    static bool is_space(char c) { return c == ' ' || c == '\t'; }

    void skip_spaces() {
        while (i_ < s_.size() && is_space(s_[i_])) {
            ++i_;
        }
    }
    void skip_comment() {
        if (i_ < s_.size() && s_[i_] == '#') {
            while (i_ < s_.size() && s_[i_] != '\n') {
                ++i_;
            }
        }
    }
    void skip_blank_lines() {
        for (;;) {
            skip_spaces();
            skip_comment();
            if (i_ < s_.size() && (s_[i_] == '\n' || s_[i_] == '\r')) {
                ++i_;
                continue;
            }
            return;
        }
    }
    void skip_to_line_end() {
        while (i_ < s_.size() && s_[i_] != '\n') {
            if (s_[i_] == '"' || s_[i_] == '\'') {
                skip_string();
            } else {
                ++i_;
            }
        }
    }
    // Any string at i_, single- or multi-line.
    void skip_string() {
        // i_ must be on a quote. Three equal quotes open a multi-line string, while an empty
        // string followed by anything else fails that test and closes at once in the single-line
        // branch below.
        char quote = s_[i_];
        bool multi = s_.substr(i_, 3) == std::string_view(quote == '"' ? "\"\"\"" : "'''");
        if (multi) {
            i_ += 3;
            while (i_ < s_.size()) {
                // A backslash takes the next character along, so \" does not close the string.
                // Single-quoted strings have no escapes. The step of two can leave i_ one past the
                // end, so loops must test with < and not for equality.
                if (quote == '"' && s_[i_] == '\\') {
                    i_ += 2;
                    continue;
                }
                if (s_.substr(i_, 3) == std::string_view(quote == '"' ? "\"\"\"" : "'''")) {
                    i_ += 3;
                    // Up to two more quotes belong to the content.
                    while (i_ < s_.size() && s_[i_] == quote) {
                        ++i_;
                    }
                    return;
                }
                ++i_;
            }
            return;
        }
        ++i_;
        while (i_ < s_.size() && s_[i_] != '\n') {
            if (quote == '"' && s_[i_] == '\\') {
                i_ += 2;
                continue;
            }
            if (s_[i_] == quote) {
                ++i_;
                return;
            }
            ++i_;
        }
    }
    // A dotted key up to (not including) `end`; its number of parts.
    std::size_t key_parts(std::string_view ends) {
        // Dots inside quotes do not count because quoted parts are skipped whole: a."b.c".d has
        // three parts. A key without any dot has one.
        std::size_t parts = 1;
        while (i_ < s_.size() && s_[i_] != '\n' && ends.find(s_[i_]) == std::string_view::npos) {
            if (s_[i_] == '"' || s_[i_] == '\'') {
                skip_string();
            } else {
                if (s_[i_] == '.') {
                    ++parts;
                }
                ++i_;
            }
        }
        return parts;
    }
    bool header() {
        ++i_;
        bool array = i_ < s_.size() && s_[i_] == '[';
        if (array) {
            ++i_;
        }
        std::size_t parts = key_parts("]");
        // [a.b] gives 2 and [[a.b]] gives 3, because the array is a level of its own between the
        // key and its tables. The number is kept for the keys that follow, until the next header.
        section_depth_ = parts + (array ? 1 : 0);
        return section_depth_ <= detail::MAX_CONFIG_DEPTH;
    }
    bool key_value(std::size_t depth) {
        // Below [a.b], the line c.d = 1 starts at 2 and reaches 4.
        depth += key_parts("=");
        if (depth > detail::MAX_CONFIG_DEPTH) {
            return false;
        }
        // Without a "=" there is no value to measure. Whether the line is valid is left to toml++,
        // so the scan reports no excess depth here.
        if (i_ < s_.size() && s_[i_] == '=') {
            ++i_;
            return value(depth);
        }
        return true;
    }
    // One value; containers are walked without recursion. Each container
    // sits one level below the value it is: an array's elements are at its
    // level, an inline table's values at its level plus their key's parts.
    bool value(std::size_t depth) {
        // One container still open. want_key says that a key comes next, level is the container's
        // own depth, and key_parts belongs to the key read last; the latter two matter together
        // inside braces.
        struct Open {
            char bracket;
            bool want_key;
            std::size_t level;
            std::size_t key_parts;
        };
        std::vector<Open> open;
        // The depth of a value that would start here. At the top it is the depth of the key, in an
        // array the array's level, and in braces the level plus the parts of the current key.
        auto value_depth = [&] {
            if (open.empty()) {
                return depth;
            }
            const auto& o = open.back();
            return o.level + (o.bracket == '{' ? o.key_parts : 0);
        };
        for (;;) {
            // Inside containers blank lines and comments may come anywhere.
            if (!open.empty()) {
                skip_blank_lines();
            } else {
                skip_spaces();
            }
            if (i_ >= s_.size()) {
                return true;
            }
            char c = s_[i_];
            // Inside braces a key has to be read before its value, or its dots would not be
            // counted. want_key is cleared so that the text after the "=" is read as a value, and
            // a comma sets it again for the next entry.
            if (!open.empty() && open.back().bracket == '{' && open.back().want_key && c != '}') {
                std::size_t parts = key_parts("=}");
                open.back().key_parts = parts;
                if (open.back().level + parts > detail::MAX_CONFIG_DEPTH) {
                    return false;
                }
                if (i_ < s_.size() && s_[i_] == '=') {
                    ++i_;
                }
                open.back().want_key = false;
                continue;
            }
            if (c == '[' || c == '{') {
                // For a = [[{ b.c = [] }]] the key is at 1, the two brackets at 2 and 3 and the
                // brace at 4. The key b.c reaches 6, so the innermost array is at 7.
                std::size_t level = value_depth() + 1;
                if (level > detail::MAX_CONFIG_DEPTH) {
                    return false;
                }
                open.push_back(Open{c, c == '{', level, 0});
                ++i_;
                continue;
            }
            if (c == ']' || c == '}') {
                if (!open.empty()) {
                    open.pop_back();
                }
                ++i_;
            } else if (c == ',') {
                if (!open.empty() && open.back().bracket == '{') {
                    open.back().want_key = true;
                }
                ++i_;
            } else if (c == '"' || c == '\'') {
                skip_string();
            } else if (c == '\n' || c == '#') {
                if (open.empty()) {
                    return true;
                }
                ++i_;
            } else {
                ++i_;  // a scalar's character
            }
            // With nothing open the value is over, or it is a scalar whose first character was
            // just read. The remaining characters cannot nest, so too_deep() skips them with the
            // line.
            if (open.empty()) {
                return true;
            }
        }
    }

    std::string_view s_;
    std::size_t i_ = 0;
    std::size_t section_depth_ = 0;
};

// ---------------------------------------------------------------------------
// Writing TOML text

bool is_bare_key(std::string_view key) {
    // The empty key is excluded because TOML can write it only in quotes; std::all_of alone would
    // accept it.
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

std::string basic_string(std::string_view s) {
    std::string out = "\"";
    // Bytes are read as unsigned, so those of a multi-byte UTF-8 character are above 0x7F and pass
    // through unchanged. As signed values they could be negative and would be taken for control
    // characters.
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += fmt::format("\\u{:04X}", c);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
    return out;
}

std::string key_text(std::string_view key) {
    // Quoting keeps a key such as a.b in one piece. Written bare, its dot would make it two parts.
    return is_bare_key(key) ? std::string(key) : basic_string(key);
}

std::string dotted(const Path& keys) {
    std::string out;
    for (const auto& key : keys) {
        // The parts "a" and "b.c" become a."b.c". An empty first part is written as two quotes, so
        // the text is no longer empty and the dot still follows.
        if (!out.empty()) {
            out.push_back('.');
        }
        out += key_text(key);
    }
    return out;
}

std::string float_text(double value) {
    // The sign of a NaN is dropped. As apply_option compares documents by their text, two NaN
    // values count as equal there, which comparing them as numbers would not give.
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    return json::format_float(value);
}

// A converted option value: its TOML text and the node it reads back as.
struct TomlValue {
    // Both members are filled by one run of convert() and must describe the same value: the text
    // goes into the document, the node into the copy it is checked against. node() needs a filled
    // holder, so it may be called only after a successful conversion.
    std::string text;
    toml::array holder;  // the node, as the only element

    const toml::node& node() const { return *holder.get(0); }
};

// Appends the converted `value` to `out` as one element and its text to
// `text`. Objects keep their order in the text (toml++ sorts its tables).
std::expected<void, ConfigTaskError> convert(const json::Value& value, toml::array& out,
                                             std::string& text) {
    // Text and node grow side by side, with arrays and objects converted by recursion. An error
    // deep inside ends the whole conversion and leaves a partly written text, so the output must
    // be discarded on failure.
    switch (value.type()) {
        case json::Value::value_t::null:
            return std::unexpected(structure("TOML config values cannot be null"));
        case json::Value::value_t::boolean:
            out.push_back(value.get<bool>());
            text += value.get<bool>() ? "true" : "false";
            return {};
        case json::Value::value_t::number_unsigned: {
            auto n = value.get<std::uint64_t>();
            // The node stores a signed 64-bit integer, so 9223372036854775807 is the largest value
            // accepted. One more would turn negative in the cast.
            if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return std::unexpected(structure("TOML integer is too large"));
            }
            out.push_back(static_cast<std::int64_t>(n));
            text += std::to_string(n);
            return {};
        }
        case json::Value::value_t::number_integer:
            out.push_back(value.get<std::int64_t>());
            text += std::to_string(value.get<std::int64_t>());
            return {};
        case json::Value::value_t::number_float:
            out.push_back(value.get<double>());
            text += float_text(value.get<double>());
            return {};
        case json::Value::value_t::string:
            out.push_back(value.get<std::string>());
            text += basic_string(value.get_ref<const std::string&>());
            return {};
        case json::Value::value_t::array: {
            toml::array array;
            text += "[";
            bool first = true;
            for (const auto& element : value) {
                if (!first) {
                    text += ", ";
                }
                first = false;
                if (auto done = convert(element, array, text); !done) {
                    return done;
                }
            }
            text += "]";
            out.push_back(std::move(array));
            return {};
        }
        case json::Value::value_t::object: {
            toml::table table;
            text += value.empty() ? "{" : "{ ";
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) {
                    text += ", ";
                }
                first = false;
                text += key_text(key) + " = ";
                // convert() can only append to an array, so the member goes through an array of
                // one. The visit then hands the node over with its concrete type, which
                // insert_or_assign needs.
                toml::array one;
                if (auto done = convert(member, one, text); !done) {
                    return done;
                }
                one.get(0)->visit([&](const auto& node) { table.insert_or_assign(key, node); });
            }
            text += value.empty() ? "}" : " }";
            // The mark makes the table count as a single value. Without it, is_array_of_tables
            // would take an array of such objects for a list of [[...]] sections.
            table.is_inline(true);
            out.push_back(std::move(table));
            return {};
        }
        default:
            return std::unexpected(structure("TOML config values cannot be null"));
    }
}

std::expected<TomlValue, ConfigTaskError> json_to_toml_value(const json::Value& value) {
    // The holder receives exactly one element on success, even for an array or object, which is
    // nested inside it.
    TomlValue converted;
    if (auto done = convert(value, converted.holder, converted.text); !done) {
        return std::unexpected(std::move(done.error()));
    }
    return converted;
}

// The text of a node read from a document. Tables by their keys' places in
// the text (`by_source`) or in toml++'s own order, which is the same for two
// documents holding the same data: the canonical form compares documents.
std::string node_text(const toml::node& node, bool by_source) {
    // Dotted keys are not rebuilt here: { a.b = 1, a.c = 2 } comes out as { a = { b = 1, c = 2 }
    // }. Two spellings of the same data therefore give the same canonical text.
    std::string out;
    if (const auto* table = node.as_table()) {
        std::vector<std::pair<const toml::key*, const toml::node*>> entries;
        for (const auto& [key, value] : *table) {
            entries.emplace_back(&key, &value);
        }
        if (by_source) {
            // The table iterates in toml++'s key order, so the order of the text has to be
            // recovered from the positions. Keys that were not read from a text share one
            // position, and the stable sort leaves them as they were.
            std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
                const auto& pa = a.first->source().begin;
                const auto& pb = b.first->source().begin;
                return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
            });
        }
        out = entries.empty() ? "{" : "{ ";
        bool first = true;
        for (const auto& [key, value] : entries) {
            if (!first) {
                out += ", ";
            }
            first = false;
            out += key_text(key->str()) + " = " + node_text(*value, by_source);
        }
        out += entries.empty() ? "}" : " }";
    } else if (const auto* array = node.as_array()) {
        out = "[";
        bool first = true;
        for (const auto& element : *array) {
            if (!first) {
                out += ", ";
            }
            first = false;
            out += node_text(element, by_source);
        }
        out += "]";
    } else if (const auto* s = node.as_string()) {
        out = basic_string(s->get());
    } else if (const auto* i = node.as_integer()) {
        out = std::to_string(i->get());
    } else if (const auto* f = node.as_floating_point()) {
        out = float_text(f->get());
    } else if (const auto* b = node.as_boolean()) {
        out = b->get() ? "true" : "false";
    } else {
        // What remains are dates and times, which toml++ prints itself. The visitor is compiled
        // for every node type, so the constexpr test keeps the others out of the stream.
        std::ostringstream stream;
        node.visit([&](const auto& v) {
            if constexpr (toml::is_date<decltype(v)> || toml::is_time<decltype(v)> ||
                          toml::is_date_time<decltype(v)>) {
                stream << v;
            }
        });
        out = stream.str();
    }
    return out;
}

bool is_array_of_tables(const toml::node& node) {
    const auto* array = node.as_array();
    // An empty array needs its own test, since std::all_of is true for no elements. It is an
    // ordinary [] value and has no headers to index.
    if (array == nullptr || array->empty()) {
        return false;
    }
    return std::all_of(array->begin(), array->end(), [](const toml::node& element) {
        const auto* table = element.as_table();
        return table != nullptr && !table->is_inline();
    });
}

// ---------------------------------------------------------------------------
// The document and where its parts sit

struct Header {
    std::size_t at = 0;          // its "["
    std::size_t line_start = 0;  // the header's line
    std::size_t body_start = 0;  // after that line's line feed
    bool array = false;          // [[...]]
    Path path;
};

// A key with a value that is not a table of its own: `key_begin` is where
// its last key part starts, `value_end` just after its value.
struct Leaf {
    std::size_t key_begin = 0;
    std::size_t value_end = 0;
    Path path;
};

// One parsed version of the text together with its index. Offsets, headers, leaves and nodes
// describe this text alone, so a splice is followed by reading a new Document instead of adjusting
// this one. After read(), headers_ is in text order with one entry per line, which the section
// methods depend on.
class Document {
  public:
    static std::expected<Document, ConfigTaskError> read(std::string text);

    const std::string& text() const { return text_; }
    const toml::table& root() const { return root_; }

    std::size_t offset(const toml::source_position& position) const;
    std::size_t begin_of(const toml::node& node) const { return offset(node.source().begin); }
    std::size_t end_of(const toml::node& node) const { return offset(node.source().end); }

    const std::vector<Header>& headers() const { return headers_; }
    const std::vector<Leaf>& leaves() const { return leaves_; }

    // The range of a section: the root (none) or a header's, up to the next
    // header line.
    std::pair<std::size_t, std::size_t> section_range(std::optional<std::size_t> header) const;
    // The section an offset lies in.
    std::optional<std::size_t> section_at(std::size_t offset) const;
    // The explicit [header] of a table, if it has one.
    std::optional<std::size_t> header_of(const Path& path) const;

    // The line ending to use for a line inserted at `at`.
    std::string_view newline_at(std::size_t at) const;
    std::size_t line_end_after(std::size_t at) const;
    std::string_view indent_of_line_at(std::size_t at) const;

  private:
    void index(const toml::table& table, Path& path);
    void add_header(std::size_t at, const Path& path, bool array);

    std::string text_;
    std::size_t base_ = 0;  // after a byte-order mark
    std::vector<std::size_t> line_starts_;
    toml::table root_;
    std::vector<Header> headers_;
    // The positions stored here point into headers_ in the order of discovery. Sorting headers_ at
    // the end of read() makes them meaningless, so the map must not be used afterwards.
    std::unordered_map<std::size_t, std::size_t> header_index_;  // by offset, while indexing
    std::vector<Leaf> leaves_;
};

std::string parse_error_text(const toml::parse_error& e) {
    const auto& at = e.source().begin;
    // Line numbers start at 1, so 0 means the error has no place and only the description is
    // useful.
    if (at.line == 0) {
        return std::string(e.description());
    }
    return fmt::format("{} at line {} column {}", e.description(), at.line, at.column);
}

std::expected<Document, ConfigTaskError> Document::read(std::string text) {
    Document doc;
    doc.text_ = std::move(text);
    std::string_view body = doc.text_;
    // toml++ gets the text without the mark and counts from there. base_ shifts the first line
    // start by the same three bytes, so its positions still map to offsets in the full text.
    if (body.starts_with(BOM)) {
        doc.base_ = BOM.size();
        body.remove_prefix(BOM.size());
    }
    // This must come before toml::parse, because a stack overflow inside the parser could not be
    // caught as an exception.
    if (auto at = DepthScan(body).too_deep()) {
        return std::unexpected(ConfigTaskError{
            Kind::ParseTomlConfig,
            fmt::format("nesting deeper than {} levels", detail::MAX_CONFIG_DEPTH)});
    }
    try {
        doc.root_ = toml::parse(body);
    } catch (const toml::parse_error& e) {
        return std::unexpected(ConfigTaskError{Kind::ParseTomlConfig, parse_error_text(e)});
    } catch (const std::exception& e) {
        return std::unexpected(ConfigTaskError{Kind::ParseTomlConfig, e.what()});
    }
    // The line starts must be complete before index() runs, since it turns positions into offsets
    // through them. For "a\nb" they are 0 and 2; a final line feed adds an entry equal to the
    // text's size.
    doc.line_starts_.push_back(doc.base_);
    for (std::size_t i = doc.base_; i < doc.text_.size(); ++i) {
        if (doc.text_[i] == '\n') {
            doc.line_starts_.push_back(i + 1);
        }
    }
    Path path;
    doc.index(doc.root_, path);
    // index() finds headers in toml++'s key order, while section_range takes the next entry as the
    // end of a section. That needs text order, and no two entries with the same line start, which
    // would give an empty section.
    std::sort(doc.headers_.begin(), doc.headers_.end(),
              [](const Header& a, const Header& b) { return a.line_start < b.line_start; });
    auto same =
        std::unique(doc.headers_.begin(), doc.headers_.end(),
                    [](const Header& a, const Header& b) { return a.line_start == b.line_start; });
    doc.headers_.erase(same, doc.headers_.end());
    return doc;
}

std::size_t Document::offset(const toml::source_position& position) const {
    if (position.line == 0 || position.line > line_starts_.size()) {
        return text_.size();
    }
    // In é=1 the value is at column 3. The first step passes both bytes of é and reaches 2, the
    // second passes the "=" and reaches 3, which is the byte offset of the 1.
    std::size_t at = line_starts_[position.line - 1];
    // Columns count characters, not bytes.
    for (std::size_t column = 1; column < position.column && at < text_.size(); ++column) {
        ++at;
        while (at < text_.size() && (static_cast<unsigned char>(text_[at]) & 0xC0) == 0x80) {
            ++at;
        }
    }
    return at;
}

// A table whose place is a "[" is defined, or implied, by a header there;
// of the tables a header implies it defines the deepest.
void Document::add_header(std::size_t at, const Path& path, bool array) {
    // With only [a.b.c] in the text, the tables a, a.b and a.b.c all start at the same bracket.
    // index() visits them from the outside in, and the longest path stays, so the header ends up
    // as a.b.c.
    auto [found, added] = header_index_.try_emplace(at, headers_.size());
    if (!added) {
        auto& header = headers_[found->second];
        if (path.size() > header.path.size()) {
            header.path = path;
            header.array = array;
        }
        return;
    }
    // upper_bound gives the first line after the offset, so the entry before it is the line that
    // holds it. That entry exists because no header can start before the first line start. Taking
    // the line start keeps the header's indentation in its section.
    auto line = std::upper_bound(line_starts_.begin(), line_starts_.end(), at);
    headers_.push_back(Header{at, *std::prev(line), line_end_after(at), array, path});
}

void Document::index(const toml::table& table, Path& path) {
    for (const auto& [key, node] : table) {
        // The path is one shared stack: each key is pushed, used for everything below it and
        // popped again, so it is unchanged when the call returns. Headers and leaves take copies.
        path.emplace_back(key.str());
        const auto* child = node.as_table();
        if (child != nullptr && !child->is_inline()) {
            std::size_t at = begin_of(*child);
            // Only tables made by a header start at a bracket. One made by a dotted key adds no
            // header, but its entries are still visited and become leaves under their full path.
            if (at < text_.size() && text_[at] == '[') {
                add_header(at, path, false);
            }
            index(*child, path);
        } else if (is_array_of_tables(node)) {
            // Every element gets the same path, without its index. Such headers are told apart by
            // their array flag, and header_of passes over them.
            for (const auto& element : *node.as_array()) {
                std::size_t at = begin_of(element);
                if (at < text_.size() && text_[at] == '[') {
                    add_header(at, path, true);
                }
                index(*element.as_table(), path);
            }
        } else {
            // An inline table or ordinary array is one leaf as a whole. Nothing inside its
            // brackets is listed, so lines are not inserted in the middle of it.
            leaves_.push_back(Leaf{offset(key.source().begin), end_of(node), path});
        }
        path.pop_back();
    }
}

std::pair<std::size_t, std::size_t> Document::section_range(
    std::optional<std::size_t> header) const {
    // A section ends at the next header whatever that header's path is, so the range of [a] does
    // not contain a following [a.b]. The root section starts after the byte-order mark.
    std::size_t begin = header ? headers_[*header].line_start : base_;
    std::size_t next = header ? *header + 1 : 0;
    std::size_t end = next < headers_.size() ? headers_[next].line_start : text_.size();
    return {begin, end};
}

std::optional<std::size_t> Document::section_at(std::size_t offset) const {
    std::optional<std::size_t> found;
    // Headers are in text order, so the last one at or before the offset owns it. No result means
    // the root section above the first header.
    for (std::size_t i = 0; i < headers_.size() && headers_[i].line_start <= offset; ++i) {
        found = i;
    }
    return found;
}

std::optional<std::size_t> Document::header_of(const Path& path) const {
    for (std::size_t i = 0; i < headers_.size(); ++i) {
        if (!headers_[i].array && headers_[i].path == path) {
            return i;
        }
    }
    return std::nullopt;
}

std::string_view Document::newline_at(std::size_t at) const {
    // The line just above the insertion decides, so a file with mixed endings stays consistent
    // around the change. Otherwise the first line of the document decides, and a text without any
    // line feed gets "\n".
    if (at >= 2 && at <= text_.size() && text_[at - 1] == '\n') {
        return text_[at - 2] == '\r' ? "\r\n" : "\n";
    }
    auto first = text_.find('\n');
    if (first != std::string::npos && first > 0 && text_[first - 1] == '\r') {
        return "\r\n";
    }
    return "\n";
}

// Called with the end of a value, this also passes a comment behind it, so an inserted line does
// not separate the two.
std::size_t Document::line_end_after(std::size_t at) const {
    auto end = text_.find('\n', at);
    return end == std::string::npos ? text_.size() : end + 1;
}

std::string_view Document::indent_of_line_at(std::size_t at) const {
    // The result is a view into this document's text and must be copied before the document is
    // replaced or destroyed.
    auto line = std::upper_bound(line_starts_.begin(), line_starts_.end(), at);
    std::size_t start = *std::prev(line);
    std::size_t end = start;
    while (end < text_.size() && (text_[end] == ' ' || text_[end] == '\t')) {
        ++end;
    }
    return std::string_view(text_).substr(start, end - start);
}

// ---------------------------------------------------------------------------
// Splices

struct Splice {
    // Both offsets refer to the text of the document the splice was planned on, so it may be
    // applied to that text only.
    std::size_t begin = 0;
    std::size_t end = 0;  // begin == end inserts
    std::string text;
};

// A whole table (or array of tables) to take out of the text before the
// option is applied again, now to a missing key.
struct Removal {
    // Ranges may overlap and come in any order; apply() sorts them and copes with the overlap.
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
};

using Plan = std::variant<Splice, Removal>;
using PlanResult = std::expected<Plan, ConfigTaskError>;

// Whole key parts are compared, so the path ab does not start with a. A path also counts as
// starting with itself.
bool starts_with(const Path& path, const Path& prefix) {
    return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// A line inserted where a line starts (or at the very end).
Splice insert_line(const Document& doc, std::size_t at, std::string_view line) {
    auto nl = doc.newline_at(at);
    const auto& text = doc.text();
    std::size_t bom = text.starts_with(BOM) ? BOM.size() : 0;
    // If the last line has no line feed, the ending goes before the new line instead of after it.
    // The new line does not run into the old one, and the file still ends without a line feed. A
    // text holding nothing but the byte-order mark counts as empty.
    if (at >= text.size() && text.size() > bom && text.back() != '\n') {
        return Splice{at, at, fmt::format("{}{}", nl, line)};
    }
    return Splice{at, at, fmt::format("{}{}", line, nl)};
}

// A new "[path]" section holding one line, at the end of the document.
Splice append_section(const Document& doc, const Path& path, std::string_view line) {
    const auto& text = doc.text();
    auto nl = doc.newline_at(text.size());
    std::string before;
    bool has_content = text.find_first_not_of(" \t\r\n", text.starts_with(BOM) ? BOM.size() : 0) !=
                       std::string::npos;
    // The aim is one blank line before the header. After "a = 1" two endings are added, after "a =
    // 1\n" one, and none if a blank line is already there.
    if (has_content) {
        if (!text.ends_with('\n')) {
            before = fmt::format("{}{}", nl, nl);
        } else if (!text.ends_with("\n\n") && !text.ends_with("\n\r\n")) {
            before = nl;
        }
    } else if (!text.empty() && !text.ends_with('\n')) {
        before = nl;
    }
    return Splice{text.size(), text.size(),
                  fmt::format("{}[{}]{}{}{}", before, dotted(path), nl, line, nl)};
}

// A line added to a section: after the last of its entries (those under
// `group` when given), indented like it; else right below the header; the
// root section without entries gets it above the first header and the
// comments right above that.
Splice insert_in_section(const Document& doc, std::optional<std::size_t> header,
                         std::string_view line, const Path* group = nullptr) {
    auto [begin, end] = doc.section_range(header);
    const Leaf* last = nullptr;
    // Leaves are listed in toml++'s key order, so the last entry has to be found by where its
    // value ends. A multi-line value counts by its last line, and the new line goes below that.
    for (const auto& leaf : doc.leaves()) {
        if (leaf.key_begin >= begin && leaf.key_begin < end &&
            (group == nullptr || starts_with(leaf.path, *group)) &&
            (last == nullptr || leaf.value_end > last->value_end)) {
            last = &leaf;
        }
    }
    if (last != nullptr) {
        // With "  x = 1 # note" as the last entry, y = 2 is written as "  y = 2" on the line below
        // the comment.
        std::string indented = fmt::format("{}{}", doc.indent_of_line_at(last->key_begin), line);
        return insert_line(doc, doc.line_end_after(last->value_end), indented);
    }
    if (header) {
        return insert_line(doc, doc.headers()[*header].body_start, line);
    }
    if (doc.headers().empty()) {
        return insert_line(doc, doc.text().size(), line);
    }
    // Comments directly above the first header belong to it.
    const auto& text = doc.text();
    std::size_t at = doc.headers().front().line_start;
    while (at > begin) {
        std::size_t prev_end = at - 1;  // the line feed ending the line above
        std::size_t prev_start = text.rfind('\n', prev_end == 0 ? 0 : prev_end - 1);
        prev_start =
            (prev_start == std::string::npos || prev_start < begin) ? begin : prev_start + 1;
        auto above = std::string_view(text).substr(prev_start, prev_end - prev_start);
        auto first = above.find_first_not_of(" \t");
        if (first == std::string_view::npos || above[first] != '#') {
            break;
        }
        at = prev_start;
    }
    return insert_line(doc, at, line);
}

// The end of the last entry inside an inline table, dotted keys included.
std::optional<std::size_t> last_entry_end(const Document& doc, const toml::table& table) {
    std::optional<std::size_t> last;
    for (const auto& [key, node] : table) {
        // A dotted child may be empty of values in principle, so its result is optional too. The
        // furthest end is kept because iteration does not follow the text.
        std::optional<std::size_t> end;
        const auto* child = node.as_table();
        if (child != nullptr && !child->is_inline()) {
            end = last_entry_end(doc, *child);  // a dotted key inside the braces
        } else {
            end = doc.end_of(node);
        }
        if (end && (!last || *end > *last)) {
            last = end;
        }
    }
    return last;
}

Splice insert_in_inline(const Document& doc, const toml::table& owner, std::string_view entry) {
    // The entry goes straight behind the last value, before any space and the closing brace: { a =
    // 1 } becomes { a = 1, b = 2 }.
    if (auto last = last_entry_end(doc, owner)) {
        return Splice{*last, *last, fmt::format(", {}", entry)};
    }
    // Empty braces have no entry to follow, so they are replaced as a whole and { } becomes { b =
    // 2 }.
    return Splice{doc.begin_of(owner), doc.end_of(owner), fmt::format("{{ {} }}", entry)};
}

Splice append_element(const Document& doc, const toml::array& array, std::string_view element) {
    if (array.empty()) {
        std::size_t at = doc.begin_of(array) + 1;
        return Splice{at, at, std::string(element)};
    }
    // Inserting behind the last element and not before the bracket keeps a trailing comma valid:
    // [1, 2,] becomes [1, 2, 3,].
    std::size_t at = doc.end_of(*array.get(array.size() - 1));
    return Splice{at, at, fmt::format(", {}", element)};
}

Splice replace(const Document& doc, const toml::node& node, std::string text) {
    return Splice{doc.begin_of(node), doc.end_of(node), std::move(text)};
}

// A value for `rest` built from nothing, as the value-level setters build
// the containers they miss: an index must be 0 of a new array.
std::expected<std::string, ConfigTaskError> compose(Steps rest, const TomlValue& value) {
    // The text is built from the inside out. For the steps b, 0, c and the value 5 it goes from 5
    // to { c = 5 }, then [{ c = 5 }], then { b = [{ c = 5 }] }.
    if (rest.empty()) {
        return value.text;
    }
    auto inner = compose(rest.subspan(1), value);
    if (!inner) {
        return inner;
    }
    if (const auto* name = text_step(rest.front())) {
        return fmt::format("{{ {} = {} }}", key_text(*name), *inner);
    }
    if (std::get<std::uint64_t>(rest.front()) != 0) {
        return std::unexpected(structure("cannot access index"));
    }
    return fmt::format("[{}]", *inner);
}

// Replacing a dotted key inside braces, "{ a.b = 1, a.c = 2 }": the whole
// inline table is written anew from the document's values, in their order.
PlanResult rewrite_inline(const Document& doc, const toml::table& owner, const Path& inner,
                          const TomlValue& value) {
    // The edit is made on a copy because the document's own nodes must keep matching its text. The
    // copied keys still know their places, which node_text sorts by.
    toml::table copy = owner;
    toml::table* at = &copy;
    // Every part before the last must name an existing table, as the result is used without a
    // test. Callers pass only keys they have already walked through. Setting a to 5 in { a.b = 1,
    // a.c = 2 } yields { a = 5 }.
    for (std::size_t i = 0; i + 1 < inner.size(); ++i) {
        at = at->get(inner[i])->as_table();
    }
    value.node().visit([&](const auto& node) { at->insert_or_assign(inner.back(), node); });
    return Splice{doc.begin_of(owner), doc.end_of(owner), node_text(copy, true)};
}

struct InlineContext {
    // Null as long as the walk has not entered braces. From then on new entries must be written
    // between them, since a section or line of its own cannot extend an inline table.
    const toml::table* owner = nullptr;  // the braces entries go into
    Path prefix;                         // dotted keys from there
};

PlanResult set_toml_value_path(const Document& doc, const toml::node& node, Steps path,
                               const TomlValue& value, InlineContext context);

PlanResult set_toml_array_path(const Document& doc, const toml::array& array, std::uint64_t index,
                               Steps rest, const TomlValue& value) {
    // With two elements, index 1 changes the second, index 2 appends a third and index 3 is
    // refused, so an array never gets gaps.
    if (index > array.size()) {
        return std::unexpected(structure("cannot access index"));
    }
    if (index == array.size()) {
        auto element = compose(rest, value);
        if (!element) {
            return std::unexpected(std::move(element.error()));
        }
        return append_element(doc, array, *element);
    }
    const toml::node& element = *array.get(static_cast<std::size_t>(index));
    if (rest.empty()) {
        return replace(doc, element, value.text);
    }
    // The context starts afresh, as braces around the array are not those an entry of this element
    // would go into.
    return set_toml_value_path(doc, element, rest, value, {});
}

PlanResult set_toml_value_path(const Document& doc, const toml::node& node, Steps path,
                               const TomlValue& value, InlineContext context) {
    // The path must not be empty. Callers handle the empty rest themselves, by replacing the value
    // instead of descending.
    const auto* name = text_step(path.front());
    if (name == nullptr) {
        const auto* array = node.as_array();
        if (array == nullptr) {
            return std::unexpected(structure("expected array"));
        }
        return set_toml_array_path(doc, *array, std::get<std::uint64_t>(path.front()),
                                   path.subspan(1), value);
    }
    const auto* table = node.as_table();
    if (table == nullptr) {
        return std::unexpected(structure("expected inline table"));
    }
    // Entering new braces drops the prefix collected so far. A table standing directly in an array
    // is written with braces, so the owner is set before anything is inserted.
    if (table->is_inline()) {
        context = InlineContext{table, {}};
    }
    Path keys = context.prefix;
    keys.push_back(*name);
    const toml::node* child = table->get(*name);
    auto rest = path.subspan(1);
    if (child == nullptr) {
        // Missing containers become nested brackets and braces here, and the whole composed value
        // is added as one entry.
        auto composed = compose(rest, value);
        if (!composed) {
            return std::unexpected(std::move(composed.error()));
        }
        return insert_in_inline(doc, *context.owner,
                                fmt::format("{} = {}", dotted(keys), *composed));
    }
    const auto* child_table = child->as_table();
    bool dotted_child = child_table != nullptr && !child_table->is_inline();
    // A dotted child has no text of its own that could be replaced, because its keys may be spread
    // over several entries. The surrounding braces are rewritten instead.
    if (rest.empty()) {
        if (dotted_child) {
            return rewrite_inline(doc, *context.owner, keys, value);
        }
        return replace(doc, *child, value.text);
    }
    if (dotted_child) {
        // For c below a in { a.b = 1 } the prefix becomes a, the next call finds c missing and
        // adds a.c = 2 to the same braces, giving { a.b = 1, a.c = 2 }.
        context.prefix = std::move(keys);
    }
    return set_toml_value_path(doc, *child, rest, value, context);
}

// How a table came into being decides where a new key for it may be written; insert_missing has
// one way for each kind.
enum class TableKind { Root, Explicit, Dotted, Implicit };

TableKind classify(const Document& doc, const toml::table& table, const Path& path) {
    // The order of the tests matters. A table with a header of its own also starts at a bracket,
    // so it must be recognised first; what still starts at one is merely implied, like a when only
    // [a.b] exists.
    if (&table == &doc.root()) {
        return TableKind::Root;
    }
    if (doc.header_of(path)) {
        return TableKind::Explicit;
    }
    std::size_t at = doc.begin_of(table);
    if (at < doc.text().size() && doc.text()[at] == '[') {
        return TableKind::Implicit;
    }
    return TableKind::Dotted;
}

// A key missing from a table reached through keys: `rest` must be keys
// only (new tables); an index after a missing key has no array to index.
PlanResult insert_missing(const Document& doc, const toml::table& table, const Path& path,
                          const InlineContext& context, const std::string& name, Steps rest,
                          const TomlValue& value) {
    // The missing name and all later steps are gathered first, so a path with an index is refused
    // before any text is built.
    Path keys{name};
    for (const auto& step : rest) {
        const auto* key = text_step(step);
        if (key == nullptr) {
            return std::unexpected(structure("expected array"));
        }
        keys.push_back(*key);
    }
    // Inside braces the missing keys become one dotted entry: b and c in an empty table t give t =
    // { b.c = 1 }.
    if (context.owner != nullptr) {
        Path all = context.prefix;
        all.insert(all.end(), keys.begin(), keys.end());
        return insert_in_inline(doc, *context.owner,
                                fmt::format("{} = {}", dotted(all), value.text));
    }
    std::string last_line = fmt::format("{} = {}", key_text(keys.back()), value.text);
    Path section = path;
    section.insert(section.end(), keys.begin(), keys.end() - 1);
    switch (classify(doc, table, path)) {
        case TableKind::Root:
        case TableKind::Explicit:
            // A single missing key fits into the table's own section. With more, the keys before
            // the last name a new section: setting server.tls.port when only [server] exists
            // appends [server.tls] with the port line.
            if (keys.size() == 1) {
                auto header = path.empty() ? std::nullopt : doc.header_of(path);
                return insert_in_section(doc, header, last_line);
            }
            return append_section(doc, section, last_line);
        case TableKind::Implicit:
            // The table has no section yet. TOML allows [a] to be defined after [a.b], so it can
            // be added at the end of the document.
            return append_section(doc, section, last_line);
        case TableKind::Dotted: {
            // TOML does not let a header reopen a table made by dotted keys, so the new key must
            // be dotted as well and stand in the same section.
            auto header = doc.section_at(doc.begin_of(table));
            Path owner_path = header ? doc.headers()[*header].path : Path{};
            // The line is written relative to the section's header, which works only if the table
            // lies below that header's path. In a [[...]] section the path does not say which
            // element is meant, so that is refused too.
            if (!starts_with(path, owner_path) || (header && doc.headers()[*header].array)) {
                return std::unexpected(structure("unsupported TOML layout"));
            }
            // For the table s.a inside section [s] and the new key c, the header's part is cut off
            // and the line starts with a.c. Passing the path as the group places it behind the
            // other entries of that table.
            Path relative(path.begin() + static_cast<std::ptrdiff_t>(owner_path.size()),
                          path.end());
            relative.insert(relative.end(), keys.begin(), keys.end());
            return insert_in_section(doc, header,
                                     fmt::format("{} = {}", dotted(relative), value.text), &path);
        }
    }
    return std::unexpected(structure("unsupported TOML layout"));
}

// Everything that defines the table at `path`: its sections, those of the
// tables below it, and dotted keys under it elsewhere.
Removal remove_table(const Document& doc, const Path& path) {
    Removal removal;
    const auto& headers = doc.headers();
    // Removing a takes [a], [a.b] and [[a.c]], wherever they stand. Ranges cover whole sections,
    // so comments between their entries go with them.
    for (std::size_t i = 0; i < headers.size(); ++i) {
        if (starts_with(headers[i].path, path)) {
            removal.ranges.push_back(doc.section_range(i));
        }
    }
    for (const auto& leaf : doc.leaves()) {
        if (!starts_with(leaf.path, path)) {
            continue;
        }
        // Leaves inside a removed section are already covered. Only dotted keys written in other
        // sections need a range of their own, which spans their full lines.
        bool inside = std::any_of(removal.ranges.begin(), removal.ranges.end(), [&](auto r) {
            return leaf.key_begin >= r.first && leaf.key_begin < r.second;
        });
        if (!inside) {
            const auto& text = doc.text();
            auto line_start = text.rfind('\n', leaf.key_begin == 0 ? 0 : leaf.key_begin - 1);
            std::size_t begin =
                (line_start == std::string::npos || leaf.key_begin == 0) ? 0 : line_start + 1;
            removal.ranges.emplace_back(begin, doc.line_end_after(leaf.value_end));
        }
    }
    return removal;
}

PlanResult set_toml_item_path(const Document& doc, Steps path, const TomlValue& value) {
    const toml::table* table = &doc.root();
    Path keys;
    InlineContext context;
    // The loop walks down through tables for as long as it can. A missing key, an array or a plain
    // value ends it with a plan or an error; running out of steps means the path names an existing
    // table, handled below the loop.
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto* name = text_step(path[i]);
        if (name == nullptr) {
            return std::unexpected(structure("expected array"));
        }
        auto rest = path.subspan(i + 1);
        const toml::node* node = table->get(*name);
        if (node == nullptr) {
            return insert_missing(doc, *table, keys, context, *name, rest, value);
        }
        keys.push_back(*name);
        if (const auto* child = node->as_table()) {
            // Entering braces starts a new context, and dotted tables met inside them lengthen the
            // prefix. Outside braces the context stays empty and keys alone tells where the walk
            // is.
            if (child->is_inline()) {
                context = InlineContext{child, {}};
            } else if (context.owner != nullptr) {
                context.prefix.push_back(*name);
            }
            table = child;
            continue;
        }
        // Sections written as [[...]] can only be replaced as a whole. Any step into them is
        // refused, whether it is a key or an index.
        if (is_array_of_tables(*node)) {
            if (rest.empty()) {
                return remove_table(doc, keys);
            }
            return std::unexpected(
                structure(text_step(rest.front()) ? "expected table" : "expected array"));
        }
        if (rest.empty()) {
            return replace(doc, *node, value.text);
        }
        if (text_step(rest.front()) != nullptr) {
            return std::unexpected(structure("expected table"));
        }
        const auto* array = node->as_array();
        if (array == nullptr) {
            return std::unexpected(structure("expected array"));
        }
        return set_toml_array_path(doc, *array, std::get<std::uint64_t>(rest.front()),
                                   rest.subspan(1), value);
    }
    // An empty path never leaves the root and is refused. Any other table outside braces is taken
    // out first; apply_option then plans again, finds the key missing and inserts the new value.
    if (context.owner == nullptr) {
        if (table == &doc.root()) {
            return std::unexpected(structure("the whole TOML document cannot be replaced"));
        }
        return remove_table(doc, keys);
    }
    // An empty prefix means the path ends at the braces themselves, which can be replaced
    // directly. Otherwise it ends at a dotted table between them.
    if (context.prefix.empty()) {
        return replace(doc, *table, value.text);
    }
    return rewrite_inline(doc, *context.owner, context.prefix, value);
}

// What the document should hold after the option: the same data with the
// value set at the path, for checking the spliced text.
void set_in_memory(toml::table& root, Steps path, const toml::node& value) {
    // This runs only after a plan for the same path has succeeded on the same data. Therefore the
    // casts to table and array are used without a test, and an index is at most the array's size.
    toml::node* at = &root;
    for (std::size_t i = 0; i < path.size(); ++i) {
        bool last = i + 1 == path.size();
        // Puts either the final value or an empty container. The following step chooses its type:
        // a table for a key, an array for an index. The visit is needed because toml++ containers
        // take concrete nodes.
        auto make_next = [&](auto&& put) {
            if (last) {
                value.visit([&](const auto& v) { put(v); });
            } else if (text_step(path[i + 1]) != nullptr) {
                put(toml::table{});
            } else {
                put(toml::array{});
            }
        };
        if (const auto* name = text_step(path[i])) {
            auto* table = at->as_table();
            // A container that already exists is kept so that its other entries survive; only a
            // missing key or the last step writes here.
            if (table->get(*name) == nullptr || last) {
                make_next([&](const auto& v) { table->insert_or_assign(*name, v); });
            }
            at = table->get(*name);
        } else {
            auto* array = at->as_array();
            auto index = static_cast<std::size_t>(std::get<std::uint64_t>(path[i]));
            if (index == array->size()) {
                make_next([&](const auto& v) { array->push_back(v); });
            } else if (last) {
                make_next([&](const auto& v) {
                    array->replace(array->cbegin() + static_cast<std::ptrdiff_t>(index), v);
                });
            }
            at = array->get(index);
        }
    }
}

std::string apply(const std::string& text, const Splice& splice) {
    std::string out;
    out.reserve(text.size() + splice.text.size());
    // The kept text is copied from both sides of the splice and not formatted again, so all other
    // bytes survive.
    out.append(text, 0, splice.begin);
    out += splice.text;
    out.append(text, splice.end, std::string::npos);
    return out;
}

std::string apply(const std::string& text, Removal removal) {
    // Overlap is handled by comparing with the previous end only, which needs ascending ranges.
    // For 0-10, 5-8 and 12-15 the second is skipped, and bytes 10 and 11 and those from 15 on
    // remain.
    std::sort(removal.ranges.begin(), removal.ranges.end());
    std::string out;
    std::size_t at = 0;
    for (auto [begin, end] : removal.ranges) {
        begin = std::max(begin, at);
        if (end <= begin) {
            continue;
        }
        out.append(text, at, begin - at);
        at = end;
    }
    out.append(text, at, std::string::npos);
    return out;
}

std::expected<Document, ConfigTaskError> apply_option(Document doc, const ConfigOption& option) {
    auto value = json_to_toml_value(option.value);
    if (!value) {
        return std::unexpected(std::move(value.error()));  // the task's context only
    }
    auto in_context = [&](ConfigTaskError e) {
        return std::unexpected(with_config_option_context(option.key, std::move(e)));
    };
    // Copied before any splice, since doc is replaced inside the loop and would no longer show the
    // starting data.
    toml::table expected = doc.root();
    bool removed = false;
    for (;;) {
        // Usually one turn is enough. Replacing a section table takes two: the first removes it,
        // the second plans on the new document, where the key is missing, and yields the splice
        // that ends the loop.
        auto plan = set_toml_item_path(doc, option.key, *value);
        if (!plan) {
            return in_context(std::move(plan.error()));
        }
        std::string text;
        if (const auto* splice = std::get_if<Splice>(&*plan)) {
            text = apply(doc.text(), *splice);
        } else if (!removed) {
            // Moving the ranges out leaves the variant holding a Removal, so the test at the end
            // of the turn still sees which kind of plan this was.
            text = apply(doc.text(), std::get<Removal>(std::move(*plan)));
            removed = true;
        } else {
            // After one removal the path should no longer lead to a table, so a second removal
            // would mean no progress. Refusing it also bounds the loop.
            return in_context(structure("unsupported TOML layout"));
        }
        // The new text must parse by itself. If toml++ rejects it, the option fails as an
        // unsupported layout and the parse error is not passed on.
        auto next = Document::read(std::move(text));
        if (!next) {
            return in_context(structure("unsupported TOML layout"));
        }
        doc = std::move(*next);
        if (std::holds_alternative<Splice>(*plan)) {
            break;
        }
    }
    set_in_memory(expected, option.key, value->node());
    // The canonical texts ignore key order, layout and the way tables are written, so only the
    // data has to agree. A splice that parses but changed another key or landed in the wrong table
    // is caught here.
    if (node_text(doc.root(), false) != node_text(expected, false)) {
        return in_context(structure("unsupported TOML layout"));
    }
    return doc;
}

}  // namespace

std::expected<std::string, ConfigTaskError> edit_toml_config(
    std::string_view text, std::span<const ConfigOption> options) {
    auto doc = Document::read(std::string(text));
    if (!doc) {
        return std::unexpected(std::move(doc.error()));
    }
    // Options are applied in order and each sees the result of those before it, so a later one can
    // refine or replace an earlier one. The first error ends the call without returning any partly
    // edited text. With no options the text comes back unchanged, provided it parses.
    for (const auto& option : options) {
        auto next = apply_option(std::move(*doc), option);
        if (!next) {
            return std::unexpected(std::move(next.error()));
        }
        // apply_option took the old document by move, so doc must be filled again before the next
        // turn or the return below uses it.
        doc = std::move(next);
    }
    return doc->text();
}

}  // namespace backend::install
