/*
 * Turns provider descriptions and provider errors into text, decides whether a failure means a
 * refused token, and builds live providers. The text and the decision read whichever variant
 * alternative is held; construction goes through std::visit, so the payload's type picks the
 * detail::make_provider overload. The injector lookup follows the same path and drops the provider
 * once it has answered.
 */
#include "auth/providers/base.hpp"

#include <fmt/format.h>

#include "utils/error.hpp"

using auth::providers::elyby::ElyByAuthProvider;
using auth::providers::telegram::TGAuthProvider;

namespace auth::providers {

std::string AuthProviderConfig::debug() const {
    switch (kind()) {
        case Kind::Microsoft:
            return "Microsoft(MicrosoftAuthProvider)";
        case Kind::Telegram:
            return fmt::format("Telegram(TGAuthProvider {{ auth_base_url: {} }})",
                               utils::json::quoted(std::get<TGAuthProvider>(*this).auth_base_url));
        case Kind::ElyBy: {
            const auto& p = std::get<ElyByAuthProvider>(*this);
            return fmt::format(
                "ElyBy(ElyByAuthProvider {{ client_id: {}, client_secret: ***, launcher_name: {} "
                "}})",
                utils::json::quoted(p.client_id), utils::json::quoted(p.launcher_name));
        }
        case Kind::Offline:
            return "Offline(OfflineAuthProvider)";
    }
    // Reached when kind() matches no case, as with a valueless variant, whose index is
    // variant_npos.
    return {};
}

namespace {

// Rows follow the declaration order of AuthProviderError::Kind. Offline has no row because it has
// no error alternative.
constexpr std::array<utils::error::KindText, 3> ERROR_KINDS = {{
    {"Microsoft", "microsoft authentication flow failed"},
    {"Telegram", "telegram authentication flow failed"},
    {"ElyBy", "ely.by authentication flow failed"},
}};

}  // namespace

std::string AuthProviderError::message() const {
    return utils::error::kind_message(ERROR_KINDS, kind, true, source);
}

std::string AuthProviderError::debug() const {
    return utils::error::kind_debug(ERROR_KINDS, kind, true, source);
}

const utils::http::Error* AuthProviderError::http_error() const {
    return std::visit([](const auto& e) { return e.http_error(); }, source);
}

bool AuthProviderError::is_rejected_token() const {
    const utils::http::Error* http = nullptr;
    // An Ely.by ExchangeCode failure can hold an HTTP error too, but it concerns the sign-in code
    // and not an access token, so the kind is checked before http_error() is asked.
    if (const auto* ms = std::get_if<microsoft::MicrosoftAuthError>(&source)) {
        if (ms->kind == microsoft::MicrosoftAuthError::Kind::Http) {
            http = ms->http_error();
        }
    } else if (const auto* tg = std::get_if<telegram::TelegramAuthError>(&source)) {
        http = tg->http_error();
    } else if (const auto* ely = std::get_if<elyby::ElyByAuthError>(&source)) {
        if (ely->kind == elyby::ElyByAuthError::Kind::Http) {
            http = ely->http_error();
        }
    }
    if (http == nullptr || !http->is_status()) {
        return false;
    }
    // A missing status becomes 0 and falls outside the range. 401 gives true, 500 gives false.
    auto status = http->status().value_or(0);
    return status >= 400 && status <= 499;
}

std::unique_ptr<AuthProvider> get_provider(const AuthProviderConfig& config,
                                           const ProviderOptions& options) {
    return std::visit([&](const auto& payload) { return detail::make_provider(payload, options); },
                      static_cast<const AuthProviderConfig::variant&>(config));
}

std::optional<std::string> get_injector_url(const AuthProviderConfig& config,
                                            const ProviderOptions& options) {
    return get_provider(config, options)->get_injector_url();
}

}  // namespace auth::providers
