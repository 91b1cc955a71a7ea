/*
 * Turns launch errors into readable text and builds the account used for offline play. An error
 * carries a kind and a payload; the kind picks the sentence, and the payload is read as the type
 * that belongs to that kind. Offline accounts are computed from the nickname and a fixed provider
 * id, so the same nickname gives the same account key each time.
 */
#include "backend/launch.hpp"

#include <fmt/format.h>

#include <string>

#include "auth/providers/offline.hpp"
#include "utils/json.hpp"

namespace backend::launch {

namespace {
// RFC 4122's URL name space, 6ba7b811-9dad-11d1-80b4-00c04fd430c8.
constexpr utils::uuid::Uuid NAMESPACE_URL = {{0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1, 0x80,
                                              0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8}};

// Falls back to a shared empty value when the payload holds another type, so a kind with the wrong
// payload still gives a sentence instead of throwing. On a match the reference points into the
// error itself and must not outlive it.
template <class T>
const T& payload_as(const LaunchError& error) {
    static const T empty{};
    const auto* value = std::get_if<T>(&error.payload);
    return value != nullptr ? *value : empty;
}
}  // namespace

// The user name goes through JSON quoting, so a quote inside it stays readable: St"eve comes out
// as "St\"eve" after the provider id.
std::string account_key_text(const AccountKey& key) {
    return fmt::format("({}, {})", utils::uuid::to_string(key.provider_id),
                       utils::json::quoted(key.username));
}

std::string LaunchError::message() const {
    using K = Kind;
    switch (kind) {
        case K::InstanceNotFound:
            return fmt::format("installed instance {} was not found",
                               payload_as<InstanceHandle>(*this).as_str());
        case K::AccountNotFound:
            return fmt::format("account {} was not found",
                               account_key_text(payload_as<AccountKey>(*this)));
        case K::IncompatibleAccount: {
            const auto& incompatible = payload_as<Incompatible>(*this);
            return fmt::format("account {} is not compatible with required auth provider {}",
                               account_key_text(incompatible.account),
                               incompatible.required.debug());
        }
        case K::NoCompatibleAccount:
            return fmt::format("no account is available for auth provider {}",
                               payload_as<AuthProviderConfig>(*this).debug());
        case K::NoAccount:
            return "no account is available for launch";
        case K::MissingClasspathEntry:
            return fmt::format("classpath entry does not exist: {}",
                               payload_as<std::string>(*this));
        case K::MissingAuthlibInjector:
            return fmt::format("authlib-injector is missing at {}", payload_as<std::string>(*this));
        case K::InstanceMetadata: {
            const auto* error = std::get_if<InstanceMetadataError>(&payload);
            return fmt::format("failed while processing instance metadata: {}",
                               error != nullptr ? error->message() : std::string());
        }
        case K::Auth:
            return fmt::format("authentication failed: {}",
                               payload_as<PerformAuthError>(*this).message());
        case K::Io:
            return fmt::format("file I/O failed while launching: {}",
                               payload_as<utils::files::IoError>(*this).message());
        case K::JavaPrepare:
            return fmt::format("failed to prepare Java for launch: {}",
                               payload_as<std::string>(*this));
        case K::HeapTooSmall:
            return fmt::format(
                "maximum heap of {} MiB is too small, the game needs at least 128 MiB",
                payload_as<std::uint64_t>(*this));
    }
    // Reached only when the kind holds a value outside the cases above; the text is then empty.
    return {};
}

// A version-3 UUID is a hash of name space and name, so no id has to be stored. Changing the
// string changes the id, and account keys made with the old one would no longer match.
utils::uuid::Uuid offline_provider_id() {
    return utils::uuid::new_v3(NAMESPACE_URL, "vantor-launcher:offline-provider");
}

// The nickname is used as given, with no trimming or check here. The same name goes into the key
// and the user info, so the two agree.
OfflineAccount offline_account(std::string_view nickname) {
    std::string name(nickname);
    AccountData account{
        name, std::nullopt, {auth::providers::offline::offline_uuid(nickname), name}};
    return OfflineAccount{
        {offline_provider_id(), name}, auth::providers::OfflineAuthProvider{}, std::move(account)};
}

}  // namespace backend::launch
