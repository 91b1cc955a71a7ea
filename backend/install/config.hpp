#pragma once

// Editing single settings inside the game's and the mods' configuration
// files: JSON, YAML, TOML (edited in place: comments, order and spacing of
// every untouched line stay as they were) and Java-style properties files
// (edited line by line).
//
// The editors on text are pure functions, so they can be driven with any
// bytes; `run_config_option_task` adds the file around them.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/async/runtime.hpp"
#include "utils/files/files.hpp"

namespace backend::install {

using ConfigKey = std::vector<utils::vec_either_untagged::EitherUntagged>;

// The failure of one configuration-file edit.
struct ConfigTaskError {
    enum class Kind {
        ReadConfig,
        WriteConfig,
        ParseJsonConfig,
        ParseYamlConfig,
        SerializeYamlConfig,
        ParseTomlConfig,
        ConfigStructure,
    };
    Kind kind = Kind::ConfigStructure;
    // ReadConfig, WriteConfig: the operating system's message (no path);
    // the parse and serialise kinds: the reader's or writer's own text;
    // ConfigStructure: what is wrong, with the context added so far.
    std::string text;

    static ConfigTaskError structure(std::string text) {
        return {Kind::ConfigStructure, std::move(text)};
    }

    // "failed to read config file: {}", "failed to write config file: {}",
    // "failed to parse/serialize config file: {}" (JSON and YAML reading),
    // "failed to serialize config file: {}" (YAML writing), "failed to parse
    // config file: {}" (TOML), "invalid config file structure: {}".
    std::string message() const;
    // The wrapped reader's or writer's error, for the four kinds that wrap
    // one; none for the I/O and structure kinds.
    std::optional<std::string> source() const;
    bool operator==(const ConfigTaskError&) const = default;
};

// A key path as a compact JSON array: ["a",0,"b"].
std::string key_path_text(const ConfigKey& key);

// A structure error becomes "{} while applying option {}" with the key
// path; other kinds pass unchanged.
ConfigTaskError with_config_option_context(const ConfigKey& key, ConfigTaskError error);

// A structure error becomes "{} config {}: {}" with the type's name, the
// file's path and the text; other kinds pass unchanged.
ConfigTaskError with_config_task_context(const utils::files::ConfigOptionTask& task,
                                         ConfigTaskError error);

// What a missing file is edited from: "{}" for JSON, "---\n" for YAML, an
// empty text for TOML and properties.
std::string_view default_config_text(utils::files::ConfigType type);

// The editors: the options applied to `text` in order, giving the new text
// or the first failure (structure errors with their option context, not
// yet with the task context). Neither reads nor writes any file.
std::expected<std::string, ConfigTaskError> edit_json_config(
    std::string_view text, std::span<const utils::files::ConfigOption> options);
std::expected<std::string, ConfigTaskError> edit_yaml_config(
    std::string_view text, std::span<const utils::files::ConfigOption> options);
std::expected<std::string, ConfigTaskError> edit_toml_config(
    std::string_view text, std::span<const utils::files::ConfigOption> options);
std::expected<std::string, ConfigTaskError> edit_properties_config(
    std::string_view text, std::span<const utils::files::ConfigOption> options);
// The editor of `type`.
std::expected<std::string, ConfigTaskError> edit_config_text(
    utils::files::ConfigType type, std::string_view text,
    std::span<const utils::files::ConfigOption> options);

// One line of a properties file: its key (trailing white space removed,
// possibly empty) and its separator, "=" or ":", whichever comes first.
// None for blank lines, comments ("#" or "!" first) and lines with neither
// separator.
std::optional<std::pair<std::string, char>> split_property_line(std::string_view line);

// Reads the file (or starts from the type's default text when it cannot be
// examined), applies the options and writes the whole file back: through a
// temporary file renamed over it, keeping its permission bits, never
// truncating it in place, and without creating a missing folder. A symbolic
// link is written through. Any failure leaves the file as it was.
utils::runtime::Task<std::expected<void, ConfigTaskError>> run_config_option_task(
    utils::files::ConfigOptionTask task);

}  // namespace backend::install
