/*
 * Applies edits of single settings to configuration files, first on text and then on disk. A task
 * enters through run_config_option_task, which reads the file or takes a default text, lets
 * edit_config_text pick the editor of the format, and replaces the file only after the whole edit
 * has succeeded. The JSON editor walks a value tree one key step at a time, while the properties
 * editor works on a list of lines. Errors travel back as ConfigTaskError values, and structure
 * errors gain the option and then the file on their way out.
 */
#include "backend/install/config.hpp"

#include <fmt/format.h>

#include <array>
#include <system_error>
#include <variant>

#include "backend/install/config_detail.hpp"
#include "utils/error.hpp"
#include "utils/text/text.hpp"

using utils::files::ConfigOptionTask;
using utils::files::ConfigType;

namespace backend::install {

namespace fs = std::filesystem;
namespace json = utils::json;
namespace files = utils::files;
using utils::files::ConfigOption;
using utils::runtime::Task;
using Kind = ConfigTaskError::Kind;

// ---------------------------------------------------------------------------
// Errors and their context

namespace {

// In the order of the kinds.
constexpr std::array<utils::error::KindText, 7> KINDS{{
    {"ReadConfig", "failed to read config file"},
    {"WriteConfig", "failed to write config file"},
    {"ParseJsonConfig", "failed to parse/serialize config file"},
    {"ParseYamlConfig", "failed to parse/serialize config file"},
    {"SerializeYamlConfig", "failed to serialize config file"},
    {"ParseTomlConfig", "failed to parse config file"},
    {"ConfigStructure", "invalid config file structure"},
}};

}  // namespace

// The kind picks the fixed wording and the text follows as its cause, so a new kind also needs its
// row in KINDS, at the same position.
std::string ConfigTaskError::message() const {
    return utils::error::with_cause(utils::error::of(KINDS, kind).text, text);
}

// A kind added later falls into the default branch and reports no source until it is listed here.
std::optional<std::string> ConfigTaskError::source() const {
    switch (kind) {
        case Kind::ParseJsonConfig:
        case Kind::ParseYamlConfig:
        case Kind::SerializeYamlConfig:
        case Kind::ParseTomlConfig:
            return text;
        default:
            return std::nullopt;
    }
}

// The visit pushes each step with its own type, so names come out quoted and indexes bare.
std::string key_path_text(const ConfigKey& key) {
    json::Value array = json::Value::array();
    for (const auto& step : key) {
        std::visit([&](const auto& s) { array.push_back(s); }, step);
    }
    // Texts of a key come from a JSON document, so they are valid UTF-8 and
    // the writer cannot fail on them.
    return json::to_string(array).value_or("[]");
}

// Call it once per error: a second call would append a second key path.
ConfigTaskError with_config_option_context(const ConfigKey& key, ConfigTaskError error) {
    if (error.kind == Kind::ConfigStructure) {
        error.text = fmt::format("{} while applying option {}", error.text, key_path_text(key));
    }
    return error;
}

// Meant to run after the option context, since it puts the file in front: "expected array" for
// x.json becomes "Json config x.json: expected array".
ConfigTaskError with_config_task_context(const ConfigOptionTask& task, ConfigTaskError error) {
    if (error.kind == Kind::ConfigStructure) {
        error.text = fmt::format("{} config {}: {}", files::debug_name(task.config_type),
                                 task.path.string(), error.text);
    }
    return error;
}

// The JSON default is an object and takes a new key at once. The YAML default reads as null, so
// only an option with an empty key can start such a document.
std::string_view default_config_text(ConfigType type) {
    switch (type) {
        case ConfigType::Json:
            return "{}";
        case ConfigType::Yaml:
            return "---\n";
        case ConfigType::Toml:
        case ConfigType::Properties:
            return "";
    }
    return "";
}

// ---------------------------------------------------------------------------
// JSON (and the value tree YAML is read into)

namespace detail {

namespace {

// Moves one step down and returns a pointer into the tree, through which the caller goes on or
// assigns. A name needs an object and an index needs an array; null is neither.
std::expected<json::Value*, ConfigTaskError> step_into(
    json::Value& at, const utils::vec_either_untagged::EitherUntagged& step) {
    if (const auto* name = std::get_if<std::string>(&step)) {
        if (!at.is_object()) {
            return std::unexpected(ConfigTaskError::structure("expected object"));
        }
        auto found = at.find(*name);
        if (found != at.end()) {
            return &*found;
        }
        return &at[*name];  // appended at the end, as null
    }
    auto index = std::get<std::uint64_t>(step);
    if (!at.is_array()) {
        return std::unexpected(ConfigTaskError::structure("expected array"));
    }
    // Compared before the cast, so a huge index cannot wrap round to a small one where size_t is
    // narrower than 64 bits.
    if (index < at.size()) {
        return &at[static_cast<std::size_t>(index)];
    }
    // Only the position right after the last element grows the array: with two elements, index 2
    // appends and index 3 fails, so no gaps arise.
    if (index == at.size()) {
        at.push_back(nullptr);
        return &at.back();
    }
    return std::unexpected(ConfigTaskError::structure("cannot access index"));
}

}  // namespace

// The options share one tree, so a later one sees what an earlier one set. A failure leaves the
// tree partly edited, and the caller must drop it.
std::expected<void, ConfigTaskError> apply_value_options(json::Value& root,
                                                         std::span<const ConfigOption> options) {
    for (const auto& option : options) {
        // With an empty key the pointer stays on the root and the whole document is replaced. For
        // ["a","b"] on {} the first step adds a as null, and the second fails because null is no
        // object.
        json::Value* at = &root;
        for (const auto& step : option.key) {
            auto next = step_into(*at, step);
            if (!next) {
                return std::unexpected(with_config_option_context(option.key, next.error()));
            }
            at = *next;
        }
        *at = option.value;
    }
    return {};
}

}  // namespace detail

std::expected<std::string, ConfigTaskError> edit_json_config(
    std::string_view text, std::span<const ConfigOption> options) {
    auto root = json::parse_value(text);
    if (!root) {
        return std::unexpected(ConfigTaskError{Kind::ParseJsonConfig, root.error().text()});
    }
    if (auto applied = detail::apply_value_options(*root, options); !applied) {
        return std::unexpected(std::move(applied.error()));
    }
    // A writer failure shares the parse kind, whose wording covers both reading and writing.
    auto written = json::to_string_pretty(*root);
    if (!written) {
        return std::unexpected(ConfigTaskError{Kind::ParseJsonConfig, written.error().text()});
    }
    return std::move(*written);
}

// ---------------------------------------------------------------------------
// Properties

std::optional<std::pair<std::string, char>> split_property_line(std::string_view line) {
    std::size_t at = 0;
    // White space is skipped by decoded characters, not bytes, so wide spaces count too. The
    // position moves on only once a character is known to be white space.
    while (at < line.size()) {
        std::size_t next = at;
        auto c = utils::text::next_utf8_char(line, next);
        if (!c || !utils::text::is_white_space(*c)) {
            break;
        }
        at = next;
    }
    auto rest = line.substr(at);
    if (rest.empty() || rest.front() == '#' || rest.front() == '!') {
        return std::nullopt;
    }
    // In "key : v=1" the colon comes first, so the key is "key" and the later "=" belongs to the
    // value.
    auto separator = rest.find_first_of("=:");
    if (separator == std::string_view::npos) {
        return std::nullopt;
    }
    auto key = utils::text::trim_white_space(rest.substr(0, separator));
    return std::pair{std::string(key), rest[separator]};
}

namespace {

// The views point into the given text, which must outlive them. A final line feed ends the last
// line and starts no new one, so "a\nb\n" gives two lines.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        // Only a carriage return right before a line feed is dropped; one at the very end of the
        // text stays in its line.
        if (end != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Strings go in without quotes. Null, arrays and objects end in the structure error, as does a
// number the writer refuses.
std::expected<std::string, ConfigTaskError> property_value_text(const json::Value& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_boolean()) {
        return std::string(value.get<bool>() ? "true" : "false");
    }
    if (value.is_number()) {
        if (auto written = json::to_string(value)) {
            return std::move(*written);
        }
    }
    return std::unexpected(ConfigTaskError::structure(
        "properties config values must be strings, booleans, or numbers"));
}

}  // namespace

std::expected<std::string, ConfigTaskError> edit_properties_config(
    std::string_view text, std::span<const ConfigOption> options) {
    std::vector<std::string> lines;
    // Zero means that no separator has been seen yet. The first line with a key decides for all
    // added lines: after "a: 1" a new key is written with a colon, even if later lines use "=".
    char default_separator = 0;
    for (auto line : split_lines(text)) {
        if (default_separator == 0) {
            if (auto split = split_property_line(line)) {
                default_separator = split->second;
            }
        }
        lines.emplace_back(line);
    }
    if (default_separator == 0) {
        default_separator = '=';
    }

    for (const auto& option : options) {
        // Stays null for an empty path, for several steps and for a single index, so one test
        // below refuses all three.
        const std::string* key = nullptr;
        if (option.key.size() == 1) {
            key = std::get_if<std::string>(&option.key.front());
        }
        if (key == nullptr) {
            return std::unexpected(with_config_option_context(
                option.key,
                ConfigTaskError::structure("properties config keys must be a single string")));
        }
        auto value = property_value_text(option.value);
        if (!value) {
            return std::unexpected(with_config_option_context(option.key, value.error()));
        }
        bool replaced = false;
        // Only the first match is rewritten, with its own separator but without the blanks around
        // it. Lines added by earlier options are searched too, so repeating a key replaces the
        // added line.
        for (auto& line : lines) {
            auto split = split_property_line(line);
            if (split && split->first == *key) {
                line = fmt::format("{}{}{}", *key, split->second, *value);
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            lines.push_back(fmt::format("{}{}{}", *key, default_separator, *value));
        }
    }

    // The join puts line feeds between the lines only, so the last line gets its own below.
    std::string out = fmt::format("{}", fmt::join(lines, "\n"));
    if (!out.empty()) {
        out.push_back('\n');
    }
    return out;
}

std::expected<std::string, ConfigTaskError> edit_config_text(
    ConfigType type, std::string_view text, std::span<const ConfigOption> options) {
    switch (type) {
        case ConfigType::Json:
            return edit_json_config(text, options);
        case ConfigType::Yaml:
            return edit_yaml_config(text, options);
        case ConfigType::Toml:
            return edit_toml_config(text, options);
        case ConfigType::Properties:
            return edit_properties_config(text, options);
    }
    // Reached only by a value outside the enumerators, since every case returns.
    return std::unexpected(ConfigTaskError::structure("unknown config type"));
}

// ---------------------------------------------------------------------------
// The file

namespace {

ConfigTaskError io_failure(Kind kind, const std::error_code& code) {
    return ConfigTaskError{kind, code.message()};
}

// The file a write of `path` lands in: the path itself, or, for a symbolic
// link, the file it finally points to (as writing into the link would).
std::expected<fs::path, std::error_code> write_target(const fs::path& path) {
    fs::path target = path;
    // The limit ends a circle of links. The walk stops at the first path that is no link, even a
    // missing one, so a dangling link gives the file it names.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        auto status = fs::symlink_status(target, ec);
        if (ec || !fs::is_symlink(status)) {
            return target;
        }
        auto link = fs::read_symlink(target, ec);
        if (ec) {
            return std::unexpected(ec);
        }
        // A relative link counts from the folder that holds the link, not from the working folder.
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
    return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

// The folder must be there already: a config edit never creates one.
std::expected<fs::path, std::error_code> prepare_write(const fs::path& path) {
    auto target = write_target(path);
    if (!target) {
        return target;
    }
    std::error_code ec;
    auto parent = target->parent_path();
    // A bare file name has an empty parent, which means the current folder.
    auto status = fs::status(parent.empty() ? fs::path(".") : parent, ec);
    if (ec) {
        return std::unexpected(ec);
    }
    if (!fs::is_directory(status)) {
        return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    }
    return target;
}

}  // namespace

// The task is taken by value, so the coroutine's frame keeps it alive across every suspension.
Task<std::expected<void, ConfigTaskError>> run_config_option_task(ConfigOptionTask task) {
    std::error_code ec;
    auto status = fs::status(task.path, ec);
    std::string text;
    // Stays empty for a new file, which has no old permission bits to carry over.
    std::optional<fs::perms> mode;
    if (!ec) {
        auto read = co_await files::read_file(task.path);
        if (!read) {
            co_return std::unexpected(io_failure(Kind::ReadConfig, read.error().code));
        }
        if (!utils::text::is_valid_utf8(*read)) {
            co_return std::unexpected(
                ConfigTaskError{Kind::ReadConfig, "stream did not contain valid UTF-8"});
        }
        text = std::move(*read);
        mode = status.permissions() & fs::perms::mask;
    } else {
        text = default_config_text(task.config_type);
    }

    // The edit is finished in memory before the target is looked at, so a structure error is
    // reported even when the folder is missing as well.
    auto edited = edit_config_text(task.config_type, text, task.options);
    if (!edited) {
        co_return std::unexpected(with_config_task_context(task, std::move(edited.error())));
    }

    // These checks block on the file system, so they run away from the coroutine. Capturing by
    // reference holds because the result is awaited right here.
    auto target = co_await utils::runtime::spawn_blocking([&] { return prepare_write(task.path); });
    if (!target) {
        co_return std::unexpected(io_failure(Kind::WriteConfig, target.error()));
    }
    // The resolved target is passed instead of task.path: a rename over a link would replace the
    // link and leave the file behind it unchanged.
    auto written = co_await files::write_file_atomic(std::move(*target), *edited, mode);
    if (!written) {
        co_return std::unexpected(io_failure(Kind::WriteConfig, written.error().code));
    }
    co_return std::expected<void, ConfigTaskError>{};
}

}  // namespace backend::install
