/*
 * Keeps the account store in memory and moves it to and from its JSON file. Loading checks the
 * text, parses it into a generic value, decodes that into a record and turns the provider keys
 * into UUIDs; a failure at any step returns an error and no partly filled store. Changes go the
 * other way: an insertion or deletion edits the provider map and account list first and then
 * writes the whole file. Accounts refer to providers by id only, so the two collections have to be
 * changed together.
 */
#include "auth/storage.hpp"

#include <algorithm>
#include <set>

#include "auth/redact.hpp"
#include "utils/error.hpp"
#include "utils/files/files.hpp"
#include "utils/text/text.hpp"

using utils::runtime::Task;
using utils::uuid::Uuid;

namespace auth::storage {

namespace {

namespace fs = std::filesystem;
using providers::AuthProviderConfig;

// The file as read: providers by their id's text, accounts in file order.
struct AuthStorageData {
    utils::json::OrderedMap<AuthProviderConfig> providers;
    std::vector<StorageAccountEntry> accounts;
};

}  // namespace

}  // namespace auth::storage

// A specialization has to stand in a namespace enclosing `utils::json`, so the store's namespaces
// are closed above and reopened below. It must come before `parse`, which is the first to use it.
template <>
struct utils::json::Record<auth::storage::AuthStorageData> {
    using T = auth::storage::AuthStorageData;
    static constexpr std::string_view name = "AuthStorageData";
    static constexpr auto fields =
        std::tuple{field("providers", &T::providers), field("accounts", &T::accounts)};
};

namespace auth::storage {

namespace {

// Returns the bare `std::unexpected`, which converts to whatever `std::expected` the caller
// returns.
std::unexpected<AuthStorageError> fail(AuthStorageError::Kind kind, std::string cause = {}) {
    return std::unexpected(AuthStorageError{kind, std::move(cause)});
}

std::unexpected<AuthStorageError> parse_failed(const utils::json::Error& error) {
    // The file holds tokens: a misplaced one must not end up in the message.
    return fail(AuthStorageError::Kind::Parse, redact::without_string_values(error.text()));
}

struct Loaded {
    std::map<Uuid, AuthProviderConfig> providers;
    std::vector<StorageAccountEntry> accounts;
};

std::expected<Loaded, AuthStorageError> parse(std::string_view text) {
    // Parsed as a whole first: a repeated key is no error, its last value counts.
    auto value = utils::json::parse_value(text);
    if (!value) {
        return parse_failed(value.error());
    }
    if (!value->is_object()) {
        return fail(AuthStorageError::Kind::Root);
    }
    Loaded loaded;
    // An empty object counts as an empty store and skips the decoding below.
    if (value->empty()) {
        return loaded;
    }
    auto data = utils::json::from_value<AuthStorageData>(*value);
    if (!data) {
        return parse_failed(data.error());
    }
    for (auto& [key, config] : data->providers) {
        // Keys are compared as UUIDs from here on, not as text. The error below leaves the key
        // itself out.
        auto id = utils::uuid::parse(key);
        if (!id) {
            return fail(AuthStorageError::Kind::Parse,
                        "invalid value: a string, expected a UUID string as provider id");
        }
        // Two texts of one id: the later member counts.
        loaded.providers.insert_or_assign(*id, std::move(config));
    }
    loaded.accounts = std::move(data->accounts);
    return loaded;
}

}  // namespace

std::string AuthStorageError::message() const {
    switch (kind) {
        case Kind::Read:
            return utils::error::with_cause("failed to read auth storage from disk", cause);
        case Kind::Parse:
            return utils::error::with_cause("failed to parse auth storage JSON", cause);
        case Kind::Root:
            return "auth storage JSON root must be an object";
        case Kind::Write:
            return utils::error::with_cause("failed to write auth storage JSON to disk", cause);
    }
    // Reached only if `kind` holds a value outside the enumeration.
    return {};
}

AuthStorage::AuthStorage(const std::filesystem::path& data_dir)
    : path_(data_dir / std::string(FILE_NAME)) {}

Task<std::expected<AuthStorage, AuthStorageError>> AuthStorage::load(
    std::filesystem::path data_dir) {
    AuthStorage store(data_dir);
    auto text = co_await utils::files::read_file(store.path_);
    if (!text) {
        // Only a missing file means an empty store. Other read errors are reported, since taking
        // them for an empty store would let the next save overwrite the accounts on disk.
        if (text.error().is_not_found()) {
            co_return store;
        }
        co_return fail(AuthStorageError::Kind::Read, text.error().message());
    }
    co_return from_text(data_dir, *text);
}

std::expected<AuthStorage, AuthStorageError> AuthStorage::from_text(
    const std::filesystem::path& data_dir, std::string_view text) {
    // Checked before parsing and reported as a read failure, not as a parse failure.
    if (!utils::text::is_valid_utf8(text)) {
        return fail(AuthStorageError::Kind::Read, "stream did not contain valid UTF-8");
    }
    auto loaded = parse(text);
    if (!loaded) {
        return std::unexpected(std::move(loaded.error()));
    }
    AuthStorage store(data_dir);
    store.providers_ = std::move(loaded->providers);
    store.accounts_ = std::move(loaded->accounts);
    return store;
}

std::expected<std::string, utils::json::Error> AuthStorage::to_json() const {
    using utils::json::Value;
    Value providers = Value::object();
    // The map is sorted by id, so the same providers are written in the same order whatever order
    // they were added in.
    for (const auto& [id, config] : providers_) {
        providers[utils::uuid::to_string(id)] = utils::json::to_value(config);
    }
    Value out = Value::object();
    out["providers"] = std::move(providers);
    out["accounts"] = utils::json::to_value(accounts_);
    // Fails only on a text that is not UTF-8 (an offline nickname could be).
    return utils::json::to_string(out);
}

Task<std::expected<void, AuthStorageError>> AuthStorage::save() const {
    auto bytes = to_json();
    // Returns before the disk is touched, so a text that cannot be encoded leaves the old file in
    // place.
    if (!bytes) {
        co_return fail(AuthStorageError::Kind::Write, bytes.error().text());
    }
    auto written = co_await utils::files::write_file_atomic(
        path_, *bytes, fs::perms::owner_read | fs::perms::owner_write);
    if (!written) {
        co_return fail(AuthStorageError::Kind::Write, written.error().message());
    }
    co_return std::expected<void, AuthStorageError>{};
}

Task<std::expected<AccountKey, AuthStorageError>> AuthStorage::insert_account(
    const providers::AuthProviderConfig& config, user_info::AccountData account) {
    // The map is keyed by id, so finding a description means comparing each entry in turn. Two
    // accounts with equal descriptions share one id; a description differing in any compared
    // field, such as a base URL with a trailing slash, gets its own.
    auto known = std::find_if(providers_.begin(), providers_.end(),
                              [&](const auto& entry) { return entry.second == config; });
    Uuid provider_id = known != providers_.end() ? known->first : utils::uuid::new_v4();
    if (known == providers_.end()) {
        providers_.emplace(provider_id, config);
    }
    StorageAccountEntry entry{provider_id, std::move(account.access_token),
                              std::move(account.refresh_token), std::move(account.user_info)};
    // Taken from the new entry, because `account` has just been moved from.
    AccountKey key = entry.key();
    auto same = std::find_if(accounts_.begin(), accounts_.end(),
                             [&](const StorageAccountEntry& e) { return e.key() == key; });
    if (same != accounts_.end()) {
        *same = std::move(entry);
    } else {
        accounts_.push_back(std::move(entry));
    }
    auto saved = co_await save();
    if (!saved) {
        co_return std::unexpected(std::move(saved.error()));
    }
    co_return key;
}

// `key` is taken by value, so it stays valid even when the caller copied it from an entry erased
// here.
Task<std::expected<void, AuthStorageError>> AuthStorage::delete_account(AccountKey key) {
    std::erase_if(accounts_, [&](const StorageAccountEntry& e) { return e.key() == key; });
    // Collected after the erasure, so it holds only ids still in use. With two accounts on one
    // provider, deleting the first keeps the provider and deleting the second drops it.
    std::set<Uuid> used;
    for (const auto& e : accounts_) {
        used.insert(e.provider_id);
    }
    std::erase_if(providers_, [&](const auto& entry) { return !used.contains(entry.first); });
    co_return co_await save();
}

// The pointer leads into the map: adding other providers leaves it valid, but deleting the
// provider's last account or replacing the store does not.
const providers::AuthProviderConfig* AuthStorage::get_provider(const Uuid& provider_id) const {
    auto it = providers_.find(provider_id);
    return it == providers_.end() ? nullptr : &it->second;
}

}  // namespace auth::storage

std::expected<auth::storage::AccountKey, utils::json::Error>
utils::json::Codec<auth::storage::AccountKey>::read(Reader& r) {
    // Reads exactly two strings, id first; `write` below has to keep that order.
    auto pair = Codec<std::pair<std::string, std::string>>::read(r);
    if (!pair) {
        return std::unexpected(std::move(pair.error()));
    }
    auto id = utils::uuid::parse_any(pair->first);
    if (!id) {
        return std::unexpected(
            r.error(invalid_value(describe_string(pair->first), "a UUID string")));
    }
    return auth::storage::AccountKey{*id, std::move(pair->second)};
}

utils::json::Value utils::json::Codec<auth::storage::AccountKey>::write(
    const auth::storage::AccountKey& key) {
    Value out = Value::array();
    out.push_back(utils::uuid::to_string(key.provider_id));
    out.push_back(key.username);
    return out;
}
