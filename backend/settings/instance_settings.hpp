#pragma once

// The requests that change one field of one instance's `settings.json`:
// accounts, memory, JVM options, garbage collector, Java path and the native
// GLFW switch. The file is the only place these values live.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "backend/state.hpp"
#include "bridge/handle.hpp"
#include "instance/user_settings.hpp"

namespace backend::instance_settings {

using Change = std::function<void(instance::user_settings::InstanceUserSettings&)>;

// Read, change, write: the instance's record is ensured first, a missing or
// unparsable file counts as the defaults. `change` is used before this
// returns; it is taken by reference because GCC 12 destroys a by-value
// function object built inside a co_await expression twice.
utils::runtime::Task<
    std::expected<instance::user_settings::InstanceUserSettings, error::BackendError>>
update_instance_settings(state::BackendState& state, instance::handle::InstanceHandle handle,
                         const Change& change);

utils::runtime::Task<void> set_instance_selected_account(
    state::BackendState& state, instance::handle::InstanceHandle handle,
    std::optional<auth::storage::AccountKey> account, bridge::handle::FrontendSender frontend);
utils::runtime::Task<void> set_instance_account_override(
    state::BackendState& state, instance::handle::InstanceHandle handle,
    std::optional<auth::storage::AccountKey> account, bridge::handle::FrontendSender frontend);
utils::runtime::Task<void> set_instance_memory(state::BackendState& state,
                                               instance::handle::InstanceHandle handle,
                                               std::optional<std::uint64_t> memory_mb,
                                               bridge::handle::FrontendSender frontend);
utils::runtime::Task<void> set_instance_jvm_opts(state::BackendState& state,
                                                 instance::handle::InstanceHandle handle,
                                                 std::optional<std::string> jvm_opts,
                                                 bridge::handle::FrontendSender frontend);
utils::runtime::Task<void> set_instance_jvm_gc_opts(state::BackendState& state,
                                                    instance::handle::InstanceHandle handle,
                                                    instance::user_settings::JvmGcOpts gc,
                                                    bridge::handle::FrontendSender frontend);
utils::runtime::Task<void> set_instance_java_path(state::BackendState& state,
                                                  instance::handle::InstanceHandle handle,
                                                  std::optional<std::string> java_path,
                                                  bridge::handle::FrontendSender frontend);
utils::runtime::Task<void> set_instance_use_native_glfw(state::BackendState& state,
                                                        instance::handle::InstanceHandle handle,
                                                        bool value,
                                                        bridge::handle::FrontendSender frontend);

}  // namespace backend::instance_settings
