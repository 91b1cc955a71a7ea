// Switching an optional mod set of an installed instance on or off: the
// choice stored in its settings, and its jars linked into or removed from
// the game directory at once.

#include <utility>

#include "backend/install/pipeline.hpp"
#include "backend/jobs/orchestration.hpp"
#include "backend/jobs/texts.hpp"
#include "backend/notify.hpp"
#include "backend/settings/instance_settings.hpp"
#include "backend/snapshot.hpp"
#include "utils/system/logging.hpp"

using backend::state::ActivityKind;

using backend::state::BackendState;
using bridge::handle::FrontendSender;
using instance::handle::InstanceHandle;

using utils::runtime::Task;

namespace backend::orchestration {

namespace {
const utils::logging::Logger log("launcher_backend");
namespace otexts = orchestration_texts;
}  // namespace

// Works through refusals first, then one settings write, then the jars. Nothing has been changed
// on any path that returns before the write, and only the busy cases tell the player why; a
// missing record, unreadable metadata or an unknown set ends quietly.
Task<void> set_optional_mod_set_enabled(BackendState& state, InstanceHandle handle,
                                        std::string set_id, bool enabled, FrontendSender frontend) {
    auto kind = state::activity_kind(state, handle.text);
    if (kind == ActivityKind::Installing) {
        notify::send(frontend, bridge::message::NotificationLevel::Info,
                     otexts::INSTALL_ALREADY_RUNNING.str());
        co_return;
    }
    // Asked before the general `kind` test below, so a pending local creation gets its own message
    // even when some other activity is found too.
    if (state.pending_local_creates.contains(handle)) {
        notify::warning(frontend, otexts::OPTIONAL_MODS_DURING_LOCAL_INSTALL.str());
        co_return;
    }
    if (kind) {
        notify::warning(frontend, otexts::OPTIONAL_MODS_WHILE_RUNNING.str());
        co_return;
    }
    // The record pointer is used only up to the first `co_await`. From there on the copied `dir`
    // and `handle` carry the work, since the loop may change the records while this coroutine is
    // suspended.
    const auto* record = state.instances.find(handle);
    if (record == nullptr || record->state != instance::storage::InstanceState::Installed) {
        co_return;
    }
    auto dir = state::instance_dir_fs(state.data_dir, record->dir_name);
    auto metadata = co_await instance::instance_metadata::InstanceMetadata::read_local(dir);
    if (!metadata) {
        co_return;
    }
    bool declared = false;
    // Only an id the instance's own metadata declares is accepted; otherwise the settings would
    // gather entries that match no set.
    for (const auto& set : metadata->mod_sync.optional_sets) {
        declared = declared || set.id == set_id;
    }
    if (!declared) {
        co_return;
    }

    // Capturing `set_id` by reference works because it is a coroutine parameter: it lives in the
    // frame until the awaited settings update has finished.
    instance_settings::Change change = [&set_id,
                                        enabled](instance::user_settings::InstanceUserSettings& s) {
        s.optional_mod_sets.insert_or_assign(set_id, enabled);
    };
    // The choice is stored before any jar is touched, so a failed save leaves the game directory
    // as it was. If applying the jars fails afterwards, the stored choice stays.
    auto stored = co_await instance_settings::update_instance_settings(state, handle, change);
    if (!stored) {
        log.error("Failed to save optional mod set setting for instance {}: {}", handle,
                  stored.error().report());
        notify::error(frontend, otexts::SAVE_OPTIONAL_MOD_FAILED(stored.error().message()));
        co_return;
    }
    snapshot::emit_snapshot(state, frontend);

    auto applied = co_await install::apply_optional_mod_set(dir, *metadata, set_id, enabled);
    if (!applied) {
        log.error("Failed to apply optional mod set {} for instance {}: {}", set_id, handle,
                  applied.error().report());
        notify::error(frontend, otexts::SYNC_OPTIONAL_MODS_FAILED(applied.error().message()));
    }
    // Reached after success and failure alike, so the window also sees whatever a failed apply
    // left behind.
    snapshot::emit_snapshot(state, frontend);
}

}  // namespace backend::orchestration
