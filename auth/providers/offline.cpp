/*
 * Lets a plain nickname pass through the same provider interface as an online account. Signing in
 * asks the prompt for the name and stores it as the access token, and get_user_info later turns
 * that token back into a user name and a UUID.
 */
#include "auth/providers/offline.hpp"

#include "auth/flow.hpp"
#include "auth/providers/base.hpp"

using auth::providers::offline::OfflineAuthProvider;
using utils::runtime::Task;

namespace auth::providers {

namespace offline {

// The bytes are hashed as given, so the same nickname gives the same UUID each time, while "Notch"
// and "notch" are different players.
utils::uuid::Uuid offline_uuid(std::string_view nickname) {
    return utils::uuid::new_v3(utils::uuid::NAMESPACE_DNS, nickname);
}

namespace {

// The nickname is the access token; nothing is checked or sent anywhere.
class OfflineProvider final : public AuthProvider {
  public:
    Task<std::expected<AuthTokens, AuthProviderError>> authenticate(
        utils::http::Client, std::shared_ptr<flow::AuthMessageProvider> prompt) override {
        auto nickname = co_await prompt->request_offline_nickname();
        co_return AuthTokens{std::move(nickname), std::nullopt};
    }

    Task<std::expected<std::optional<AuthTokens>, AuthProviderError>> refresh(
        utils::http::Client, std::string) override {
        // An empty success, not an error: there is nothing to renew.
        co_return std::nullopt;
    }

    Task<std::expected<user_info::UserInfo, AuthProviderError>> get_user_info(
        utils::http::Client, std::string access_token) override {
        // Must come before the next line, which moves the nickname away.
        auto uuid = offline_uuid(access_token);
        co_return user_info::UserInfo{uuid, std::move(access_token)};
    }

    std::optional<std::string> get_injector_url() const override { return std::nullopt; }
};

}  // namespace

}  // namespace offline

std::unique_ptr<AuthProvider> detail::make_provider(const OfflineAuthProvider&,
                                                    const ProviderOptions&) {
    return std::make_unique<offline::OfflineProvider>();
}

}  // namespace auth::providers
