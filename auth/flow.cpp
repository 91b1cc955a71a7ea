/*
 * Runs a sign-in as a state machine: a stored account starts at the profile read, anything else at
 * a new sign-in, and each turn of one loop runs one state that picks the next or ends the flow.
 * Tokens from a sign-in or a renewal go into `to_check`, are copied to `current` when their
 * profile is read, and leave together with that profile as the finished account. A provider's
 * error comes back wrapped in PerformAuthError, whose texts and HTTP lookup reach down into it.
 */
#include "auth/flow.hpp"

#include "utils/error.hpp"

using utils::runtime::Task;

namespace auth::flow {

using providers::AuthProvider;
using providers::AuthProviderError;
using providers::AuthTokens;
using user_info::AccountData;
using user_info::UserInfo;

std::string PerformAuthError::message() const {
    switch (kind) {
        case Kind::AuthProvider:
            return utils::error::with_cause("authentication provider failed",
                                            utils::error::cause_message(source));
        case Kind::InfiniteAuthLoop:
            return "authentication loop exceeded max iterations";
        case Kind::MissingAuthResultData:
            return "auth flow reached success state without tokens";
    }
    // Reached only if `kind` holds a value outside the enumerators; the switch has no default.
    return {};
}

std::string PerformAuthError::debug() const {
    switch (kind) {
        case Kind::AuthProvider:
            return "AuthProvider(" + utils::error::cause_debug(source) + ")";
        case Kind::InfiniteAuthLoop:
            return "InfiniteAuthLoop";
        case Kind::MissingAuthResultData:
            return "MissingAuthResultData";
    }
    return {};
}

// Null in two cases: the flow itself failed, so `source` holds no provider error, or the
// provider's error has no HTTP error beneath it.
const utils::http::Error* PerformAuthError::http_error() const {
    const auto* provider = provider_error();
    return provider != nullptr ? provider->http_error() : nullptr;
}

namespace {

std::unexpected<PerformAuthError> provider_failed(AuthProviderError error) {
    return std::unexpected(
        PerformAuthError{PerformAuthError::Kind::AuthProvider, std::move(error)});
}

}  // namespace

Task<std::expected<AccountData, PerformAuthError>> perform_auth_with(
    std::unique_ptr<AuthProvider> provider, utils::http::Client client,
    std::shared_ptr<AuthMessageProvider> prompt, std::optional<AccountData> stored) {
    AuthFlowState state = AuthFlowState::Authenticate;
    // The tokens most recently checked, or before any check the stored ones.
    std::optional<AuthTokens> current;
    // The tokens to check next (FetchUserInfo) and the profile read (Success).
    AuthTokens to_check;
    UserInfo profile;
    if (stored) {
        // Only the tokens of the stored account are used. Its user info is never read, as the
        // result takes the profile fetched below.
        current = AuthTokens{std::move(stored->access_token), std::move(stored->refresh_token)};
        to_check = *current;
        state = AuthFlowState::FetchUserInfo;
    }

    for (std::int32_t step = 0;; ++step) {
        // Checked before every state, Success included, so steps 0 to 9 run and a flow still
        // unfinished at step 10 fails.
        if (step >= MAX_AUTH_STEPS) {
            co_return std::unexpected(
                PerformAuthError{PerformAuthError::Kind::InfiniteAuthLoop, {}});
        }
        switch (state) {
            case AuthFlowState::Authenticate: {
                // `client` and `prompt` are not moved, because a later turn may need them again.
                auto tokens = co_await provider->authenticate(client, prompt);
                if (!tokens) {
                    co_return provider_failed(std::move(tokens.error()));
                }
                to_check = std::move(*tokens);
                state = AuthFlowState::FetchUserInfo;
                break;
            }
            case AuthFlowState::Refresh: {
                // After a sign-in that gave no refresh token this step calls no provider, yet it
                // still uses up one of the ten.
                if (!current || !current->refresh_token) {
                    state = AuthFlowState::Authenticate;
                    break;
                }
                auto tokens = co_await provider->refresh(client, *current->refresh_token);
                if (!tokens) {
                    co_return provider_failed(std::move(tokens.error()));
                }
                // Two layers: an error in the outer one has ended the flow above, while an empty
                // optional inside a good answer means no renewed tokens and leads to a new
                // sign-in.
                if (!*tokens) {
                    state = AuthFlowState::Authenticate;
                    break;
                }
                to_check = std::move(**tokens);
                state = AuthFlowState::FetchUserInfo;
                break;
            }
            case AuthFlowState::FetchUserInfo: {
                // Copied before the check, so that Refresh finds the refresh token belonging to
                // the access token just rejected, not an older one.
                current = to_check;
                auto info = co_await provider->get_user_info(client, to_check.access_token);
                // Only a rejected token is worth another round; other errors, such as a time-out
                // or a status 500, end the flow.
                if (info) {
                    profile = std::move(*info);
                    state = AuthFlowState::Success;
                } else if (info.error().is_rejected_token()) {
                    state = AuthFlowState::Refresh;
                } else {
                    co_return provider_failed(std::move(info.error()));
                }
                break;
            }
            case AuthFlowState::Success: {
                // Success is entered only from FetchUserInfo, so these are the tokens the profile
                // was read with.
                if (!current) {
                    co_return std::unexpected(
                        PerformAuthError{PerformAuthError::Kind::MissingAuthResultData, {}});
                }
                co_return AccountData{std::move(current->access_token),
                                      std::move(current->refresh_token), std::move(profile)};
            }
        }
    }
}

Task<std::expected<AccountData, PerformAuthError>> perform_auth(
    providers::AuthProviderConfig config, utils::http::Client client,
    std::shared_ptr<AuthMessageProvider> prompt, std::optional<AccountData> stored,
    providers::ProviderOptions options) {
    auto provider = providers::get_provider(config, options);
    co_return co_await perform_auth_with(std::move(provider), std::move(client), std::move(prompt),
                                         std::move(stored));
}

}  // namespace auth::flow
