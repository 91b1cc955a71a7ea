#pragma once

// The one driver of every sign-in: from a provider description and maybe a
// stored account it tries the stored token, refreshes, or signs in from
// scratch, in at most ten steps so a provider whose tokens are always
// rejected cannot keep the player in an endless cycle of sign-ins.
//
// Also the prompt interface through which providers ask the player to act.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "auth/providers/base.hpp"
#include "auth/user_info.hpp"
#include "utils/async/runtime.hpp"
#include "utils/net/http.hpp"

namespace auth::flow {

// What a sign-in asks the player to do. It carries a sign-in code, so it is
// never written to a log.
struct AuthMessage {
    // Open the link and enter the code there (Microsoft device code).
    struct LinkCode {
        std::string url;
        std::string code;
        bool operator==(const LinkCode&) const = default;
    };
    // Open the link (Ely.by, Telegram).
    struct Link {
        std::string url;
        bool operator==(const Link&) const = default;
    };
    std::variant<LinkCode, Link> value;
    bool operator==(const AuthMessage&) const = default;
};

// The sign-in prompt, supplied by whoever starts a sign-in and shared with
// it. Implementations must be safe to call from any thread at any time;
// none of the operations fails.
class AuthMessageProvider {
  public:
    virtual ~AuthMessageProvider() = default;

    // Show this prompt, replacing any shown one.
    virtual utils::runtime::Task<void> set_message(AuthMessage message) = 0;
    // The prompt now shown, if any.
    virtual utils::runtime::Task<std::optional<AuthMessage>> get_message() = 0;
    // Take the prompt away.
    virtual utils::runtime::Task<void> clear() = 0;
    // The nickname for an offline sign-in.
    virtual utils::runtime::Task<std::string> request_offline_nickname() = 0;
    // Whether a nickname still has to be asked for.
    virtual utils::runtime::Task<bool> need_offline_nickname() = 0;
    // Remember the nickname for later `request_offline_nickname` calls.
    virtual utils::runtime::Task<void> set_offline_nickname(std::string nickname) = 0;
};

enum class AuthFlowState { Authenticate, Refresh, FetchUserInfo, Success };

inline constexpr std::int32_t MAX_AUTH_STEPS = 10;

struct PerformAuthError {
    enum class Kind { AuthProvider, InfiniteAuthLoop, MissingAuthResultData };
    Kind kind = Kind::InfiniteAuthLoop;
    // AuthProvider: the provider's error.
    std::variant<std::monostate, providers::AuthProviderError> source;

    // "authentication provider failed: {}", "authentication loop exceeded
    // max iterations", "auth flow reached success state without tokens".
    std::string message() const;
    std::string debug() const;
    // The HTTP client's error down the chain of causes, if any.
    const utils::http::Error* http_error() const;
    const providers::AuthProviderError* provider_error() const {
        return std::get_if<providers::AuthProviderError>(&source);
    }
    bool operator==(const PerformAuthError&) const = default;
};

// Signs the account in with the provider the description names. A stored
// account's tokens are checked first (its profile is read afresh), then
// refreshed, then replaced by a new sign-in, as the service's answers
// require. The flow stores nothing and calls none of the prompt's
// operations itself; clearing the prompt afterwards is the caller's job.
// Abandoning the returned task at an await point abandons the provider's
// requests and listeners with it.
utils::runtime::Task<std::expected<user_info::AccountData, PerformAuthError>> perform_auth(
    providers::AuthProviderConfig config, utils::http::Client client,
    std::shared_ptr<AuthMessageProvider> prompt,
    std::optional<user_info::AccountData> stored = std::nullopt,
    providers::ProviderOptions options = {});

// The same flow over a provider built elsewhere (tests script one).
utils::runtime::Task<std::expected<user_info::AccountData, PerformAuthError>> perform_auth_with(
    std::unique_ptr<providers::AuthProvider> provider, utils::http::Client client,
    std::shared_ptr<AuthMessageProvider> prompt, std::optional<user_info::AccountData> stored);

}  // namespace auth::flow
