// Signing the player in again before a launch.

#include <utility>

#include "backend/launch/launch.hpp"
#include "backend/notify.hpp"
#include "backend/texts.hpp"
#include "utils/system/logging.hpp"

using auth::flow::AuthMessage;
using auth::providers::AuthProviderConfig;
using auth::user_info::AccountData;

using auth::flow::PerformAuthError;
using instance::handle::InstanceHandle;
using utils::runtime::Task;

namespace backend::launch {

namespace message = bridge::message;

namespace {
const utils::logging::Logger LOG("launcher_backend::launch");

// A 524 reply counts as unreachable although the request did get a response. Other statuses do
// not: a 500 or a 401 is false here unless the error is also a connect error or a time-out.
bool network_class(const utils::http::Error& error) {
    return error.is_connect() || error.is_timeout() || error.status() == 524;
}
}  // namespace

InstanceAuthMessages::InstanceAuthMessages(bridge::handle::FrontendSender frontend,
                                           InstanceHandle handle,
                                           backend::events::ActivityId activity,
                                           backend::events::EventSender events)
    : frontend_(std::move(frontend)),
      handle_(std::move(handle)),
      activity_(activity),
      events_(std::move(events)) {}

// The prompt goes to keep first because the send below moves it away. The event carries the
// instance handle, which is how a listener tells an opened prompt from the empty handle that clear
// sends.
Task<void> InstanceAuthMessages::set_message(AuthMessage prompt) {
    keep(prompt);
    frontend_.send(message::to_frontend::AuthPrompt{message::AuthPromptContext::Instance{handle_},
                                                    std::move(prompt)});
    events_.send(backend::events::InstanceAuthMessage{handle_, activity_});
    co_return;
}

// Sends both messages even when no prompt was kept, so a caller may clear without first checking
// whether one is open.
Task<void> InstanceAuthMessages::clear() {
    forget();
    frontend_.send(message::to_frontend::AuthPromptCleared{});
    events_.send(backend::events::InstanceAuthMessage{std::nullopt, activity_});
    co_return;
}

// Decides whether a launch may go on with stored data. An error of another kind, or one without a
// provider error attached, is false, and that check also guards the dereference below.
bool is_network_failure(const PerformAuthError& error) {
    if (error.kind != PerformAuthError::Kind::AuthProvider || !error.provider_error()) {
        return false;
    }
    // The Microsoft and Ely.by errors have a kind and an optional HTTP error, while the other
    // alternatives are read through a plain http member. A new provider error without that member
    // will not compile until it gets its own branch.
    return std::visit(
        [](const auto& provider_error) {
            using E = std::decay_t<decltype(provider_error)>;
            if constexpr (std::is_same_v<E, auth::providers::microsoft::MicrosoftAuthError> ||
                          std::is_same_v<E, auth::providers::elyby::ElyByAuthError>) {
                using K = E::Kind;
                // AuthTimeout counts on its own, with no HTTP error needed. For Http the pointer
                // is tested before it is dereferenced, so an Http error without a source is not a
                // network failure.
                return provider_error.kind == K::AuthTimeout ||
                       (provider_error.kind == K::Http && provider_error.http_error() &&
                        network_class(*provider_error.http_error()));
            } else {
                return network_class(provider_error.http);
            }
        },
        error.provider_error()->source);
}

// Ends in one of three ways: signed in online, a launch error, or the stored account with online
// set to false when the service could not be reached.
Task<std::expected<AuthenticatedAccount, LaunchError>> authenticate_account_with(
    std::unique_ptr<auth::providers::AuthProvider> implementation, AccountData stored,
    AuthProviderConfig provider, utils::http::Client client,
    std::shared_ptr<InstanceAuthMessages> messages, bridge::handle::FrontendSender frontend) {
    if (provider.kind() == AuthProviderConfig::Kind::Offline) {
        co_return AuthenticatedAccount{std::move(stored), std::nullopt, std::move(provider), false};
    }
    // Named first: GCC 12 destroys converted temporaries of a co_await twice.
    std::shared_ptr<auth::flow::AuthMessageProvider> prompt = messages;
    // A copy, because stored is needed again below, both to detect changes and as the fallback
    // account.
    std::optional<AccountData> start = stored;
    auto signed_in = co_await auth::flow::perform_auth_with(
        std::move(implementation), std::move(client), std::move(prompt), std::move(start));
    if (signed_in) {
        std::optional<AccountData> updated;
        // updated stays empty when the sign-in returned the same data. It has to be copied here,
        // before the return statement moves the account out.
        if (*signed_in != stored) {
            updated = *signed_in;
        }
        co_return AuthenticatedAccount{std::move(*signed_in), std::move(updated),
                                       std::move(provider), true};
    }
    if (!is_network_failure(signed_in.error())) {
        co_return std::unexpected(LaunchError::auth(std::move(signed_in.error())));
    }
    LOG.warn("Online auth failed due to network error; falling back to stored account data: {}",
             signed_in.error().message());
    // The failed flow may have left a prompt open, so it is closed before the warning is sent.
    // messages is still valid here because prompt took its own share of the pointer.
    co_await messages->clear();
    notify::warning(frontend, texts::AUTH_SERVER_UNREACHABLE.str());
    co_return AuthenticatedAccount{std::move(stored), std::nullopt, std::move(provider), false};
}

Task<std::expected<AuthenticatedAccount, LaunchError>> authenticate_account(
    AccountData stored, AuthProviderConfig provider, utils::http::Client client,
    std::shared_ptr<InstanceAuthMessages> messages, bridge::handle::FrontendSender frontend,
    auth::providers::ProviderOptions options) {
    // The provider is read here, before the next statement moves it into the call.
    auto implementation = auth::providers::get_provider(provider, options);
    co_return co_await authenticate_account_with(std::move(implementation), std::move(stored),
                                                 std::move(provider), std::move(client),
                                                 std::move(messages), std::move(frontend));
}

}  // namespace backend::launch
