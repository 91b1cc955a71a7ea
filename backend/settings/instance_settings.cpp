/*
 * Carries out the requests that change one instance's settings. A setter first checks the request
 * against the state where its field needs it, then wraps the new value in a `Change` and hands it
 * to `apply`. That runs `update_instance_settings`, which reads the file, changes it and writes it
 * back, and turns a failure into a log line and a notification. A request refused by a check
 * writes nothing and sends no snapshot. After a failed save the Java path and GLFW setters send no
 * snapshot, while the others do.
 */
#include "backend/settings/instance_settings.hpp"

#include <utility>

#include "backend/jobs/orchestration.hpp"
#include "backend/notify.hpp"
#include "backend/snapshot.hpp"
#include "backend/texts.hpp"
#include "instance/java/discovery.hpp"
#include "instance/localized.hpp"
#include "utils/system/logging.hpp"

using auth::storage::AccountKey;
using backend::state::BackendState;
using bridge::handle::FrontendSender;
using instance::handle::InstanceHandle;
using instance::user_settings::JvmGcOpts;

using instance::user_settings::InstanceUserSettings;
using utils::runtime::Task;

namespace backend::instance_settings {

namespace {

const utils::logging::Logger log("launcher_backend");

using error::BackendError;

// Loading and saving share this one error kind; the input/output error inside tells them apart.
BackendError settings_error(const utils::files::IoError& io) {
    return BackendError{BackendError::Kind::InstanceSettings, io};
}

// Writes the change; on failure logs `what` with the handle and the error,
// and notifies with `failed`. True when saved.
Task<bool> apply(BackendState& state, const InstanceHandle& handle, const Change& change,
                 std::string_view what, const i18n::text::Format<std::string>& failed,
                 const FrontendSender& frontend) {
    auto updated = co_await update_instance_settings(state, handle, change);
    if (updated) {
        co_return true;
    }
    // The log gets the full `report()`, the user only the shorter `message()`.
    log.error("Failed to save {} for instance {}: {}", what, handle, updated.error().report());
    notify::error(frontend, failed(updated.error().message()));
    co_return false;
}

}  // namespace

Task<std::expected<InstanceUserSettings, error::BackendError>> update_instance_settings(
    BackendState& state, InstanceHandle handle, const Change& change) {
    // May create the record: a published instance gets its directory and descriptor with its first
    // setting. An unknown handle, or an id that cannot name a directory, ends here before any
    // settings file is touched.
    auto record = co_await state::ensure_instance_for_settings(state, handle);
    if (!record) {
        co_return std::unexpected(std::move(record.error()));
    }
    // The directory comes from the record, not from the handle, because the two names can differ
    // in form: `local:mine` lives in `mine`.
    auto dir = state::instance_dir_fs(state.data_dir, record->dir_name);
    // The task can be suspended between this read and the write below. Two changes to the same
    // instance must therefore not overlap, or the later write would undo the earlier one.
    auto settings = co_await instance::storage::load_instance_settings(dir);
    if (!settings) {
        co_return std::unexpected(settings_error(settings.error()));
    }
    // Touches only its own field, so the others go back to the file with the values just read. The
    // caller must keep `change` alive until here, across the waits above.
    change(*settings);
    if (auto saved = co_await instance::storage::save_instance_settings(dir, *settings); !saved) {
        co_return std::unexpected(settings_error(saved.error()));
    }
    co_return std::move(*settings);
}

Task<void> set_instance_selected_account(BackendState& state, InstanceHandle handle,
                                         std::optional<AccountKey> account,
                                         FrontendSender frontend) {
    // Clearing the selection needs no check. A selected account must have the provider the
    // instance requires; an account the state does not know fails this test too, even if its key
    // names the right provider.
    if (account) {
        if (auto required = orchestration::required_provider_for_instance(state, handle)) {
            if (orchestration::account_provider(state, *account) != required) {
                notify::warning(frontend, texts::SELECTED_ACCOUNT_MISMATCH.str());
                co_return;
            }
        }
    }
    Change change = [account](InstanceUserSettings& s) {
        s.selected_account = account;
        // A new selection drops the override, which would otherwise still take its place. Clearing
        // the selection leaves the override as it was.
        if (account) {
            s.account_override.reset();
        }
    };
    co_await apply(state, handle, change, "selected account", texts::SAVE_SELECTED_ACCOUNT_FAILED,
                   frontend);
    // Sent even when the save failed, after the notification from `apply`.
    snapshot::emit_snapshot(state, frontend);
}

Task<void> set_instance_account_override(BackendState& state, InstanceHandle handle,
                                         std::optional<AccountKey> account,
                                         FrontendSender frontend) {
    if (account) {
        // The reverse of the check for a selection: an account of the required provider is refused
        // here, as it belongs in the selection. An unknown account passes, and so does any account
        // when the instance requires no provider.
        auto required = orchestration::required_provider_for_instance(state, handle);
        if (required && orchestration::account_provider(state, *account) == required) {
            notify::warning(frontend, texts::OVERRIDE_OF_REQUIRED_PROVIDER.str());
            co_return;
        }
    }
    Change change = [account](InstanceUserSettings& s) { s.account_override = account; };
    co_await apply(state, handle, change, "account override", texts::SAVE_ACCOUNT_OVERRIDE_FAILED,
                   frontend);
    snapshot::emit_snapshot(state, frontend);
}

Task<void> set_instance_memory(BackendState& state, InstanceHandle handle,
                               std::optional<std::uint64_t> memory_mb, FrontendSender frontend) {
    // No value removes the override; a number is stored just as it was given.
    Change change = [memory_mb](InstanceUserSettings& s) { s.xmx_mb = memory_mb; };
    co_await apply(state, handle, change, "memory override", texts::SAVE_MEMORY_FAILED, frontend);
    snapshot::emit_snapshot(state, frontend);
}

Task<void> set_instance_jvm_opts(BackendState& state, InstanceHandle handle,
                                 std::optional<std::string> jvm_opts, FrontendSender frontend) {
    // Blanks at both ends are cut, and a text of blanks alone counts as none: "  -Xss2m -Dx=1\t"
    // is stored as "-Xss2m -Dx=1", while " \t " clears the field.
    std::optional<std::string> normalised;
    if (jvm_opts) {
        if (auto trimmed = instance::localized::non_empty(*jvm_opts)) {
            normalised = std::string(*trimmed);
        }
    }
    Change change = [normalised](InstanceUserSettings& s) { s.jvm_opts = normalised; };
    co_await apply(state, handle, change, "JVM options", texts::SAVE_JVM_OPTIONS_FAILED, frontend);
    snapshot::emit_snapshot(state, frontend);
}

Task<void> set_instance_jvm_gc_opts(BackendState& state, InstanceHandle handle, JvmGcOpts gc,
                                    FrontendSender frontend) {
    Change change = [gc](InstanceUserSettings& s) { s.jvm_gc_opts = gc; };
    // The notification shares its text with the JVM options; only the log line speaks of GC
    // options.
    co_await apply(state, handle, change, "GC options", texts::SAVE_JVM_OPTIONS_FAILED, frontend);
    snapshot::emit_snapshot(state, frontend);
}

Task<void> set_instance_java_path(BackendState& state, InstanceHandle handle,
                                  std::optional<std::string> java_path, FrontendSender frontend) {
    if (orchestration::is_local_install_in_progress(state, handle)) {
        notify::warning(frontend, texts::JAVA_PATH_DURING_LOCAL_INSTALL.str());
        co_return;
    }
    // The path can be replaced but not cleared. Such a request leaves a log line and no message to
    // the user.
    if (!java_path || java_path->empty()) {
        log.warn("Ignoring request to clear Java path for instance {}", handle);
        co_return;
    }
    // The required version is taken from the instance views, which also list published instances
    // that have no record yet.
    std::optional<std::string> required;
    auto views = snapshot::build_instance_views(state);
    for (const auto& view : *views) {
        if (view.handle == handle) {
            required = view.java_version;
            break;
        }
    }
    // Covers both a handle that no view has and a view without a Java version. With nothing to
    // check the path against, the request is dropped.
    if (!required) {
        log.error("Missing required Java version for instance {}", handle);
        co_return;
    }
    // Done before `apply`, so a path that fails the check creates neither a record nor a settings
    // file.
    if (!co_await utils::java::check_java(*java_path, *required)) {
        notify::error(frontend, texts::INVALID_JAVA.str());
        co_return;
    }
    // Stored as typed: a bare `java` stays `java` and is not replaced by the full path it was
    // found at.
    auto path = *java_path;
    Change change = [path](InstanceUserSettings& s) { s.java_path = path; };
    if (co_await apply(state, handle, change, "Java path", texts::SAVE_JAVA_PATH_FAILED,
                       frontend)) {
        log.info("Java path set for instance {}", handle);
        snapshot::emit_snapshot(state, frontend);
    }
}

Task<void> set_instance_use_native_glfw(BackendState& state, InstanceHandle handle, bool value,
                                        FrontendSender frontend) {
    // Follows the same rule as the Java path and shows the same warning text.
    if (orchestration::is_local_install_in_progress(state, handle)) {
        notify::warning(frontend, texts::JAVA_PATH_DURING_LOCAL_INSTALL.str());
        co_return;
    }
    Change change = [value](InstanceUserSettings& s) { s.use_native_glfw = value; };
    if (co_await apply(state, handle, change, "native GLFW setting", texts::SAVE_NATIVE_GLFW_FAILED,
                       frontend)) {
        snapshot::emit_snapshot(state, frontend);
    }
}

}  // namespace backend::instance_settings
