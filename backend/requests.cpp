/*
 * Carries out the requests of the user interface: a visitor picks the handler by the request's
 * type, and the handler does the work here or passes it to the job, settings, catalog or creation
 * code. Work done here usually changes the state, awaits the write to disk, reports a failure by
 * log line and notification, and emits a snapshot. The handlers hold references to the state and
 * the senders across awaits, so these must live until the returned task ends. Deleting all data
 * differs: its success leads to a restart instead of a snapshot.
 */
#include "backend/requests.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <variant>

#include "backend/catalog/catalog.hpp"
#include "backend/create/local.hpp"
#include "backend/create/versions.hpp"
#include "backend/jobs/orchestration.hpp"
#include "backend/launch/launch.hpp"
#include "backend/launch/running_game.hpp"
#include "backend/notify.hpp"
#include "backend/service.hpp"
#include "backend/settings/instance_settings.hpp"
#include "backend/settings/settings.hpp"
#include "backend/snapshot.hpp"
#include "backend/texts.hpp"
#include "i18n/generated.hpp"
#include "i18n/locale.hpp"
#include "instance/localized.hpp"
#include "utils/files/files.hpp"
#include "utils/files/paths.hpp"
#include "utils/system/logging.hpp"
#include "utils/text/uuid.hpp"
#include "utils/visit.hpp"

using backend::events::EventSender;
using bridge::handle::FrontendSender;

using backend::state::BackendState;
using bridge::message::MessageToBackend;

using utils::runtime::Task;

namespace backend::requests {

namespace {

const utils::logging::Logger log("launcher_backend");

namespace fs = std::filesystem;
namespace request = bridge::message::request;
namespace to_frontend = bridge::message::to_frontend;
using auth::storage::AccountKey;
using error::BackendError;
using utils::url::Url;

// "(<provider id>, "<user name>")", the form of an account key in log lines.
std::string key_text(const AccountKey& key) {
    return fmt::format("({}, \"{}\")", utils::uuid::to_string(key.provider_id), key.username);
}

// Adds the URL to the settings and gives it an empty catalog entry, saves, and only then starts
// the fetch, so a URL whose save failed is not fetched by this request.
Task<void> add_backend_url(BackendState& state, const Url& url, const FrontendSender& frontend,
                           const EventSender& events) {
    auto& urls = state.settings.backend_urls;
    // A URL already in the list is not added twice; its catalog entry, which may hold fetched
    // data, is left as it is, and the snapshot is the only reply.
    if (std::find(urls.begin(), urls.end(), url) != urls.end()) {
        snapshot::emit_snapshot(state, frontend);
        co_return;
    }
    urls.push_back(url);
    state.catalog.insert_or_assign(url, state::BackendCatalogEntry{});
    auto saved = co_await settings::Settings::save(state.settings, state.data_dir);
    if (!saved) {
        // The log gets the URL without user info and query, as those parts can carry credentials.
        log.error("Failed to add backend URL {}: {}", url.without_userinfo_and_query(),
                  saved.error().message());
        notify::error(frontend, texts::ADD_BACKEND_FAILED(saved.error().message()));
        co_return;
    }
    // The first snapshot shows the new URL at once; the second, after the fetch has been started,
    // shows whatever the start changed in the state.
    snapshot::emit_snapshot(state, frontend);
    catalog::start_fetch(state, url, events);
    snapshot::emit_snapshot(state, frontend);
}

// Takes the URL out of the settings at once, but keeps its catalog entry and cached manifest as
// long as an instance record still names it as its source.
Task<void> remove_backend_url(BackendState& state, const Url& url, const FrontendSender& frontend) {
    std::erase(state.settings.backend_urls, url);
    const auto& records = state.instances.records;
    // Records without a source never match. If "pack" came from this URL, the catalog entry stays
    // even though the URL leaves the settings.
    bool used = std::any_of(records.begin(), records.end(), [&](const auto& record) {
        return record.source && record.source->manifest_url == url;
    });
    if (!used) {
        state.catalog.erase(url);
        auto path = catalog::catalog_cache_path(state.data_dir, url.as_str());
        // Holds the path by reference, which works because the path lives in this coroutine's
        // frame until the blocking work has been awaited. The error_code form of remove reports a
        // missing file as no error, so a manifest that was never cached is fine.
        auto work = [&path]() -> std::error_code {
            std::error_code ec;
            fs::remove(path, ec);
            return ec;
        };
        // The file is removed on a blocking thread to keep the disk access off this coroutine's
        // thread. A failure is only logged, as the URL itself can still be removed.
        if (auto ec = co_await utils::runtime::spawn_blocking(std::move(work)); ec) {
            log.warn("Failed to delete cached manifest for {}: {}",
                     url.without_userinfo_and_query(), utils::files::IoError{ec, path}.message());
        }
    }
    auto saved = co_await settings::Settings::save(state.settings, state.data_dir);
    if (!saved) {
        log.error("Failed to remove backend URL {}: {}", url.without_userinfo_and_query(),
                  saved.error().message());
        notify::error(frontend, texts::REMOVE_BACKEND_FAILED(saved.error().message()));
        co_return;
    }
    snapshot::emit_snapshot(state, frontend);
}

Task<void> delete_instance(BackendState& state, const instance::handle::InstanceHandle& handle,
                           const FrontendSender& frontend) {
    // An instance with an activity is left alone, so its files are not removed under a running
    // install or game. Nothing has changed at this point, so no snapshot is sent; the kind only
    // selects the log text.
    if (auto kind = state::activity_kind(state, handle.text)) {
        if (*kind == state::ActivityKind::Installing) {
            log.warn("Ignoring delete for {}: install is in progress", handle);
        } else {
            log.warn("Ignoring delete for {}: instance is running or launching", handle);
        }
        co_return;
    }
    auto removed = co_await state.instances.remove_from_disk(state.data_dir, handle);
    // The result has three cases: an error, false when there was nothing installed to remove, and
    // true when the instance was deleted. The stored errors are cleared only for true, so they do
    // not outlive the instance, and the snapshot follows in all three.
    if (!removed) {
        log.error("Failed to delete instance {}: {}", handle, removed.error().message());
        notify::error(frontend, texts::DELETE_INSTANCE_FAILED(removed.error().message()));
    } else if (!*removed) {
        notify::warning(frontend, texts::NOT_INSTALLED_LOCALLY.str());
    } else {
        state.install_errors.erase(handle);
        state.launch_errors.erase(handle);
        log.info("Instance deleted: {}", handle);
    }
    snapshot::emit_snapshot(state, frontend);
}

Task<void> submit_offline_nickname(BackendState& state, const std::string& nickname,
                                   const FrontendSender& frontend) {
    // Trimmed before the check, so a nickname of spaces alone is refused like an empty one, and "
    // Alex " is saved as "Alex".
    auto name = utils::text::trim_white_space(nickname);
    if (name.empty()) {
        notify::warning(frontend, texts::EMPTY_NICKNAME.str());
        co_return;
    }
    // Gives the provider, the account and the key together. The account is moved into storage,
    // while the key stays usable for the failure log.
    auto offline = launch::offline_account(name);
    auto stored =
        co_await state.auth_storage.insert_account(offline.provider, std::move(offline.account));
    if (stored) {
        log.info("Added offline account {}", name);
    } else {
        log.error("Failed to save offline account {}: {}", key_text(offline.key),
                  stored.error().message());
        notify::error(frontend, texts::SAVE_OFFLINE_ACCOUNT_FAILED(stored.error().message()));
    }
    snapshot::emit_snapshot(state, frontend);
}

// Clears the key from every instance's selected account and override; the
// first file that cannot be read or written stops the walk.
Task<std::expected<void, BackendError>> clear_account_references(BackendState& state,
                                                                 const AccountKey& key) {
    // A copy of the records, because the loop awaits file access and a change to the live list in
    // between would invalidate the iteration.
    auto records = state.instances.records;
    for (const auto& record : records) {
        auto dir = state::instance_dir_fs(state.data_dir, record.dir_name);
        auto settings = co_await instance::storage::load_instance_settings(dir);
        if (!settings) {
            co_return std::unexpected(
                BackendError{BackendError::Kind::InstanceSettings, std::move(settings.error())});
        }
        bool changed = false;
        // An empty optional never equals a key, so instances without a choice pass unchanged. Both
        // fields are checked on their own, as the same account may be in either or both.
        if (settings->selected_account == key) {
            settings->selected_account.reset();
            changed = true;
        }
        if (settings->account_override == key) {
            settings->account_override.reset();
            changed = true;
        }
        // Files that do not mention the account are not rewritten, which also spares them a
        // possible write failure.
        if (!changed) {
            continue;
        }
        if (auto saved = co_await instance::storage::save_instance_settings(dir, *settings);
            !saved) {
            co_return std::unexpected(
                BackendError{BackendError::Kind::InstanceSettings, std::move(saved.error())});
        }
    }
    co_return std::expected<void, BackendError>{};
}

Task<void> remove_account(BackendState& state, const AccountKey& key,
                          const FrontendSender& frontend) {
    // Named first: GCC 12 destroys a braced temporary built inside a
    // co_await expression twice.
    auth::storage::AccountKey stored_key{key.provider_id, key.username};
    // The account goes first and the references after it: if the deletion fails, the instances
    // keep their choice of an account that still exists.
    auto deleted = co_await state.auth_storage.delete_account(std::move(stored_key));
    if (!deleted) {
        log.error("Failed to remove account {}: {}", key_text(key), deleted.error().message());
        notify::error(frontend, texts::REMOVE_ACCOUNT_FAILED(deleted.error().message()));
        snapshot::emit_snapshot(state, frontend);
        co_return;
    }
    // From here on the account is gone, so trouble with the references is only a warning and the
    // removal still counts as done. Instances after the one that failed may keep the old key.
    if (auto cleared = co_await clear_account_references(state, key); !cleared) {
        log.warn("Failed to clear instance account references for {}: {}", key_text(key),
                 cleared.error().report());
    }
    log.info("Account removed: {}", key_text(key));
    snapshot::emit_snapshot(state, frontend);
}

Task<void> set_launcher_settings(BackendState& state, const request::SetLauncherSettings& request,
                                 const FrontendSender& frontend) {
    state.settings.hide_window_after_launch = request.hide_window_after_launch;
    state.settings.hide_usernames_in_cards = request.hide_usernames_in_cards;
    // The requested language is resolved to a code first, and that same code is stored in the
    // settings and made active, so the two cannot differ.
    auto code = i18n::locale::resolve_language_code(request.language, std::nullopt);
    state.settings.language = std::string(code);
    // Set before saving, so this request's own failure is in the new language.
    i18n::generated::set_lang(code);
    auto saved = co_await settings::Settings::save(state.settings, state.data_dir);
    if (!saved) {
        log.error("Failed to save launcher settings: {}", saved.error().message());
        notify::error(frontend, texts::SAVE_LAUNCHER_SETTINGS_FAILED(saved.error().message()));
    }
    // Emitted after a failed save as well, since the values in memory have already changed and
    // stay in use.
    snapshot::emit_snapshot(state, frontend);
}

Task<void> delete_all_launcher_data(BackendState& state, const FrontendSender& frontend) {
    // Any activity, be it an install, a launch or a running game, blocks the deletion, because it
    // may be using files in the folders about to go.
    if (!state.activities.empty()) {
        notify::warning(frontend, texts::STOP_BEFORE_DELETING_DATA.str());
        co_return;
    }
    // Stops a sign-in still under way before any file is deleted: the token asks it to end and the
    // job is then aborted. Each exchange also empties the field, so the state keeps no handle to a
    // stopped job. This differs from a sign-in that reports its own end, whose handle is merely
    // dropped.
    if (auto token = std::exchange(state.add_account_cancel, std::nullopt)) {
        token->cancel();
    }
    if (auto job = std::exchange(state.add_account_task, std::nullopt)) {
        job->abort();
    }
    log.warn("Deleting all launcher data in {}", state.data_dir.string());
    auto deleted = co_await delete_launcher_data(state.data_dir);
    // The restart is tried only after a complete deletion, and its result takes the place of the
    // deletion's, so one branch below reports either failure.
    if (deleted) {
        deleted = state.restart_launcher();
    }
    if (!deleted) {
        log.error("Failed to delete all launcher data: {}", deleted.error().report());
        notify::error(frontend, texts::DELETE_LAUNCHER_DATA_FAILED(deleted.error().message()));
    }
}

}  // namespace

// Decides by name alone whether an entry at the top of the data directory belongs to the launcher.
// delete_launcher_data removes what this accepts and leaves the rest, so a new top-level file or
// folder must be added here to be deleted with the others, and a name that is too broad would take
// the user's own files along.
bool is_launcher_entry(std::string_view name) {
    static constexpr std::array<std::string_view, 3> OWN_FILES = {
        settings::SETTINGS_FILE_NAME, service::DATA_FORMAT_FILE_NAME, auth::storage::FILE_NAME};
    // What the launcher writes at the top of its data directory. The logs
    // folder stays, as the log file is open, and so does the lock file, which
    // this launcher holds until it restarts.
    static const std::array<std::string, 14> OWN = {std::string(OWN_FILES[0]),
                                                    std::string(OWN_FILES[1]),
                                                    std::string(OWN_FILES[2]),
                                                    std::string(catalog::CATALOG_CACHE_DIR),
                                                    utils::paths::InstancesDir::root(),
                                                    utils::paths::LibrariesDir::root(),
                                                    "versions",
                                                    "assets",
                                                    "natives",
                                                    "java",
                                                    std::string(state::TMP_DIR_NAME),
                                                    ".forge",
                                                    ".neoforge",
                                                    std::string(launch::RUNNING_GAMES_DIR)};
    // The whole name has to match: "assets" is accepted, "assets-old" is not.
    if (std::find(OWN.begin(), OWN.end(), name) != OWN.end()) {
        return true;
    }
    // These names vary after the prefix, so a whole-name match would miss them.
    if (name.starts_with(state::MOVED_TMP_PREFIX)) {
        return true;
    }
    // Backups of damaged files and temporaries of interrupted atomic writes.
    return std::any_of(OWN_FILES.begin(), OWN_FILES.end(), [&](std::string_view own) {
        // The name must go on past the own file's name with one of the two markers. For an own
        // file called "a.json", "a.json.tmp.7" and "a.json.corrupt-1" match, while "a.json.bak"
        // and "my-a.json" do not. The size check comes first, so substr starts inside the name.
        return name.size() > own.size() && name.starts_with(own) &&
               (name.substr(own.size()).starts_with(".corrupt-") ||
                name.substr(own.size()).starts_with(".tmp."));
    });
}

// Deletes the launcher's entries one by one and leaves the data directory itself and foreign
// entries in place. The first failure ends the walk, so earlier entries are already gone by then;
// a later call lists the directory again and goes on with what is left.
Task<std::expected<void, BackendError>> delete_launcher_data(fs::path data_dir) {
    auto fail = [](const fs::path& path, const std::error_code& ec) {
        return BackendError{BackendError::Kind::DeleteLauncherData,
                            utils::files::IoError{ec, path}};
    };
    // The entries themselves: a link is removed, never followed.
    auto entries = co_await utils::files::list_dir_shallow(data_dir);
    if (!entries) {
        co_return std::unexpected(fail(entries.error().path, entries.error().code));
    }
    for (const auto& entry : *entries) {
        // Only the last part of the path is compared, as the accepted names are those of top-level
        // entries.
        if (!is_launcher_entry(entry.path.filename().string())) {
            continue;
        }
        if (auto removed = co_await utils::files::remove_file_or_dir(entry.path); !removed) {
            co_return std::unexpected(fail(entry.path, removed.error().code));
        }
    }
    co_return std::expected<void, BackendError>{};
}

// The request is taken by value, so it lives in this coroutine's frame and the references the
// handlers get into it stay valid until they finish. A handler that only calls a plain function
// still ends in co_return, as all of them must return the same task type for the visit.
Task<void> handle_request(BackendState& state, MessageToBackend request,
                          const FrontendSender& frontend, const EventSender& events) {
    namespace orch = orchestration;
    namespace is = instance_settings;
    // One handler per request, none for "anything else": a request without
    // its handler does not compile. Named first: the handlers' coroutines
    // refer to this set while they run, and GCC 12 destroys a braced
    // temporary inside a co_await expression twice.
    auto handlers = utils::visit::Overloaded{
        [&](request::RefreshAll&) -> Task<void> {
            co_await catalog::refresh_all(state, frontend, events);
        },
        [&](request::Install& r) -> Task<void> {
            // The start is a plain call that does not wait for the install; the snapshot after it
            // shows what the start changed.
            orch::start_install(state, r.handle, r.launch_after_install, r.force, frontend, events);
            snapshot::emit_snapshot(state, frontend);
            co_return;
        },
        [&](request::CancelInstall& r) -> Task<void> {
            orch::cancel_install(state, r.handle, frontend);
            co_return;
        },
        [&](request::RetryCreateLocal& r) -> Task<void> {
            local::retry_create_local(state, r.handle, frontend, events);
            snapshot::emit_snapshot(state, frontend);
            co_return;
        },
        [&](request::DeleteInstance& r) -> Task<void> {
            co_await delete_instance(state, r.handle, frontend);
        },
        [&](request::Launch& r) -> Task<void> {
            // A launch asked for directly: it does not follow an install and brings no Java
            // installation with it.
            orch::start_launch(state, r.handle, r.account, false, std::nullopt, frontend, events);
            snapshot::emit_snapshot(state, frontend);
            co_return;
        },
        [&](request::KillLaunch& r) -> Task<void> {
            orch::kill_launch(state, r.handle, frontend);
            co_return;
        },
        [&](request::AddBackendUrl& r) -> Task<void> {
            co_await add_backend_url(state, r.url, frontend, events);
        },
        [&](request::RemoveBackendUrl& r) -> Task<void> {
            co_await remove_backend_url(state, r.url, frontend);
        },
        [&](request::StartAddAccount& r) -> Task<void> {
            orch::start_add_account(state, r.provider, frontend, events);
            co_return;
        },
        [&](request::SubmitOfflineNickname& r) -> Task<void> {
            co_await submit_offline_nickname(state, r.nickname, frontend);
        },
        [&](request::RemoveAccount& r) -> Task<void> {
            co_await remove_account(state, r.account, frontend);
        },
        [&](request::SetInstanceSelectedAccount& r) -> Task<void> {
            co_await is::set_instance_selected_account(state, r.handle, r.account, frontend);
        },
        [&](request::SetInstanceAccountOverride& r) -> Task<void> {
            co_await is::set_instance_account_override(state, r.handle, r.account, frontend);
        },
        [&](request::SetLauncherSettings& r) -> Task<void> {
            co_await set_launcher_settings(state, r, frontend);
        },
        [&](request::SetInstanceMemory& r) -> Task<void> {
            co_await is::set_instance_memory(state, r.handle, r.memory_mb, frontend);
        },
        [&](request::SetInstanceJvmOpts& r) -> Task<void> {
            co_await is::set_instance_jvm_opts(state, r.handle, r.jvm_opts, frontend);
        },
        [&](request::SetInstanceJvmGcOpts& r) -> Task<void> {
            co_await is::set_instance_jvm_gc_opts(state, r.handle, r.gc, frontend);
        },
        [&](request::SetInstanceJavaPath& r) -> Task<void> {
            co_await is::set_instance_java_path(state, r.handle, r.java_path, frontend);
        },
        [&](request::SetInstanceUseNativeGlfw& r) -> Task<void> {
            co_await is::set_instance_use_native_glfw(state, r.handle, r.use_native_glfw, frontend);
        },
        [&](request::SetOptionalModSetEnabled& r) -> Task<void> {
            co_await orch::set_optional_mod_set_enabled(state, r.handle, r.set_id, r.enabled,
                                                        frontend);
        },
        [&](request::SetLaunchAfterInstall& r) -> Task<void> {
            orch::set_launch_after_install(state, r.handle, r.launch_after_install, frontend);
            co_return;
        },
        [&](request::ResolveJavaPath& r) -> Task<void> {
            orch::resolve_java_path(state, r.handle, events);
            co_return;
        },
        [&](request::StartCreateLocal& r) -> Task<void> {
            local::start_create_local(state, r.name, r.game_version, r.loader, r.loader_version,
                                      frontend, events);
            snapshot::emit_snapshot(state, frontend);
            co_return;
        },
        [&](request::FetchLocalCreateVersions&) -> Task<void> {
            versions::start_fetch_local_create_versions(state.executor, state.services, state.http,
                                                        frontend);
            co_return;
        },
        [&](request::FetchLoaderVersions& r) -> Task<void> {
            versions::start_fetch_loader_versions(state.executor, state.services, state.http,
                                                  frontend, r.game_version, r.loader);
            co_return;
        },
        [&](request::ProceedFromUpdate&) -> Task<void> {
            // Answers at once that the update was skipped and changes no state.
            frontend.send(to_frontend::UpdateState{bridge::message::UpdateState::Skipped{}});
            co_return;
        },
        [&](request::CancelAuth&) -> Task<void> {
            orch::cancel_auth(state, frontend);
            co_return;
        },
        [&](request::DeleteLauncherData&) -> Task<void> {
            co_await delete_all_launcher_data(state, frontend);
        },
        // The loop's own.
        [](request::Shutdown&) -> Task<void> { co_return; },
    };
    // The visit gives the chosen handler's task, which is awaited here, so handle_request ends
    // only after that handler has. Jobs that a handler merely started may still be running then.
    auto handled = std::visit(handlers, request.value);
    co_await std::move(handled);
}

}  // namespace backend::requests
