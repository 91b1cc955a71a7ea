#pragma once

// What an instance metadata document installs into the game directory:
// downloadable files, content rules and mod entries, and how strictly game
// files are checked before a launch.
//
// Every path here is relative to the instance's game directory and must stay
// inside it, so the readers refuse absolute paths, root names, ".."
// components, backslashes and NUL characters; a document holding one fails
// to read as a whole.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "utils/files/files.hpp"
#include "utils/net/url.hpp"
#include "utils/text/json.hpp"

namespace instance::content {

// Whether `path` ("/"-separated) may be attached to the game directory: not
// absolute, no root name, no ".." component, no backslash, no NUL.
bool is_safe_game_path(std::string_view path);

// Field codec of such a path: a JSON string that `is_safe_game_path`
// accepts; another fails with "invalid value: string \"..\", expected a
// relative path inside the game directory".
struct GamePath {
    static std::expected<std::string, utils::json::Error> read(utils::json::Reader& r);
    static utils::json::Value write(const std::string& path) { return path; }
};

// One downloadable file of an instance.
struct Object {
    std::string path;  // relative to the game directory, "/" separators
    std::string sha1;  // lower-case hexadecimal, compared as text
    std::uint64_t size = 0;
    utils::url::Url url;
    bool operator==(const Object&) const = default;
};

// ---- content rules ----

// A single file placed at the rule's path.
struct FileRule {
    std::optional<Object> object;  // install planning refuses a rule without one
    bool overwrite = true;         // false: an existing file is left alone
    bool operator==(const FileRule&) const = default;
};

// Edits of the configuration file at the rule's path.
struct ConfigOptionsRule {
    utils::files::ConfigType config_type = utils::files::ConfigType::Json;
    std::vector<utils::files::ConfigOption> options;
    bool operator==(const ConfigOptionsRule&) const = default;
};

// A directory whose files the rule lists; each object's path is relative to
// the game directory, not to the rule's path.
struct DirectoryRule {
    std::vector<Object> objects;
    bool delete_extra = true;         // delete files below the directory no rule lists
    bool skip_if_dir_exists = false;  // skip when the directory holds ".download_complete"
    bool overwrite = true;
    bool operator==(const DirectoryRule&) const = default;
};

// The body of a rule, chosen by "type": "file", "config_options" or
// "directory" (or the index 0, 1 or 2).
struct RuleKind : std::variant<FileRule, ConfigOptionsRule, DirectoryRule> {
    using variant::variant;
    // "file", "config_options" or "directory".
    std::string_view type_text() const;
};

enum class ApplyOn {
    Update,  // installs and syncs only
    Always,  // also the update before a launch
};

// One thing to install into the game directory; the body's keys stand in
// the rule's own JSON object beside "path", "apply_on" and "version".
struct ContentRule {
    std::string path;  // kept exactly as read
    ApplyOn apply_on = ApplyOn::Update;
    // Applied again only when newer than the same rule of the previous install.
    std::optional<std::uint32_t> version;
    RuleKind kind;
    bool operator==(const ContentRule&) const = default;
};

// ---- mods ----

// One mod jar of an instance.
struct ModEntry {
    std::string mod_id;
    Object object;
    // Operating-system names it belongs on; empty means every system.
    std::vector<std::string> os;

    // Whether the entry applies on `os_name` (exact comparison).
    bool applies_to_os(std::string_view os_name) const;
    // The same for the build's operating system.
    bool applies_to_current_os() const;
    bool operator==(const ModEntry&) const = default;
};

// When game files (client jar, libraries, authlib-injector, assets) are
// verified: "on_update" only by installs and syncs; "always" and
// "always_fast" (kept apart, treated alike) also before each launch.
enum class ResourceSyncMode { OnUpdate, Always, AlwaysFast };

}  // namespace instance::content

template <>
struct utils::json::Record<instance::content::Object> {
    using T = instance::content::Object;
    static constexpr std::string_view name = "Object";
    static constexpr auto fields =
        std::make_tuple(field("path", &T::path).with<instance::content::GamePath>(),
                        field("sha1", &T::sha1), field("size", &T::size), field("url", &T::url));
};

template <>
struct utils::json::Record<instance::content::FileRule> {
    using T = instance::content::FileRule;
    static constexpr std::string_view name = "FileRule";
    static constexpr auto fields =
        std::make_tuple(field("object", &T::object).or_default(),
                        field("overwrite", &T::overwrite).or_default(true));
};

template <>
struct utils::json::Record<instance::content::ConfigOptionsRule> {
    using T = instance::content::ConfigOptionsRule;
    static constexpr std::string_view name = "ConfigOptionsRule";
    static constexpr auto fields =
        std::make_tuple(field("config_type", &T::config_type), field("options", &T::options));
};

template <>
struct utils::json::Record<instance::content::DirectoryRule> {
    using T = instance::content::DirectoryRule;
    static constexpr std::string_view name = "DirectoryRule";
    static constexpr auto fields =
        std::make_tuple(field("objects", &T::objects).or_default(),
                        field("delete_extra", &T::delete_extra).or_default(true),
                        field("skip_if_dir_exists", &T::skip_if_dir_exists).or_default(false),
                        field("overwrite", &T::overwrite).or_default(true));
};

// Read from the keys a content rule leaves over: "type" (required, once),
// then the chosen body from the rest, ignoring keys it does not define.
// Written as "type" followed by the body's keys.
template <>
struct utils::json::Codec<instance::content::RuleKind> {
    static std::expected<instance::content::RuleKind, Error> read(Reader& r);
    static Value write(const instance::content::RuleKind& kind);
};

template <>
struct utils::json::Enum<instance::content::ApplyOn> {
    static constexpr std::string_view texts[] = {"update", "always"};
};

template <>
struct utils::json::Record<instance::content::ContentRule> {
    using T = instance::content::ContentRule;
    static constexpr std::string_view name = "ContentRule";
    // "path" comes first so that its absence is reported before any error of
    // the body; "version" is left out when absent.
    static constexpr auto fields =
        std::make_tuple(field("path", &T::path).with<instance::content::GamePath>(),
                        field("apply_on", &T::apply_on).or_default(),
                        field("version", &T::version).omit_if(is_empty), flatten(&T::kind));
};

template <>
struct utils::json::Record<instance::content::ModEntry> {
    using T = instance::content::ModEntry;
    static constexpr std::string_view name = "ModEntry";
    static constexpr auto fields =
        std::make_tuple(field("mod_id", &T::mod_id), field("object", &T::object),
                        field("os", &T::os).or_default().omit_if(is_empty));
};

template <>
struct utils::json::Enum<instance::content::ResourceSyncMode> {
    static constexpr std::string_view texts[] = {"on_update", "always", "always_fast"};
};
