#pragma once

// The account store: every signed-in account of the launcher with the
// description of its provider, kept in "auth_data.json" in the data
// directory. Accounts point to their provider through a provider id the
// store assigns the first time it sees a description, and are named by that
// id and the player's user name.
//
// The file holds tokens in plain text, so it and its temporary file are
// created readable and writable by the owner only, and no token is ever
// logged or shown. The store has one owner (the backend's service loop),
// which awaits each operation before the next; it has no lock of its own.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "auth/providers/base.hpp"
#include "auth/user_info.hpp"
#include "utils/async/runtime.hpp"
#include "utils/text/json.hpp"
#include "utils/text/uuid.hpp"

namespace auth::storage {

inline constexpr std::string_view FILE_NAME = "auth_data.json";

// Names a saved account in requests, views and instance settings: its
// provider id and the player's user name, compared byte for byte. In JSON an
// array of the UUID text (any of the UUID parser's forms when read,
// lower-case hyphenated when written) and the name.
struct AccountKey {
    utils::uuid::Uuid provider_id{};
    std::string username;

    bool operator==(const AccountKey&) const = default;
};

// A stored account. It holds tokens, so it has no text form.
struct StorageAccountEntry {
    utils::uuid::Uuid provider_id{};
    std::string access_token;
    std::optional<std::string> refresh_token;
    user_info::UserInfo user_info;

    AccountKey key() const { return {provider_id, user_info.username}; }
    bool operator==(const StorageAccountEntry&) const = default;
};

struct AuthStorageError {
    enum class Kind { Read, Parse, Root, Write };
    Kind kind = Kind::Read;
    std::string cause;  // the file-system or JSON error's message

    // "failed to read auth storage from disk: {}", "failed to parse auth
    // storage JSON: {}", "auth storage JSON root must be an object", "failed
    // to write auth storage JSON to disk: {}".
    std::string message() const;
    bool operator==(const AuthStorageError&) const = default;
};

class AuthStorage {
  public:
    // An empty store of no file: what a default value holds, until a loaded
    // store replaces it.
    AuthStorage() = default;
    // An empty store for "auth_data.json" in `data_dir`; nothing is read or
    // written.
    explicit AuthStorage(const std::filesystem::path& data_dir);

    // Reads the store of `data_dir`. A missing file gives an empty store and
    // creates nothing. A file that cannot be read or parsed is left as it is.
    static utils::runtime::Task<std::expected<AuthStorage, AuthStorageError>> load(
        std::filesystem::path data_dir);

    // The store the file's text holds, for "auth_data.json" in `data_dir`;
    // nothing is read or written.
    static std::expected<AuthStorage, AuthStorageError> from_text(
        const std::filesystem::path& data_dir, std::string_view text);

    // Writes the whole store atomically, compact, mode 0600.
    utils::runtime::Task<std::expected<void, AuthStorageError>> save() const;

    // Adds the account, or replaces the one with the same provider and user
    // name in place; a description not seen before gets a new random id.
    // Then saves. The change stays in memory when the save fails.
    utils::runtime::Task<std::expected<AccountKey, AuthStorageError>> insert_account(
        const providers::AuthProviderConfig& config, user_info::AccountData account);

    // Removes every account named by `key` and every provider no remaining
    // account uses, then saves (also when nothing matched). The removals stay
    // in memory when the save fails.
    utils::runtime::Task<std::expected<void, AuthStorageError>> delete_account(AccountKey key);

    // The description stored under `provider_id`, if any.
    const providers::AuthProviderConfig* get_provider(const utils::uuid::Uuid& provider_id) const;

    const std::filesystem::path& path() const { return path_; }
    const std::map<utils::uuid::Uuid, providers::AuthProviderConfig>& providers() const {
        return providers_;
    }
    const std::vector<StorageAccountEntry>& accounts() const { return accounts_; }

    // The file's bytes: compact JSON, no final line feed. Fails only on a
    // text that is not UTF-8.
    std::expected<std::string, utils::json::Error> to_json() const;

  private:
    std::filesystem::path path_;
    std::map<utils::uuid::Uuid, providers::AuthProviderConfig> providers_;
    std::vector<StorageAccountEntry> accounts_;
};

}  // namespace auth::storage

template <>
struct utils::json::Codec<auth::storage::AccountKey> {
    static std::expected<auth::storage::AccountKey, Error> read(Reader& r);
    static Value write(const auth::storage::AccountKey& key);
};

template <>
struct utils::json::Record<auth::storage::StorageAccountEntry> {
    using T = auth::storage::StorageAccountEntry;
    static constexpr std::string_view name = "StorageAccountEntry";
    static constexpr auto fields =
        std::tuple{field("provider_id", &T::provider_id), field("access_token", &T::access_token),
                   field("refresh_token", &T::refresh_token), field("user_info", &T::user_info)};
};
