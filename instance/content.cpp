/*
 * Reads and writes content rules as JSON and decides which paths may be attached to the game
 * directory. A rule is a flat object whose "type" may follow its other keys, so reading sets those
 * keys aside, resolves the tag to an index, then parses the matching body from what was kept.
 * Writing puts "type" ahead of the body's keys. One table of type texts serves both directions
 * through the variant's index.
 */
#include "instance/content.hpp"

#include <algorithm>
#include <array>
#include <filesystem>

#include "build_config/build_config.hpp"

namespace instance::content {

namespace json = utils::json;

namespace {

// The order must match the alternatives of RuleKind and the cases in its codec's read, since both
// go by position: "directory" is 2, and so is index() of a RuleKind holding a DirectoryRule.
constexpr std::array<std::string_view, 3> RULE_TYPES = {"file", "config_options", "directory"};

// The tag of a rule body: a type text, or its index as an unsigned integer.
std::expected<std::size_t, json::Error> read_rule_type(json::Reader& r) {
    auto kind = r.peek();
    if (!kind) {
        return std::unexpected(std::move(kind.error()));
    }
    if (*kind == json::Kind::Number) {
        auto number = r.read_number("variant identifier");
        if (!number) {
            return std::unexpected(std::move(number.error()));
        }
        // Only an unsigned value passes: 2 selects "directory", -1 is an invalid type, and 3 gets
        // past this test to fail the range check below.
        const auto* index = std::get_if<std::uint64_t>(&*number);
        if (index == nullptr) {
            return std::unexpected(
                r.error(json::invalid_type(json::describe(*number), "variant identifier")));
        }
        if (*index >= RULE_TYPES.size()) {
            return std::unexpected(r.error(json::invalid_value(
                json::describe(*number),
                "variant index 0 <= i < " + std::to_string(RULE_TYPES.size()))));
        }
        return static_cast<std::size_t>(*index);
    }
    auto text = r.read_string("variant identifier");
    if (!text) {
        return std::unexpected(std::move(text.error()));
    }
    auto it = std::find(RULE_TYPES.begin(), RULE_TYPES.end(), *text);
    if (it == RULE_TYPES.end()) {
        return std::unexpected(r.error(json::unknown_variant(*text, RULE_TYPES)));
    }
    return static_cast<std::size_t>(it - RULE_TYPES.begin());
}

// Parses the kept keys as Body. The rule's text is already consumed by then, so the caller
// supplies the position for errors.
template <class Body>
std::expected<RuleKind, json::Error> read_body(json::Buffered::Object rest,
                                               std::optional<json::Position> position) {
    auto body = json::from_buffered<Body>(json::Buffered{std::move(rest)}, position);
    if (!body) {
        return std::unexpected(std::move(body.error()));
    }
    return RuleKind(std::move(*body));
}

}  // namespace

bool is_safe_game_path(std::string_view path) {
    if (path.starts_with('/') || path.find('\\') != std::string_view::npos ||
        path.find('\0') != std::string_view::npos) {
        return false;
    }
    // Only Windows paths have root names ("C:"); the check costs a path
    // object per entry, so other systems skip it.
    if constexpr (std::filesystem::path::preferred_separator == '\\') {
        if (std::filesystem::path(path).has_root_name()) {
            return false;
        }
    }
    // Compares whole components, so "a/.." is refused (it yields "a" at 0 and ".." at 2) while
    // "..a" passes. Without a further slash `end` is the path's size, so the next start lies past
    // it and the loop ends; an empty path takes one turn.
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (path.substr(start, end - start) == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

std::expected<std::string, json::Error> GamePath::read(json::Reader& r) {
    auto text = r.read_string("a string");
    if (!text) {
        return std::unexpected(std::move(text.error()));
    }
    if (!is_safe_game_path(*text)) {
        return std::unexpected(r.error(json::invalid_value(
            json::describe_string(*text), "a relative path inside the game directory")));
    }
    return std::move(*text);
}

std::string_view RuleKind::type_text() const {
    return RULE_TYPES[index()];
}

bool ModEntry::applies_to_os(std::string_view os_name) const {
    return os.empty() || std::find(os.begin(), os.end(), os_name) != os.end();
}

bool ModEntry::applies_to_current_os() const {
    return applies_to_os(build_config::OS_NAME);
}

}  // namespace instance::content

std::expected<instance::content::RuleKind, utils::json::Error>
utils::json::Codec<instance::content::RuleKind>::read(Reader& r) {
    using namespace instance::content;
    std::optional<std::size_t> type;
    Buffered::Object rest;
    auto done =
        read_members(r, "struct RuleKind", [&](std::string key) -> std::expected<void, Error> {
            if (key != "type") {
                // The body type may still be unknown here, so the value waits in `rest`.
                return set_aside(r, rest, std::move(key));
            }
            // A second "type" is an error even when it repeats the first.
            if (type) {
                return std::unexpected(r.error(duplicate_field("type")));
            }
            auto index = read_rule_type(r);
            if (!index) {
                return std::unexpected(std::move(index.error()));
            }
            type = *index;
            return {};
        });
    if (!done) {
        return std::unexpected(std::move(done.error()));
    }
    if (!type) {
        return std::unexpected(r.error(missing_field("type")));
    }
    // read_rule_type gives only 0, 1 or 2, so default stands for 2. The object has been read to
    // its end, which places errors of the body at the rule's closing brace.
    switch (*type) {
        case 0:
            return read_body<FileRule>(std::move(rest), r.position());
        case 1:
            return read_body<ConfigOptionsRule>(std::move(rest), r.position());
        default:
            return read_body<DirectoryRule>(std::move(rest), r.position());
    }
}

utils::json::Value utils::json::Codec<instance::content::RuleKind>::write(
    const instance::content::RuleKind& kind) {
    Value out = Value::object();
    detail::append_member(out, "type", std::string(kind.type_text()));
    std::visit(
        [&](const auto& body) {
            Value inner = Codec<std::remove_cvref_t<decltype(body)>>::write(body);
            // Members move over in the body's own order, after "type".
            for (auto& [key, item] : inner.get_ref<Value::object_t&>()) {
                detail::append_member(out, key, std::move(item));
            }
        },
        static_cast<const instance::content::RuleKind::variant&>(kind));
    return out;
}
