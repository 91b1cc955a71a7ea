/*
 * Loads and saves the launcher settings, and picks the interface language as part of loading. A
 * load parses the file or falls back to the defaults, then settles the language, and saves only
 * when the language had to be detected or the file is gone. The blocking language lookup reads the
 * same file but falls back silently: it logs nothing and writes nothing.
 */
#include "backend/settings/settings.hpp"

#include <system_error>
#include <utility>

#include "build_config/build_config.hpp"
#include "i18n/generated.hpp"
#include "i18n/locale.hpp"
#include "utils/files/files.hpp"
#include "utils/system/logging.hpp"

namespace backend::settings {

namespace fs = std::filesystem;
using utils::runtime::Task;

namespace {

const utils::logging::Logger log("launcher_backend");

// Whether anything stands at `path`; an entry that cannot be inspected
// counts as nothing.
Task<bool> entry_exists(fs::path path) {
    // The call holds the caller's frame, so the path can be borrowed.
    co_return co_await utils::runtime::spawn_blocking([&path] {
        // The error code overload reports failures in `ec` instead of throwing. Links are
        // followed, so a dangling link counts as nothing.
        std::error_code ec;
        return fs::exists(fs::status(path, ec)) && !ec;
    });
}

}  // namespace

std::string SettingsError::message() const {
    // The cause is passed up as it stands: it already names the failed step.
    return cause;
}

fs::path settings_path(const fs::path& data_dir) {
    return data_dir / SETTINGS_FILE_NAME;
}

std::string_view read_language_code(const fs::path& data_dir) {
    auto text = utils::files::read_file_sync(settings_path(data_dir));
    if (text) {
        auto read = utils::json::from_str<Settings>(*text);
        if (read && read->language) {
            return i18n::locale::resolve_language_code(*read->language, std::nullopt);
        }
    }
    return i18n::locale::detect_system_language_code();
}

Settings Settings::defaults() {
    Settings settings;
    // A URL that does not parse leaves the list empty and is not an error. The language stays
    // unset, which is what makes `load` detect one.
    if (auto url = utils::url::parse(build_config::default_backend_manifest_url())) {
        settings.backend_urls.push_back(std::move(*url));
    }
    return settings;
}

Task<std::expected<LoadedSettings, SettingsError>> Settings::load(fs::path data_dir) {
    auto path = settings_path(data_dir);
    LoadedSettings loaded;
    auto read = co_await utils::files::read_file_parsed<Settings>(path);
    if (read) {
        loaded.settings = std::move(*read);
    } else if (read.error().is_not_found()) {
        loaded.settings = defaults();
    } else {
        log.warn("Corrupt launcher settings {}: {}; resetting", path.string(),
                 read.error().message());
        // The damaged file has to move before the save below writes to the same path. A failed
        // backup is only logged, and loading goes on.
        if (auto backup = co_await utils::files::backup_corrupt_file(path); !backup) {
            log.warn("Failed to back up corrupt settings file: {}", backup.error().message());
        }
        loaded.settings = defaults();
        loaded.reset = true;
    }

    bool save_now = false;
    if (!loaded.settings.language) {
        auto code = i18n::locale::detect_system_language_code();
        loaded.settings.language.emplace(code);
        i18n::generated::set_lang(code);
        save_now = true;
    } else {
        // A stored "de" or "ru-RU" stays as it is; only the flag is resolved.
        i18n::generated::set_lang(
            i18n::locale::resolve_language_code(*loaded.settings.language, std::nullopt));
        // A language can only have come from a file that was read, so this is true only if the
        // file has gone since.
        save_now = !co_await entry_exists(path);
    }
    if (save_now) {
        // `save` takes its own copy, so `loaded` is still whole for the return. The interface
        // language is already set by now, even if this save fails.
        if (auto saved = co_await save(loaded.settings, data_dir); !saved) {
            co_return std::unexpected(std::move(saved.error()));
        }
    }
    co_return loaded;
}

Task<std::expected<void, SettingsError>> Settings::save(Settings settings, fs::path data_dir) {
    // Serialising comes before any file access, so a record that cannot be written as JSON leaves
    // the old file untouched.
    auto text = utils::json::to_string_pretty(settings);
    if (!text) {
        co_return std::unexpected(
            SettingsError{SettingsError::Kind::Serialize, text.error().text()});
    }
    auto written = co_await utils::files::write_file_atomic(settings_path(data_dir), *text);
    if (!written) {
        co_return std::unexpected(
            SettingsError{SettingsError::Kind::Write, written.error().message()});
    }
    co_return std::expected<void, SettingsError>{};
}

}  // namespace backend::settings
