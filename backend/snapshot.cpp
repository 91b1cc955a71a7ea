#include "backend/snapshot.hpp"

#include <utility>

#include "i18n/locale.hpp"
#include "instance/user_settings.hpp"
#include "utils/files.hpp"

namespace backend::snapshot {

namespace {

using bridge::message::BackendStatus;
using bridge::message::FetchState;
using bridge::message::LauncherSettingsView;
using bridge::message::share;
using instance::instance_metadata::InstanceMetadata;
using instance::storage::InstanceState;
namespace to_frontend = bridge::message::to_frontend;

std::string language_code(const BackendState& state) {
    std::optional<std::string_view> stored;
    if (state.settings.language) {
        stored = *state.settings.language;
    }
    return std::string(i18n::locale::resolve_language_code(stored, std::nullopt));
}

FetchState fetch_state(const state::BackendCatalogEntry* entry) {
    if (entry == nullptr) {
        return FetchState::NotFetched{};
    }
    switch (entry->status) {
        case state::FetchStatus::NotFetched:
            return FetchState::NotFetched{};
        case state::FetchStatus::Loading:
            return FetchState::Loading{};
        case state::FetchStatus::Loaded:
            return FetchState::Loaded{entry->manifest ? entry->manifest->instances.size() : 0};
        case state::FetchStatus::Offline:
            return FetchState::Offline{};
        case state::FetchStatus::Failed:
            return FetchState::Failed{entry->error.value_or(share("unknown catalog error"))};
    }
    return FetchState::NotFetched{};
}

std::optional<std::string> loader_of(const InstanceMetadata& m) {
    if (m.versions.size() < 2) {
        return std::nullopt;
    }
    const auto& id = m.versions.back().id;
    if (id.starts_with("fabric-loader-")) {
        return "Fabric";
    }
    if (id.starts_with("neoforge-")) {
        return "NeoForge";
    }
    if (id.find("-forge-") != std::string::npos) {
        return "Forge";
    }
    return std::nullopt;
}

instances::ByHandle<instances::LocalMetadataView> metadata_views(const BackendState& state) {
    instances::ByHandle<instances::LocalMetadataView> views;
    for (const auto& record : state.instances.records) {
        if (record.state != InstanceState::Installed) {
            continue;
        }
        auto dir = state::instance_dir_fs(state.data_dir, record.dir_name);
        auto bytes = utils::files::read_file_sync(dir.meta_path());
        if (!bytes) {
            continue;
        }
        auto metadata = InstanceMetadata::deserialize(*bytes);
        if (!metadata) {
            continue;
        }
        views.insert_or_assign(record.handle, metadata_view(*metadata));
    }
    return views;
}

instances::ByHandle<instances::InstanceUserSettingsView> settings_views(const BackendState& state) {
    instances::ByHandle<instances::InstanceUserSettingsView> views;
    for (const auto& record : state.instances.records) {
        views.insert_or_assign(record.handle, instances::settings_view(state::read_record_settings(
                                                  state.data_dir, record)));
    }
    return views;
}

}  // namespace

instances::LocalMetadataView metadata_view(const InstanceMetadata& m) {
    instances::LocalMetadataView view;
    view.default_xmx_mb = instances::parse_xmx_mb(m.default_xmx);
    view.display_name = m.display_name;
    view.auth_backend = m.auth_backend;
    view.java_version = m.get_java_version();
    if (!m.versions.empty()) {
        view.game_version = m.versions.front().id;
    }
    view.loader = loader_of(m);
    view.optional_sets = m.mod_sync.optional_sets;
    return view;
}

SharedList<AccountView> account_views(const BackendState& state) {
    return share(instances::account_views(state.auth_storage));
}

SharedList<InstanceView> build_instance_views(const BackendState& state) {
    return build_instance_views(state, *account_views(state));
}

SharedList<InstanceView> build_instance_views(const BackendState& state,
                                              const std::vector<AccountView>& accounts) {
    instances::InstanceViewInputs inputs;
    inputs.language = language_code(state);
    inputs.records = &state.instances.records;
    inputs.catalog = &state.catalog;
    inputs.activities = &state.activities;
    inputs.pending_local_creates = &state.pending_local_creates;
    inputs.install_errors = &state.install_errors;
    inputs.launch_errors = &state.launch_errors;
    inputs.launch_after_install = &state.launch_after_install;
    inputs.java_tasks = &state.java_resolutions;
    inputs.accounts = &accounts;
    inputs.metadata = metadata_views(state);
    inputs.settings = settings_views(state);
    return share(instances::build_instance_views(inputs));
}

void emit_snapshot(const BackendState& state, const FrontendSender& frontend) {
    std::vector<BackendStatus> backends;
    for (const auto& visible : state::visible_backend_urls(state)) {
        auto it = state.catalog.find(visible.url);
        backends.push_back(BackendStatus{
            visible.url, fetch_state(it == state.catalog.end() ? nullptr : &it->second),
            visible.in_settings, visible.used_by_instances});
    }
    frontend.send(to_frontend::Backends{share(std::move(backends))});
    frontend.send(to_frontend::LauncherSettings{
        LauncherSettingsView{language_code(state), state.settings.hide_window_after_launch,
                             state.settings.hide_usernames_in_cards}});
    auto accounts = account_views(state);
    frontend.send(to_frontend::Accounts{accounts});
    frontend.send(to_frontend::Instances{build_instance_views(state, *accounts)});
}

}  // namespace backend::snapshot
