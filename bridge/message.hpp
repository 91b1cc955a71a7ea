/*
 * Builds each direction of traffic as one closed variant, MessageToBackend and MessageToFrontend,
 * over plain structs that hold the data. A sender fills in a struct such as request::Install,
 * which converts to the whole message; the receiver finds out which one it holds through is,
 * get_if or tag. Payloads with several states, such as InstanceLiveStatus or UpdateState, use the
 * same Union template and sit inside other structs. Tags come from position alone, so the order of
 * each alternative list is part of the contract between the two sides.
 */
#pragma once

// The records that travel between the user interface and the backend: the
// requests, the messages back and their payloads. Lists and texts are shared
// immutably, so forwarding a snapshot or a task list never copies its
// elements.

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "auth/flow.hpp"
#include "auth/providers/base.hpp"
#include "auth/user_info.hpp"
#include "instance/handle.hpp"
#include "instance/loader.hpp"
#include "instance/user_settings.hpp"
#include "utils/net/url.hpp"

namespace bridge::message {

using SharedText = std::shared_ptr<const std::string>;
// A default-made pointer is null, which is not the same as a pointer to an empty vector, so check
// it before reading elements. Copies share one vector, and its constness keeps one holder from
// changing what another is reading.
template <class T>
using SharedList = std::shared_ptr<const std::vector<T>>;

// Takes the text by value: a temporary is moved into the new shared object, a named string is
// copied once. Later copies of the result only raise a reference count. The result is not null
// even for an empty text.
inline SharedText share(std::string text) {
    return std::make_shared<const std::string>(std::move(text));
}
template <class T>
SharedList<T> share(std::vector<T> list) {
    return std::make_shared<const std::vector<T>>(std::move(list));
}

// A tagged union whose alternatives are the nested structs of `Self`, in tag
// order; any alternative converts implicitly to the whole.
template <class... Alternatives>
struct Union {
    using Variant = std::variant<Alternatives...>;
    // The converting constructor below suppresses the default one, so a field of a union type
    // needs an initial alternative, as BackendStatus::state has, or a value from whoever builds
    // the struct.
    Variant value;

    // Accepts T only if it is exactly one of the alternatives once const and reference are
    // stripped. A Union is not one of its own alternatives, so copying still goes to the copy
    // constructor, and a near match such as a bare number fails to compile instead of picking some
    // alternative.
    template <class T>
    requires(std::is_same_v<std::remove_cvref_t<T>, Alternatives> || ...) Union(T&& alternative)
        : value(std::forward<T>(alternative)) {}

    // Compiles only for a type that stands in the alternative list exactly once.
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
    // Null if another alternative is held. Otherwise it points into this object, so it must not
    // outlive the object or a change of `value` to another alternative.
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }
    // Zero-based place in the alternative list: FetchState::Loaded, third in its list, gives 2.
    // Inserting an alternative in the middle renumbers those after it.
    std::size_t tag() const { return value.index(); }
};

// The step a progress task belongs to.
enum class TaskKind : std::uint8_t {
    SignIn = 0,
    Metadata = 1,
    Check = 2,
    Download = 3,
    Java = 4,
    Natives = 5,
    Copy = 6,
    Generate = 7,
};

enum class NotificationLevel : std::uint8_t { Info = 0, Success = 1, Warning = 2, Error = 3 };

// One progress line of an instance.
struct InstanceTaskView {
    SharedText label;
    std::uint64_t id = 0;
    // Divide by `total` only after checking it against 0: 1048576 of 8388608 is one eighth done,
    // while a total of 0 gives no fraction at all.
    std::uint64_t current = 0;
    std::uint64_t total = 0;  // 0: unknown
    // Left unset, this reads as a sign-in step and not as an unknown one.
    TaskKind kind = TaskKind::SignIn;
    bool counts_bytes = false;
    bool finished = false;
};

// The alternatives stand outside FetchState because its base class needs them complete before its
// own body begins. The aliases inside then give them their short names, as in FetchState::Loaded.
// The other state unions below are laid out the same way.
struct FetchStateNotFetched {};
struct FetchStateLoading {};
struct FetchStateLoaded {
    std::uint64_t count = 0;
};
struct FetchStateOffline {};
struct FetchStateFailed {
    SharedText error;
};
struct FetchState : Union<FetchStateNotFetched, FetchStateLoading, FetchStateLoaded,
                          FetchStateOffline, FetchStateFailed> {
    using NotFetched = FetchStateNotFetched;
    using Loading = FetchStateLoading;
    using Loaded = FetchStateLoaded;
    using Offline = FetchStateOffline;
    using Failed = FetchStateFailed;
    using Union::Union;
};

// One backend row.
struct BackendStatus {
    utils::url::Url url;
    FetchState state = FetchState::NotFetched{};
    bool in_settings = false;
    bool used_by_instances = false;
};

struct LaunchOutcomeExitedOk {};
// Kept apart from ExitedOk by type, not by value: a default ExitCode holds 0 and is still another
// alternative, so test the alternative before the number.
struct LaunchOutcomeExitCode {
    std::int32_t code = 0;
};
struct LaunchOutcomeTerminated {};
struct LaunchOutcomeFailed {
    SharedText error;
};
struct LaunchOutcome : Union<LaunchOutcomeExitedOk, LaunchOutcomeExitCode, LaunchOutcomeTerminated,
                             LaunchOutcomeFailed> {
    using ExitedOk = LaunchOutcomeExitedOk;
    using ExitCode = LaunchOutcomeExitCode;
    using Terminated = LaunchOutcomeTerminated;
    using Failed = LaunchOutcomeFailed;
    using Union::Union;
};

struct UpdateStateChecking {};
struct UpdateStateDownloading {
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;  // 0: unknown
};
struct UpdateStateSkipped {};
struct UpdateStateUpToDate {};
struct UpdateStateApplying {};
struct UpdateStateFailed {
    bool network_unreachable = false;
    SharedText message;
};
// The application cannot replace itself where it is installed.
struct UpdateStateReadOnlyFilesystem {};
struct UpdateState
    : Union<UpdateStateChecking, UpdateStateDownloading, UpdateStateSkipped, UpdateStateUpToDate,
            UpdateStateApplying, UpdateStateFailed, UpdateStateReadOnlyFilesystem> {
    using Checking = UpdateStateChecking;
    using Downloading = UpdateStateDownloading;
    using Skipped = UpdateStateSkipped;
    using UpToDate = UpdateStateUpToDate;
    using Applying = UpdateStateApplying;
    using Failed = UpdateStateFailed;
    using ReadOnlyFilesystem = UpdateStateReadOnlyFilesystem;
    using Union::Union;
};

// The launcher settings in effect, with the language already resolved.
struct LauncherSettingsView {
    std::string language;  // "en" or "ru"
    bool hide_window_after_launch = false;
    bool hide_usernames_in_cards = false;
};

struct AuthPromptContextInstance {
    instance::handle::InstanceHandle handle;
};
struct AuthPromptContextAddAccount {};
// Why a sign-in prompt is shown.
struct AuthPromptContext : Union<AuthPromptContextInstance, AuthPromptContextAddAccount> {
    using Instance = AuthPromptContextInstance;
    using AddAccount = AuthPromptContextAddAccount;
    using Union::Union;
};

// One optional mod set of an instance.
struct OptionalModSetView {
    SharedText id;
    SharedText display_name;
    bool enabled = false;
    bool enabled_by_default = false;
};

struct InstanceLiveStatusAvailable {};
struct InstanceLiveStatusInstalled {};
struct InstanceLiveStatusOutdated {};
struct InstanceLiveStatusInstalling {
    SharedList<InstanceTaskView> tasks;
};
struct InstanceLiveStatusFailed {
    SharedText error;
};
struct InstanceLiveStatusLaunching {
    SharedList<InstanceTaskView> tasks;
};
struct InstanceLiveStatusRunning {};
struct InstanceLiveStatusLaunchMessage {
    SharedText message;
};
struct InstanceLiveStatusOrphaned {};
struct InstanceLiveStatus
    : Union<InstanceLiveStatusAvailable, InstanceLiveStatusInstalled, InstanceLiveStatusOutdated,
            InstanceLiveStatusInstalling, InstanceLiveStatusFailed, InstanceLiveStatusLaunching,
            InstanceLiveStatusRunning, InstanceLiveStatusLaunchMessage,
            InstanceLiveStatusOrphaned> {
    using Available = InstanceLiveStatusAvailable;
    using Installed = InstanceLiveStatusInstalled;
    using Outdated = InstanceLiveStatusOutdated;
    using Installing = InstanceLiveStatusInstalling;
    using Failed = InstanceLiveStatusFailed;
    using Launching = InstanceLiveStatusLaunching;
    using Running = InstanceLiveStatusRunning;
    using LaunchMessage = InstanceLiveStatusLaunchMessage;
    using Orphaned = InstanceLiveStatusOrphaned;
    using Union::Union;
};

// One instance as the user interface shows it.
struct InstanceView {
    instance::handle::InstanceHandle handle;
    SharedText display_name;
    SharedText dir_name;
    std::optional<utils::url::Url> source_url;
    InstanceLiveStatus status = InstanceLiveStatus::Available{};
    // Nothing here keeps this in step with `status`; the defaults pair Available with false, and
    // code that builds a view has to set both.
    bool installed = false;
    bool missing_from_backend = false;
    std::optional<auth::providers::AuthProviderConfig> required_provider;
    std::optional<auth::storage::AccountKey> selected_account;
    std::optional<auth::storage::AccountKey> account_override;
    bool has_compatible_account = false;
    // Can be empty in two ways: no value, or a value that is a null pointer. Wrapping the result
    // of share rules out the second.
    std::optional<SharedText> account_hint;
    std::optional<SharedText> effective_account_name;
    std::optional<auth::providers::AuthProviderConfig> effective_account_provider;
    std::optional<std::uint64_t> default_xmx_mb;
    std::optional<std::uint64_t> effective_xmx_mb;
    std::optional<SharedText> jvm_opts;
    instance::user_settings::JvmGcOpts jvm_gc_opts = instance::user_settings::JvmGcOpts::Default;
    std::optional<SharedText> java_path;
    // Has three states: unset, off and on. Testing the optional itself asks whether a choice is
    // present, not whether it is on. SetInstanceUseNativeGlfw carries a plain bool, so it can
    // express only the last two.
    std::optional<bool> use_native_glfw;
    std::optional<std::string> java_version;
    // The snapshot benchmark counts the views that have this set and fails if the count differs
    // from the number of metadata files it read.
    std::optional<SharedText> game_version;
    std::optional<SharedText> loader;
    SharedList<OptionalModSetView> optional_mod_sets;
    std::optional<bool> launch_after_install;
};

// One saved account; it carries no token.
struct AccountView {
    auth::storage::AccountKey key;
    auth::providers::AuthProviderConfig provider;
    auth::user_info::UserInfo user_info;
};

// The requests of the user interface, in tag order.
namespace request {
struct RefreshAll {};
// Callers may fill this by position, as in Install{handle, true, false}, where true is the launch
// choice and false is `force`. Swapping the two fields would still compile, since a bool converts
// to the optional.
struct Install {
    instance::handle::InstanceHandle handle;
    std::optional<bool> launch_after_install;  // none: keep the stored choice
    bool force = false;
};
struct CancelInstall {
    instance::handle::InstanceHandle handle;
};
struct RetryCreateLocal {
    instance::handle::InstanceHandle handle;
};
struct DeleteInstance {
    instance::handle::InstanceHandle handle;
};
struct Launch {
    instance::handle::InstanceHandle handle;
    std::optional<auth::storage::AccountKey> account;
};
struct KillLaunch {
    instance::handle::InstanceHandle handle;
};
struct AddBackendUrl {
    utils::url::Url url;
};
struct RemoveBackendUrl {
    utils::url::Url url;
};
struct StartAddAccount {
    auth::providers::AuthProviderConfig provider;
};
struct SubmitOfflineNickname {
    std::string nickname;
};
struct RemoveAccount {
    auth::storage::AccountKey account;
};
// Has the same fields as SetInstanceAccountOverride, so only the type, tag 12 against 13, tells
// the two apart.
struct SetInstanceSelectedAccount {
    instance::handle::InstanceHandle handle;
    std::optional<auth::storage::AccountKey> account;
};
struct SetInstanceAccountOverride {
    instance::handle::InstanceHandle handle;
    std::optional<auth::storage::AccountKey> account;
};
// No field is optional, so the request states all the settings at once. To change one, fill in the
// others with their current values; left out, they arrive as an empty language and false.
struct SetLauncherSettings {
    std::string language;
    bool hide_window_after_launch = false;
    bool hide_usernames_in_cards = false;
};
struct SetInstanceMemory {
    instance::handle::InstanceHandle handle;
    // A present 0 is a value, not a reset.
    std::optional<std::uint64_t> memory_mb;  // none: reset
};
struct SetInstanceJvmOpts {
    instance::handle::InstanceHandle handle;
    std::optional<std::string> jvm_opts;  // none: reset
};
struct SetInstanceJvmGcOpts {
    instance::handle::InstanceHandle handle;
    instance::user_settings::JvmGcOpts gc = instance::user_settings::JvmGcOpts::Default;
};
struct SetInstanceJavaPath {
    instance::handle::InstanceHandle handle;
    std::optional<std::string> java_path;
};
struct SetInstanceUseNativeGlfw {
    instance::handle::InstanceHandle handle;
    bool use_native_glfw = false;
};
struct SetOptionalModSetEnabled {
    instance::handle::InstanceHandle handle;
    std::string set_id;
    bool enabled = false;
};
struct SetLaunchAfterInstall {
    instance::handle::InstanceHandle handle;
    bool launch_after_install = false;
};
struct ResolveJavaPath {
    instance::handle::InstanceHandle handle;
};
struct StartCreateLocal {
    std::string name;
    std::string game_version;
    instance::loader::LoaderKind loader = instance::loader::LoaderKind::Vanilla;
    std::optional<std::string> loader_version;
};
struct FetchLocalCreateVersions {};
struct FetchLoaderVersions {
    instance::loader::LoaderKind loader = instance::loader::LoaderKind::Vanilla;
    std::string game_version;
};
struct ProceedFromUpdate {};
struct CancelAuth {};
struct DeleteLauncherData {};
struct Shutdown {};
}  // namespace request

// The order of this list, not that of the structs above, sets the tags: RefreshAll is 0 and
// Shutdown 29. Adding a request at the end keeps the existing numbers.
struct MessageToBackend
    : Union<request::RefreshAll, request::Install, request::CancelInstall,
            request::RetryCreateLocal, request::DeleteInstance, request::Launch,
            request::KillLaunch, request::AddBackendUrl, request::RemoveBackendUrl,
            request::StartAddAccount, request::SubmitOfflineNickname, request::RemoveAccount,
            request::SetInstanceSelectedAccount, request::SetInstanceAccountOverride,
            request::SetLauncherSettings, request::SetInstanceMemory, request::SetInstanceJvmOpts,
            request::SetInstanceJvmGcOpts, request::SetInstanceJavaPath,
            request::SetInstanceUseNativeGlfw, request::SetOptionalModSetEnabled,
            request::SetLaunchAfterInstall, request::ResolveJavaPath, request::StartCreateLocal,
            request::FetchLocalCreateVersions, request::FetchLoaderVersions,
            request::ProceedFromUpdate, request::CancelAuth, request::DeleteLauncherData,
            request::Shutdown> {
    using Union::Union;
};

// The backend's messages to the user interface, in tag order.
namespace to_frontend {
struct Instances {
    SharedList<InstanceView> instances;
};
// Carries the tasks of one instance by handle, so progress can go out without sending the whole
// list of InstanceView records again.
struct InstanceTasks {
    instance::handle::InstanceHandle handle;
    SharedList<InstanceTaskView> tasks;
};
struct Accounts {
    SharedList<AccountView> accounts;
};
struct Backends {
    SharedList<BackendStatus> backends;
};
struct LauncherSettings {
    LauncherSettingsView settings;
};
struct AuthPrompt {
    AuthPromptContext context;
    auth::flow::AuthMessage message;
};
// Names no context, so it cannot single out one of several prompts.
struct AuthPromptCleared {};
struct Notification {
    SharedText text;
    NotificationLevel level = NotificationLevel::Info;
};
struct InstanceExited {
    instance::handle::InstanceHandle handle;
    // Has no default, so the message cannot be built without choosing an outcome.
    LaunchOutcome outcome;
};
struct LocalCreateVersions {
    std::string latest_release;
    SharedList<std::pair<std::string, std::string>> versions;  // (id, type)
    // Nothing ties this to `versions`: both may be unset, so a reader checks the error and also
    // checks the list for null.
    std::optional<SharedText> error;
};
// Repeats the loader and game version that FetchLoaderVersions asks for, so an answer can be
// matched to its question even if another choice was made meanwhile.
struct LoaderVersions {
    std::string game_version;
    instance::loader::LoaderKind loader = instance::loader::LoaderKind::Vanilla;
    SharedList<std::string> versions;
    std::optional<SharedText> error;
};
struct UpdateState {
    // The qualifier is needed: inside this struct the plain name UpdateState means the struct
    // itself, which is still incomplete here.
    message::UpdateState state;
};
struct JavaResolved {
    instance::handle::InstanceHandle handle;
    std::optional<SharedText> path;
};
struct QuitApp {};
}  // namespace to_frontend

struct MessageToFrontend
    : Union<to_frontend::Instances, to_frontend::InstanceTasks, to_frontend::Accounts,
            to_frontend::Backends, to_frontend::LauncherSettings, to_frontend::AuthPrompt,
            to_frontend::AuthPromptCleared, to_frontend::Notification, to_frontend::InstanceExited,
            to_frontend::LocalCreateVersions, to_frontend::LoaderVersions, to_frontend::UpdateState,
            to_frontend::JavaResolved, to_frontend::QuitApp> {
    using Union::Union;
};

}  // namespace bridge::message

// Diagnostic form of a prompt context, for log lines.
template <>
struct fmt::formatter<bridge::message::AuthPromptContext> : fmt::formatter<std::string_view> {
    // The parse step inherited from the string_view formatter accepts a width or alignment, but
    // the text is written straight to the output, so such a specification has no effect.
    template <class Context>
    auto format(const bridge::message::AuthPromptContext& context, Context& ctx) const {
        if (const auto* instance = context.get_if<bridge::message::AuthPromptContext::Instance>()) {
            return fmt::format_to(ctx.out(), "Instance {{ handle: {} }}", instance->handle.debug());
        }
        // Reached for whatever is not Instance, so a third alternative would also print as
        // AddAccount until it gets its own branch.
        return fmt::format_to(ctx.out(), "AddAccount");
    }
};
