#pragma once

// The records the user interface is shown for instances and accounts: who an
// instance is, where it comes from, what it is doing, which account it will
// use and what the user chose for it. Pure functions of their inputs.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "backend/state.hpp"
#include "bridge/message.hpp"
#include "instance/localized.hpp"
#include "instance/mod_sync.hpp"
#include "instance/storage.hpp"
#include "instance/user_settings.hpp"

namespace backend::instances {

// What the views need of one installed instance's `meta.json`.
struct LocalMetadataView {
    std::optional<std::uint64_t> default_xmx_mb;
    std::optional<instance::localized::LocalizedString> display_name;
    std::optional<auth::providers::AuthProviderConfig> auth_backend;
    std::string java_version = "8";
    std::optional<std::string> game_version;
    std::optional<std::string> loader;
    std::vector<instance::mod_sync::OptionalModSet> optional_sets;
};

// One instance's `settings.json` prepared for the views.
struct InstanceUserSettingsView {
    std::optional<std::uint64_t> xmx_mb;
    std::optional<auth::storage::AccountKey> selected_account;
    std::optional<auth::storage::AccountKey> account_override;
    std::map<std::string, bool> optional_mod_sets;
    std::optional<bridge::message::SharedText> jvm_opts;
    std::optional<bridge::message::SharedText> java_path;
    std::optional<bool> use_native_glfw;
    instance::user_settings::JvmGcOpts jvm_gc_opts = instance::user_settings::JvmGcOpts::Default;
};

InstanceUserSettingsView settings_view(const instance::user_settings::InstanceUserSettings& s);

template <class T>
using ByHandle = std::unordered_map<instance::handle::InstanceHandle, T>;

namespace detail {
// What a borrowed input that is not given points at.
template <class T>
inline const T NONE{};
}  // namespace detail

// Everything `build_instance_views` reads. The parts of the backend state are
// borrowed and must outlive the call; what a snapshot reads from the
// instances' files for this call is owned.
struct InstanceViewInputs {
    std::string language = "en";
    const std::vector<instance::storage::LocalInstance>* records =
        &detail::NONE<std::vector<instance::storage::LocalInstance>>;
    const state::Catalog* catalog = &detail::NONE<state::Catalog>;
    const ByHandle<state::Activity>* activities = &detail::NONE<ByHandle<state::Activity>>;
    const ByHandle<bridge::message::SharedText>* pending_local_creates =
        &detail::NONE<ByHandle<bridge::message::SharedText>>;
    const ByHandle<bridge::message::SharedText>* install_errors =
        &detail::NONE<ByHandle<bridge::message::SharedText>>;
    const ByHandle<bridge::message::SharedText>* launch_errors =
        &detail::NONE<ByHandle<bridge::message::SharedText>>;
    const ByHandle<bool>* launch_after_install = &detail::NONE<ByHandle<bool>>;
    const ByHandle<state::JavaTasks>* java_tasks = &detail::NONE<ByHandle<state::JavaTasks>>;
    const std::vector<bridge::message::AccountView>* accounts =
        &detail::NONE<std::vector<bridge::message::AccountView>>;
    ByHandle<LocalMetadataView> metadata;
    ByHandle<InstanceUserSettingsView> settings;
};

// One view per saved account whose provider is known, in store order.
std::vector<bridge::message::AccountView> account_views(const auth::storage::AuthStorage& storage);

// The account an instance will use: the override when set (its provider
// unchecked), else the selected account that fits the required provider,
// else the first account that fits.
const bridge::message::AccountView* effective_account(
    const std::optional<auth::providers::AuthProviderConfig>& required,
    const std::optional<auth::storage::AccountKey>& selected,
    const std::optional<auth::storage::AccountKey>& override_account,
    const std::vector<bridge::message::AccountView>& accounts);

// (source URL text or none, rank): 0 installed, 1 not installed, 2 no
// longer listed by its backend.
std::pair<std::optional<std::string>, int> section_key(const bridge::message::InstanceView& view);

// Every instance: local records, pending creations and published instances
// without a record, sorted by section, rank, directory name and handle.
std::vector<bridge::message::InstanceView> build_instance_views(const InstanceViewInputs& inputs);

// "4G" → 4096, "2048m" → 2048, "1024" → 1024; none for anything else.
std::optional<std::uint64_t> parse_xmx_mb(const std::optional<std::string>& text);

}  // namespace backend::instances
