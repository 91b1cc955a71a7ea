#pragma once

// The vocabulary every part of sign-in shares: the provider description
// (which service signs a player in, with its few settings; carried by
// manifests, instance metadata and the account store as "auth_backend"),
// the provider interface that each service implements, and its error.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "auth/providers/elyby.hpp"
#include "auth/providers/microsoft.hpp"
#include "auth/providers/offline.hpp"
#include "auth/providers/telegram.hpp"
#include "auth/user_info.hpp"
#include "utils/async/runtime.hpp"
#include "utils/net/http.hpp"
#include "utils/system/opener.hpp"
#include "utils/text/json.hpp"

namespace auth::flow {
class AuthMessageProvider;
}

namespace auth::providers {

// A provider description. Plain value: copies are independent, equality is
// by kind and, for Telegram and Ely.by, every text byte for byte.
struct AuthProviderConfig : std::variant<microsoft::MicrosoftAuthProvider, telegram::TGAuthProvider,
                                         elyby::ElyByAuthProvider, offline::OfflineAuthProvider> {
    using variant::variant;

    enum class Kind { Microsoft, Telegram, ElyBy, Offline };
    Kind kind() const { return static_cast<Kind>(index()); }

    AuthProviderConfig clone() const { return *this; }

    // "Microsoft(MicrosoftAuthProvider)", "Telegram(TGAuthProvider {
    // auth_base_url: "..." })", "ElyBy(ElyByAuthProvider { client_id: "...",
    // client_secret: ***, launcher_name: "..." })": the client secret is
    // never shown.
    std::string debug() const;

    bool operator==(const AuthProviderConfig& other) const {
        return static_cast<const variant&>(*this) == static_cast<const variant&>(other);
    }
};

// What `authenticate` and `refresh` produce.
struct AuthTokens {
    std::string access_token;
    std::optional<std::string> refresh_token;

    bool operator==(const AuthTokens&) const = default;
};

struct AuthProviderError {
    enum class Kind { Microsoft, Telegram, ElyBy };
    Kind kind = Kind::Microsoft;
    // The failed provider's own error, of the kind's provider.
    std::variant<microsoft::MicrosoftAuthError, telegram::TelegramAuthError, elyby::ElyByAuthError>
        source;

    AuthProviderError() = default;
    AuthProviderError(microsoft::MicrosoftAuthError e)
        : kind(Kind::Microsoft), source(std::move(e)) {}
    AuthProviderError(telegram::TelegramAuthError e) : kind(Kind::Telegram), source(std::move(e)) {}
    AuthProviderError(elyby::ElyByAuthError e) : kind(Kind::ElyBy), source(std::move(e)) {}

    // "microsoft authentication flow failed: {}" and the like.
    std::string message() const;
    // "Microsoft(...)" with the provider error's diagnostic text.
    std::string debug() const;
    // The HTTP client's error down the chain of causes, if any.
    const utils::http::Error* http_error() const;
    // The provider's own network kind failed with a status from 400 to 499:
    // the service no longer accepts the token that was sent.
    bool is_rejected_token() const;
    bool operator==(const AuthProviderError&) const = default;
};

// Everything a provider needs besides its description: the services it
// talks to, its waiting times and the system opener. The defaults are the
// real services and the desktop's opener.
struct ProviderOptions {
    microsoft::MicrosoftSettings microsoft;
    elyby::ElyBySettings elyby;
    telegram::TelegramSettings telegram;
    std::shared_ptr<utils::opener::Opener> opener = utils::opener::system_opener();
};

// The provider interface. A provider is used by one sign-in at a time; each
// operation is awaited before the next one starts, and a caller may abandon
// any of them at an await point (everything in flight is then released).
class AuthProvider {
  public:
    virtual ~AuthProvider() = default;

    // Signs the player in from scratch, showing what to do through `prompt`.
    virtual utils::runtime::Task<std::expected<AuthTokens, AuthProviderError>> authenticate(
        utils::http::Client client, std::shared_ptr<flow::AuthMessageProvider> prompt) = 0;
    // Renews the tokens; none when this provider cannot, so the player has to
    // sign in again.
    virtual utils::runtime::Task<std::expected<std::optional<AuthTokens>, AuthProviderError>>
    refresh(utils::http::Client client, std::string refresh_token) = 0;
    // The player's profile, which also checks the access token.
    virtual utils::runtime::Task<std::expected<user_info::UserInfo, AuthProviderError>>
    get_user_info(utils::http::Client client, std::string access_token) = 0;
    // The authentication server to hand to the game's authlib-injector
    // agent; none when the game needs no agent.
    virtual std::optional<std::string> get_injector_url() const = 0;
};

// Builds the provider a description names; the provider keeps copies of
// what it needs, so the description may go away while it lives.
std::unique_ptr<AuthProvider> get_provider(const AuthProviderConfig& config,
                                           const ProviderOptions& options = {});

// `get_injector_url` of the provider the description names.
std::optional<std::string> get_injector_url(const AuthProviderConfig& config,
                                            const ProviderOptions& options = {});

namespace detail {
// Each provider module builds its own.
std::unique_ptr<AuthProvider> make_provider(const microsoft::MicrosoftAuthProvider& config,
                                            const ProviderOptions& options);
std::unique_ptr<AuthProvider> make_provider(const telegram::TGAuthProvider& config,
                                            const ProviderOptions& options);
std::unique_ptr<AuthProvider> make_provider(const elyby::ElyByAuthProvider& config,
                                            const ProviderOptions& options);
std::unique_ptr<AuthProvider> make_provider(const offline::OfflineAuthProvider& config,
                                            const ProviderOptions& options);
}  // namespace detail

}  // namespace auth::providers

template <>
struct utils::json::Tagged<auth::providers::AuthProviderConfig> {
    static constexpr std::string_view name = "AuthProviderConfig";
    static constexpr std::string_view tag = "type";
    static constexpr std::array<std::string_view, 4> texts = {"microsoft", "telegram", "ely.by",
                                                              "offline"};
};
