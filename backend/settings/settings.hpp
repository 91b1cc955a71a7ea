#pragma once

// The launcher-wide settings and their file, `settings.json` in the data
// directory. Loading them also settles the interface language.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "utils/async/runtime.hpp"
#include "utils/net/url.hpp"
#include "utils/text/json.hpp"

namespace backend::settings {

// A failed save: the serialiser's or the file write's message as it stands.
struct SettingsError {
    enum class Kind {
        Serialize,  // the record could not be written as JSON
        Write,      // the file could not be written
    };
    Kind kind;
    std::string cause;

    std::string message() const;
    friend bool operator==(const SettingsError&, const SettingsError&) = default;
};

struct LoadedSettings;

struct Settings {
    // The backend manifest URLs in the user's order; duplicates are kept.
    std::vector<utils::url::Url> backend_urls;
    // Minimise the window the first time an instance shows as running.
    bool hide_window_after_launch = false;
    // Hide the account line on instance cards.
    bool hide_usernames_in_cards = false;
    // The interface language code as stored; none until one is chosen.
    std::optional<std::string> language;

    // The built-in backend URL (none if the build's URL does not parse),
    // both flags off, no language.
    static Settings defaults();

    // Reads `settings.json`. A missing file gives the defaults; a damaged one
    // is moved aside and gives the defaults with the reset flag. Without a
    // stored language the system's is detected, stored and saved. Sets the
    // interface language. Fails only when that save fails.
    static utils::runtime::Task<std::expected<LoadedSettings, SettingsError>> load(
        std::filesystem::path data_dir);

    // Writes `settings.json` in its pretty form, replacing it atomically.
    static utils::runtime::Task<std::expected<void, SettingsError>> save(
        Settings settings, std::filesystem::path data_dir);

    friend bool operator==(const Settings&, const Settings&) = default;
};

struct LoadedSettings {
    Settings settings;
    // The file was damaged and the defaults took its place.
    bool reset = false;

    friend bool operator==(const LoadedSettings&, const LoadedSettings&) = default;
};

// The name of the settings file in the data directory.
inline constexpr std::string_view SETTINGS_FILE_NAME = "settings.json";

// The settings file of a data directory.
std::filesystem::path settings_path(const std::filesystem::path& data_dir);

// The interface language code ("en" or "ru") the settings of `data_dir` call
// for, read without changing anything there: the stored language, or the
// system's when none is stored or the file cannot be read. Blocks.
std::string_view read_language_code(const std::filesystem::path& data_dir);

}  // namespace backend::settings

template <>
struct utils::json::Record<backend::settings::Settings> {
    using S = backend::settings::Settings;
    static constexpr std::string_view name = "Settings";
    static constexpr auto fields =
        std::tuple{field("backend_urls", &S::backend_urls).or_default(),
                   field("hide_window_after_launch", &S::hide_window_after_launch).or_default(),
                   field("hide_usernames_in_cards", &S::hide_usernames_in_cards).or_default(),
                   field("language", &S::language).or_default()};
};
