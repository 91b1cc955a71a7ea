#pragma once

// Launching an instance: the error of launching, the offline account, the
// sign-in before a launch, and the game's Java command line built from the
// installed instance's metadata, the signed-in account and the instance's
// settings.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "auth/flow.hpp"
#include "auth/providers/base.hpp"
#include "auth/user_info.hpp"
#include "backend/events.hpp"
#include "backend/jobs/auth_prompt.hpp"
#include "bridge/handle.hpp"
#include "instance/arguments.hpp"
#include "instance/handle.hpp"
#include "instance/instance_metadata.hpp"
#include "instance/user_settings.hpp"
#include "utils/async/runtime.hpp"
#include "utils/files/files.hpp"
#include "utils/files/paths.hpp"
#include "utils/net/http.hpp"
#include "utils/system/process.hpp"

namespace backend::launch {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Errors

// An account key as messages show it: (provider id, "user name").
std::string account_key_text(const auth::storage::AccountKey& key);

struct LaunchError {
    enum class Kind {
        InstanceNotFound,
        AccountNotFound,
        IncompatibleAccount,
        NoCompatibleAccount,
        NoAccount,
        MissingClasspathEntry,
        MissingAuthlibInjector,
        InstanceMetadata,
        Auth,
        Io,
        JavaPrepare,
        // A maximum heap too small for the game's JVM to start with.
        HeapTooSmall,
    };
    struct Incompatible {
        auth::storage::AccountKey account;
        auth::providers::AuthProviderConfig required;
        bool operator==(const Incompatible&) const = default;
    };
    // What the kind carries: nothing, a handle, an account key, an account
    // with the provider it lacks, a provider, a text (a path, a missing
    // artifact, the cause of a Java failure), the lower error, or the heap
    // size in MiB.
    using Source =
        std::variant<std::monostate, instance::handle::InstanceHandle, auth::storage::AccountKey,
                     Incompatible, auth::providers::AuthProviderConfig, std::string,
                     instance::instance_metadata::InstanceMetadataError,
                     auth::flow::PerformAuthError, utils::files::IoError,
                     utils::process::SpawnError, std::uint64_t>;

    Kind kind = Kind::NoAccount;
    Source source;

    static LaunchError metadata(instance::instance_metadata::InstanceMetadataError error) {
        return {Kind::InstanceMetadata, std::move(error)};
    }
    static LaunchError missing_classpath_entry(std::string path) {
        return {Kind::MissingClasspathEntry, std::move(path)};
    }
    static LaunchError missing_authlib_injector(std::string what) {
        return {Kind::MissingAuthlibInjector, std::move(what)};
    }
    static LaunchError auth(auth::flow::PerformAuthError error) {
        return {Kind::Auth, std::move(error)};
    }

    // "installed instance {} was not found", "account {} was not found",
    // "account {} is not compatible with required auth provider {}", "no
    // account is available for auth provider {}", "no account is available
    // for launch", "classpath entry does not exist: {}", "authlib-injector
    // is missing at {}", "failed while processing instance metadata: {}",
    // "authentication failed: {}", "file I/O failed while launching: {}",
    // "failed to prepare Java for launch: {}", "maximum heap of {} MiB is
    // too small, the game needs at least 128 MiB". No access token is ever
    // part of it.
    std::string message() const;
    bool operator==(const LaunchError&) const = default;
};

// ---------------------------------------------------------------------------
// The offline account

struct OfflineAccount {
    auth::storage::AccountKey key;
    auth::providers::AuthProviderConfig provider;
    auth::user_info::AccountData account;
};

// The id the offline provider is known by: the version-3 UUID of
// "vantor-launcher:offline-provider" in the URL name space.
utils::uuid::Uuid offline_provider_id();

// The offline account for a nickname: its access token and user name are the
// nickname, the player UUID is derived from it. Touches no file.
OfflineAccount offline_account(std::string_view nickname);

// ---------------------------------------------------------------------------
// Sign-in before a launch

// The sign-in prompt of one instance: prompts go to the user interface for
// that instance, and the service loop learns which instance's prompt is
// open. Shared between the caller and the sign-in flow; sends to a side that
// is gone are dropped.
class InstanceAuthMessages final : public auth_prompt::PromptState {
  public:
    InstanceAuthMessages(bridge::handle::FrontendSender frontend,
                         instance::handle::InstanceHandle handle,
                         backend::events::ActivityId activity, backend::events::EventSender events);

    // Keeps the prompt, then sends `AuthPrompt` for the instance and
    // `InstanceAuthMessage` with its handle and activity.
    utils::runtime::Task<void> set_message(auth::flow::AuthMessage message) override;
    // Drops the prompt, then sends `AuthPromptCleared` and
    // `InstanceAuthMessage` without a handle.
    utils::runtime::Task<void> clear() override;

  private:
    bridge::handle::FrontendSender frontend_;
    instance::handle::InstanceHandle handle_;
    backend::events::ActivityId activity_;
    backend::events::EventSender events_;
};

struct AuthenticatedAccount {
    // What to launch with.
    auth::user_info::AccountData account;
    // The signed-in data when it differs from the stored data: to be stored.
    std::optional<auth::user_info::AccountData> updated;
    auth::providers::AuthProviderConfig provider;
    // Whether the provider signed the player in just now.
    bool online = false;
};

// Whether a failed sign-in failed because the provider could not be reached:
// the connection was never made, the request timed out, the answer was
// status 524, or the provider gave up waiting for the player (Microsoft and
// Ely.by).
bool is_network_failure(const auth::flow::PerformAuthError& error);

// Signs the stored account in again with its provider. The offline provider
// touches nothing and gives the stored data back. When the provider cannot
// be reached the stored data is used: logged as a warning, the prompt
// cleared and the player told with a Warning notification. Any other failure
// is the `Auth` error.
utils::runtime::Task<std::expected<AuthenticatedAccount, LaunchError>> authenticate_account(
    auth::user_info::AccountData stored, auth::providers::AuthProviderConfig provider,
    utils::http::Client client, std::shared_ptr<InstanceAuthMessages> messages,
    bridge::handle::FrontendSender frontend, auth::providers::ProviderOptions options = {});

// The same with the provider implementation given (tests script one); the
// description still decides the offline case and is handed back.
utils::runtime::Task<std::expected<AuthenticatedAccount, LaunchError>> authenticate_account_with(
    std::unique_ptr<auth::providers::AuthProvider> implementation,
    auth::user_info::AccountData stored, auth::providers::AuthProviderConfig provider,
    utils::http::Client client, std::shared_ptr<InstanceAuthMessages> messages,
    bridge::handle::FrontendSender frontend);

// ---------------------------------------------------------------------------
// The command line

// What the command line is built from. The caller owns what it refers to.
struct LaunchInput {
    // The instance's maximum heap in MiB; none: the metadata's default.
    std::optional<std::uint64_t> xmx_mb;
    const instance::instance_metadata::InstanceMetadata& metadata;
    const auth::providers::AuthProviderConfig& provider;
    const auth::user_info::AccountData& account;
    fs::path data_dir;
    fs::path game_dir;
    // The instance's extra JVM options, one line split at white space.
    std::optional<std::string> jvm_opts;
    // Whether the launch sign-in reached the provider: the user type, and
    // whether the authlib-injector agent is added.
    bool online = false;
    instance::user_settings::JvmGcOpts jvm_gc_opts = instance::user_settings::JvmGcOpts::Default;
    // The major version of the Java that will run the game, when known;
    // garbage-collector flags are chosen for it. Without it, the version the
    // metadata asks for.
    std::optional<std::uint32_t> java_major;
};

struct LaunchArguments {
    std::vector<std::string> jvm_args;
    std::string main_class;
    // These carry the access token in clear text.
    std::vector<std::string> game_args;
    // The positions in `jvm_args` and `game_args` of the arguments built from
    // the access token, which logs never show.
    std::vector<std::size_t> secret_jvm_args;
    std::vector<std::size_t> secret_game_args;
    bool operator==(const LaunchArguments&) const = default;
};

// A placeholder's name and the text that stands for "${name}".
using LaunchVariables = std::vector<std::pair<std::string_view, std::string>>;

// The path's bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string path_string(const fs::path& path);

// The major version in a Java version text: "17.0.2" 17, "1.8.0_392" 8,
// "21" 21, "22-ea" 22; none when it starts with no number.
std::optional<std::uint32_t> java_major_version(std::string_view version);

// The entries that apply on this platform, each value one argument, with
// every "${name}" of a launch variable replaced in one left-to-right pass:
// a replacement is never scanned again, so a value holding a placeholder
// (a player name "${auth_access_token}") stays as it is. Unknown
// placeholders stay in the text. The positions of arguments that took the
// access token are appended to `secret`, when given.
std::vector<std::string> process_args(std::span<const instance::arguments::VariableArgument> args,
                                      const LaunchVariables& variables,
                                      std::vector<std::size_t>* secret = nullptr);

// The JVM arguments, main class and game arguments of the instance. Only
// checks that classpath entries and the authlib-injector jar exist; writes
// nothing, starts nothing.
std::expected<LaunchArguments, LaunchError> build_launch_arguments(const LaunchInput& input);

// The installed instance's "meta.json".
utils::runtime::Task<std::expected<instance::instance_metadata::InstanceMetadata, LaunchError>>
read_metadata(utils::paths::InstanceDirFS dir);

// The game's working directory: the game directory itself.
std::expected<fs::path, LaunchError> game_directory_for_launch(const fs::path& game_dir);

// Every argument after the executable, in order, as logs may show them:
// arguments built from the access token and the one after "--accessToken"
// read "***".
std::vector<std::string> masked_arguments(const LaunchArguments& arguments);

}  // namespace backend::launch
