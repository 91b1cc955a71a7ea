/*
 * Turns a launch failure into the text a person reads, and derives the account used for playing
 * offline. A LaunchError pairs a kind with a source, and message() lets the kind decide how the
 * source is read. The offline side is pure computation: a nickname goes in, and a key, a provider
 * description and account data come out, all agreeing on the same name.
 */
#include "backend/launch/launch.hpp"

#include <fmt/format.h>

#include <string>

#include "auth/providers/offline.hpp"
#include "utils/error.hpp"
#include "utils/text/json.hpp"

using auth::flow::PerformAuthError;
using auth::providers::AuthProviderConfig;
using auth::storage::AccountKey;
using auth::user_info::AccountData;
using instance::handle::InstanceHandle;

namespace backend::launch {

namespace {
// RFC 4122's URL name space, 6ba7b811-9dad-11d1-80b4-00c04fd430c8.
constexpr utils::uuid::Uuid NAMESPACE_URL = {{0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1, 0x80,
                                              0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8}};
}  // namespace

// The name goes through JSON quoting, so a quote or blank inside it cannot be mistaken for the end
// of the name.
std::string account_key_text(const AccountKey& key) {
    return fmt::format("({}, {})", utils::uuid::to_string(key.provider_id),
                       utils::json::quoted(key.username));
}

// Each case asks for the one source type that belongs to its kind, so code that builds a
// LaunchError must set both to match. A new kind needs its own case here, or its message comes out
// empty.
std::string LaunchError::message() const {
    using utils::error::carried;
    using utils::error::with_cause;
    using K = Kind;
    switch (kind) {
        case K::InstanceNotFound:
            return fmt::format("installed instance {} was not found",
                               carried<InstanceHandle>(source).as_str());
        case K::AccountNotFound:
            return fmt::format("account {} was not found",
                               account_key_text(carried<AccountKey>(source)));
        case K::IncompatibleAccount: {
            const auto& incompatible = carried<Incompatible>(source);
            return fmt::format("account {} is not compatible with required auth provider {}",
                               account_key_text(incompatible.account),
                               incompatible.required.debug());
        }
        case K::NoCompatibleAccount:
            return fmt::format("no account is available for auth provider {}",
                               carried<AuthProviderConfig>(source).debug());
        case K::NoAccount:
            return "no account is available for launch";
        case K::MissingClasspathEntry:
            return with_cause("classpath entry does not exist", carried<std::string>(source));
        case K::MissingAuthlibInjector:
            return fmt::format("authlib-injector is missing at {}", carried<std::string>(source));
        case K::InstanceMetadata:
            return with_cause("failed while processing instance metadata",
                              utils::error::lower_message(source));
        case K::Auth:
            return with_cause("authentication failed", carried<PerformAuthError>(source).message());
        // The source may be an IoError or a SpawnError, so the whole variant is handed over
        // instead of one named type.
        case K::Io:
            // A process that could not be started carries the starter's error.
            return with_cause("file I/O failed while launching",
                              utils::error::lower_message(source));
        case K::JavaPrepare:
            return with_cause("failed to prepare Java for launch", carried<std::string>(source));
        // The source is the rejected heap: 64 gives "maximum heap of 64 MiB is too small". The
        // limit is fixed text and does not follow a changed check.
        case K::HeapTooSmall:
            return fmt::format(
                "maximum heap of {} MiB is too small, the game needs at least 128 MiB",
                carried<std::uint64_t>(source));
    }
    return {};
}

// A version-3 UUID is a hash of its input, so every run gets the same id. Changing the text or the
// name space would stop existing offline account keys from matching.
utils::uuid::Uuid offline_provider_id() {
    return utils::uuid::new_v3(NAMESPACE_URL, "vantor-launcher:offline-provider");
}

// The nickname is copied first and then used for the key, the token and the profile alike, so the
// caller's view need not outlive the call.
OfflineAccount offline_account(std::string_view nickname) {
    std::string name(nickname);
    AccountData account{
        name, std::nullopt, {auth::providers::offline::offline_uuid(nickname), name}};
    return OfflineAccount{{offline_provider_id(), name},
                          auth::providers::offline::OfflineAuthProvider{},
                          std::move(account)};
}

}  // namespace backend::launch
