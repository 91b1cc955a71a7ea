#include "instance/user_settings.hpp"

#include <utility>

namespace instance::user_settings {

std::expected<InstanceUserSettings, utils::json::Error> parse_settings(std::string_view text) {
    return utils::json::from_str<InstanceUserSettings>(text);
}

std::expected<std::string, utils::json::Error> settings_text(const InstanceUserSettings& settings) {
    return utils::json::to_string_pretty(settings);
}

}  // namespace instance::user_settings

std::expected<instance::user_settings::AccountKey, utils::json::Error>
utils::json::Codec<instance::user_settings::AccountKey>::read(Reader& r) {
    auto pair = Codec<std::pair<std::string, std::string>>::read(r);
    if (!pair) {
        return std::unexpected(std::move(pair.error()));
    }
    auto id = utils::uuid::parse_any(pair->first);
    if (!id) {
        return std::unexpected(
            r.error(invalid_value(describe_string(pair->first), "a UUID string")));
    }
    return instance::user_settings::AccountKey{*id, std::move(pair->second)};
}

utils::json::Value utils::json::Codec<instance::user_settings::AccountKey>::write(
    const instance::user_settings::AccountKey& key) {
    Value out = Value::array();
    out.push_back(utils::uuid::to_string(key.provider_id));
    out.push_back(key.username);
    return out;
}
