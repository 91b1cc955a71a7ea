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

using bridge::handle::FrontendSender;
using instance::user_settings::AccountKey;
using instance::user_settings::InstanceUserSettings;
using instance::user_settings::JvmGcOpts;
using state::BackendState;
using state::InstanceHandle;
using utils::runtime::Task;

using Change = std::function<void(InstanceUserSettings&)>;

// Read, change, write: the instance's record is ensured first, a missing or
// unparsable file counts as the defaults. `change` is used before this
// returns; it is taken by reference because GCC 12 destroys a by-value
// function object built inside a co_await expression twice.
Task<std::expected<InstanceUserSettings, error::BackendError>> update_instance_settings(
    BackendState& state, InstanceHandle handle, const Change& change);

Task<void> set_instance_selected_account(BackendState& state, InstanceHandle handle,
                                         std::optional<AccountKey> account,
                                         FrontendSender frontend);
Task<void> set_instance_account_override(BackendState& state, InstanceHandle handle,
                                         std::optional<AccountKey> account,
                                         FrontendSender frontend);
Task<void> set_instance_memory(BackendState& state, InstanceHandle handle,
                               std::optional<std::uint64_t> memory_mb, FrontendSender frontend);
Task<void> set_instance_jvm_opts(BackendState& state, InstanceHandle handle,
                                 std::optional<std::string> jvm_opts, FrontendSender frontend);
Task<void> set_instance_jvm_gc_opts(BackendState& state, InstanceHandle handle, JvmGcOpts gc,
                                    FrontendSender frontend);
Task<void> set_instance_java_path(BackendState& state, InstanceHandle handle,
                                  std::optional<std::string> java_path, FrontendSender frontend);
Task<void> set_instance_use_native_glfw(BackendState& state, InstanceHandle handle, bool value,
                                        FrontendSender frontend);

}  // namespace backend::instance_settings
