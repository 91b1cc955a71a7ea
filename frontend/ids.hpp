/*
 * Gives the controls of the window names that both the code creating them and the code looking
 * them up can share. Fixed ids are string constants, while ids tied to an instance, account, URL,
 * loader or notification are put together from a prefix and a key by with(). Nothing is stored:
 * the same arguments give the same text, and that is what makes a lookup succeed. Changing a
 * prefix here therefore changes both sides together, but a literal id written elsewhere would no
 * longer match.
 */
#pragma once

// Element ids of the window: the objectName of each control, one function
// per id template. Keys are put in unchanged.

#include <cstdint>
#include <string>
#include <string_view>

#include "utils/text/uuid.hpp"

namespace frontend::ids {

// Copies both parts, so the result owns its text and the arguments may be views of temporaries. No
// separator is added: a prefix has to end in its own hyphen, and an empty key returns the prefix
// alone.
inline std::string with(std::string_view prefix, std::string_view key) {
    std::string id(prefix);
    id += key;
    return id;
}

// Command bar and update screen.
inline constexpr std::string_view OPEN_SETTINGS = "open-settings";
// The constants are string views, and a std::string is not made from one implicitly. A lookup that
// takes a std::string needs an explicit conversion.
inline constexpr std::string_view OPEN_BACKENDS = "open-backends";
inline constexpr std::string_view OPEN_ACCOUNTS = "open-accounts";
inline constexpr std::string_view REFRESH = "refresh";
inline constexpr std::string_view UPDATE_PROCEED = "update-proceed";

// The number is written in decimal, so notification 42 gets "dismiss-notification-42".
inline std::string dismiss_notification(std::uint64_t id) {
    return with("dismiss-notification-", std::to_string(id));
}

// Instances page.
inline constexpr std::string_view ADD_LOCAL_INSTANCE = "add-local-instance";
// The scrollable list of sections beside the side panel.
inline constexpr std::string_view INSTANCE_LIST = "instance-list";

// Instance card; the key is the instance handle's text.
inline std::string local_unavailable(std::string_view h) {
    // The handle goes in with its colon and other punctuation, so "local:33cc" gives
    // "local-unavailable-local:33cc". The word "local" in the prefix is separate from the one that
    // starts the handle.
    return with("local-unavailable-", h);
}
inline std::string add_account_install(std::string_view h) {
    return with("add-account-install-", h);
}
inline std::string install(std::string_view h) {
    return with("install-", h);
}
inline std::string add_account(std::string_view h) {
    return with("add-account-", h);
}
// Other ids begin with the same letters, such as those of play_again(). Compare whole ids, because
// a search for the prefix "play-" would match both kinds.
inline std::string play(std::string_view h) {
    return with("play-", h);
}
inline std::string cancel(std::string_view h) {
    return with("cancel-", h);
}
inline std::string retry(std::string_view h) {
    return with("retry-", h);
}
// Has a prefix of its own, so it stays apart from retry() for the same handle: "local:33cc" gives
// "retry-failed-local-local:33cc" here and "retry-local:33cc" there.
inline std::string retry_failed_local(std::string_view h) {
    return with("retry-failed-local-", h);
}
inline std::string cancel_launch(std::string_view h) {
    return with("cancel-launch-", h);
}
inline std::string kill(std::string_view h) {
    return with("kill-", h);
}
inline std::string play_again(std::string_view h) {
    return with("play-again-", h);
}
inline std::string launch_after_install(std::string_view h) {
    return with("launch-after-install-", h);
}
// The same prefix also starts fixed ids such as "settings-add-offline" and the ids from
// remove_account(), so the prefix alone does not identify a card's control.
inline std::string settings(std::string_view h) {
    return with("settings-", h);
}

// Accounts panel and the advanced accounts dialog.
inline constexpr std::string_view CLOSE_ACCOUNTS = "close-accounts";
inline std::string add_provider(std::string_view provider) {
    return with("add-provider-", provider);
}
inline constexpr std::string_view ADD_OFFLINE = "settings-add-offline";
inline constexpr std::string_view ADD_ACCOUNT_ADVANCED = "settings-add-account-advanced";
inline constexpr std::string_view CLOSE_ADVANCED_ACCOUNTS = "close-advanced-accounts";
inline constexpr std::string_view ADD_TELEGRAM = "settings-add-telegram";
inline constexpr std::string_view ADD_ELYBY = "settings-add-elyby";
// Both parts of the account key are needed, since one username can exist under two providers. The
// inner call adds the provider id, the hyphen closes that part, and the outer call adds the
// username. The inner string is a temporary, which lives long enough because with() copies it
// before the expression ends.
inline std::string remove_account(const utils::uuid::Uuid& provider_id, std::string_view username) {
    return with(with("settings-remove-account-", utils::uuid::to_string(provider_id)) + "-",
                username);
}
inline constexpr std::string_view OFFLINE_NICKNAME_INPUT = "offline-nickname-input";
inline constexpr std::string_view TELEGRAM_BASE_URL_INPUT = "telegram-base-url-input";
inline constexpr std::string_view ELYBY_CLIENT_ID_INPUT = "elyby-client-id-input";
inline constexpr std::string_view ELYBY_CLIENT_SECRET_INPUT = "elyby-client-secret-input";
inline constexpr std::string_view ELYBY_LAUNCHER_NAME_INPUT = "elyby-launcher-name-input";

// Launcher settings panel.
inline constexpr std::string_view CLOSE_GLOBAL_SETTINGS = "close-global-settings";
inline constexpr std::string_view TOGGLE_HIDE_AFTER_LAUNCH = "toggle-hide-after-launch";
inline constexpr std::string_view TOGGLE_HIDE_USERNAMES = "toggle-hide-usernames";
inline constexpr std::string_view LANGUAGE_EN = "language-en";
inline constexpr std::string_view LANGUAGE_RU = "language-ru";
inline constexpr std::string_view OPEN_LAUNCHER_DIRECTORY = "open-launcher-directory";
inline constexpr std::string_view DELETE_ALL_LAUNCHER_DATA = "delete-all-launcher-data";

// Backends panel; the key is the URL's text.
inline constexpr std::string_view CLOSE_BACKEND_SETTINGS = "close-backend-settings";
inline constexpr std::string_view BACKEND_PANEL_ADD = "backend-panel-add";
inline constexpr std::string_view BACKEND_URL_INPUT = "backend-url-input";
// Slashes and colons of the URL are kept, so the lookup needs exactly the text that the row was
// built from; a trailing slash more or less makes a different id.
inline std::string backend_panel_remove(std::string_view url) {
    return with("backend-panel-remove-", url);
}

// Details panel of one instance; the key is the instance handle's text.
inline constexpr std::string_view INSTANCE_DETAILS = "instance-details";
inline constexpr std::string_view CLOSE_INSTANCE_DETAILS = "close-instance-details";
// The values in this group start with "instance-details-", although the constant names shorten
// that to DETAILS. They carry no handle, so they do not tell which instance the panel shows.
inline constexpr std::string_view DETAILS_TITLE = "instance-details-title";
inline constexpr std::string_view DETAILS_SUBTITLE = "instance-details-subtitle";
inline constexpr std::string_view DETAILS_STATUS = "instance-details-status";
inline constexpr std::string_view DETAILS_FAILURE = "instance-details-failure";
inline constexpr std::string_view DETAILS_ACCOUNT_LINE = "instance-details-account-line";
// The handle comes first and the set id last: "local:11aa" with a set "shaders" gives
// "optional-mod-set-local:11aa-shaders". Two instances that offer a set with the same id therefore
// have different controls.
inline std::string optional_mod_set(std::string_view h, std::string_view set_id) {
    return with(with("optional-mod-set-", h) + "-", set_id);
}
// `kind` is "select" for a selection row, "override" for an override row.
inline std::string account_row(std::string_view kind, const utils::uuid::Uuid& provider_id,
                               std::string_view username) {
    // `kind` is the start of the id, so it is copied into a std::string that the rest can be
    // appended to. One account can then have a selection row and an override row at the same time,
    // for example "select-account-", the provider id and "-Alex" beside the same text starting
    // with "override-account-".
    return with(with(std::string(kind) + "-account-", utils::uuid::to_string(provider_id)) + "-",
                username);
}
inline std::string add_offline_account(std::string_view h) {
    return with("add-offline-account-", h);
}
inline std::string add_required_account(std::string_view h) {
    return with("add-required-account-", h);
}
// The "detail-" prefix keeps the panel's button apart from the one made by play() when the card
// and the panel show the same instance.
inline std::string detail_play(std::string_view h) {
    return with("detail-play-", h);
}
inline std::string detail_kill(std::string_view h) {
    return with("detail-kill-", h);
}
inline std::string detail_resync(std::string_view h) {
    return with("detail-resync-", h);
}
// Differs from detail_resync() only by "hard-" in the prefix, so take care to use the intended one
// when wiring or clicking these two.
inline std::string detail_hard_resync(std::string_view h) {
    return with("detail-hard-resync-", h);
}
inline std::string detail_remove(std::string_view h) {
    return with("detail-remove-", h);
}
inline std::string detail_delete(std::string_view h) {
    return with("detail-delete-", h);
}
inline std::string detail_update(std::string_view h) {
    return with("detail-update-", h);
}
inline constexpr std::string_view DETAILS_DELETE_WARNING = "instance-details-delete-warning";
inline constexpr std::string_view DETAILS_ACCOUNT_HINT = "instance-details-account-hint";
inline std::string open_instance_folder(std::string_view h) {
    return with("open-instance-folder-", h);
}
inline std::string open_logs(std::string_view h) {
    return with("open-logs-", h);
}
inline std::string save_memory(std::string_view h) {
    return with("save-memory-", h);
}
inline std::string clear_memory(std::string_view h) {
    return with("clear-memory-", h);
}
// `preset` is the preset's key: "default", "zgc", "g1gc" or "none".
inline std::string jvm_gc_args(std::string_view preset, std::string_view h) {
    return with(with("jvm-gc-args-", preset) + "-", h);
}
inline std::string save_jvm_opts(std::string_view h) {
    return with("save-jvm-opts-", h);
}
inline std::string clear_jvm_opts(std::string_view h) {
    return with("clear-jvm-opts-", h);
}
inline std::string java_set(std::string_view h) {
    return with("java-set-", h);
}
inline std::string java_find(std::string_view h) {
    return with("java-find-", h);
}
inline std::string java_browse(std::string_view h) {
    return with("java-browse-", h);
}
// The inputs have fixed ids, while the buttons that save or clear their values carry the instance
// handle. A test that fills in a field finds it by the fixed id and then needs the handle for the
// button.
inline constexpr std::string_view MEMORY_INPUT = "memory-input";
inline constexpr std::string_view MEMORY_HINT = "memory-hint";
inline constexpr std::string_view EFFECTIVE_MEMORY = "effective-memory";
inline constexpr std::string_view DEFAULT_MEMORY = "default-memory";
inline constexpr std::string_view JVM_OPTIONS_INPUT = "jvm-options-input";
inline constexpr std::string_view JAVA_PATH_INPUT = "java-path-input";
inline constexpr std::string_view JAVA_REQUIRED = "java-required";
inline constexpr std::string_view JAVA_STATE = "java-state";
inline constexpr std::string_view JAVA_WAIT = "java-wait";

// Create-local-instance dialog; its layer covers the instance list.
inline constexpr std::string_view CREATE_LOCAL_DIALOG = "create-local-dialog";
inline constexpr std::string_view LOCAL_NAME_INPUT = "local-name-input";
inline constexpr std::string_view LOCAL_FOLDER_NAME = "local-folder-name";
inline constexpr std::string_view MINECRAFT_VERSION_SELECT = "minecraft-version-select";
inline constexpr std::string_view LOADER_VERSION_SELECT = "loader-version-select";
// The names and the values of these four differ: game versions use "local-create-versions-" and
// loader versions use "local-create-loader-". Use the constants instead of deriving the text from
// their names.
inline constexpr std::string_view GAME_VERSIONS_ERROR = "local-create-versions-error";
inline constexpr std::string_view GAME_VERSIONS_LOADING = "local-create-versions-loading";
inline constexpr std::string_view LOADER_VERSIONS_ERROR = "local-create-loader-error";
inline constexpr std::string_view LOADER_VERSIONS_LOADING = "local-create-loader-loading";
inline constexpr std::string_view RELOAD_LOCAL_CREATE_VERSIONS = "reload-local-create-versions";
inline constexpr std::string_view SHOW_LOCAL_CREATE_SNAPSHOTS = "show-local-create-snapshots";
// `key` is "vanilla", "fabric", "forge" or "neoforge".
inline std::string create_local_loader(std::string_view key) {
    return with("create-local-loader-", key);
}
// Starts with "cancel-" like the ids that cancel() makes for instance cards, so only the whole
// text tells them apart.
inline constexpr std::string_view CANCEL_CREATE_LOCAL = "cancel-create-local";
inline constexpr std::string_view SUBMIT_CREATE_LOCAL = "submit-create-local";
inline constexpr std::string_view CREATE_LOCAL_ISSUE = "create-local-issue";

// Sign-in prompt.
inline constexpr std::string_view AUTH_CONTEXT = "auth-context";
inline constexpr std::string_view AUTH_INSTRUCTION = "auth-instruction";
inline constexpr std::string_view AUTH_DEVICE_CODE = "auth-device-code";
inline constexpr std::string_view AUTH_OPEN_LINK = "auth-open-link";
inline constexpr std::string_view AUTH_CANCEL = "auth-cancel";
inline constexpr std::string_view AUTH_QR = "auth-qr";

}  // namespace frontend::ids
