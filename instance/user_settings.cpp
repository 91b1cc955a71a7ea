#include "instance/user_settings.hpp"

#include <boost/uuid/uuid_io.hpp>
#include <utility>

namespace instance::user_settings {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::optional<boost::uuids::uuid> parse_uuid(std::string_view text) {
    if (text.starts_with("urn:uuid:")) {
        text.remove_prefix(9);
    } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, 36);
    }
    const bool hyphenated = text.size() == 36;
    if (!hyphenated && text.size() != 32) {
        return std::nullopt;
    }
    boost::uuids::uuid out{};
    std::size_t digit = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            continue;
        }
        const int v = hex_value(text[i]);
        if (v < 0) {
            return std::nullopt;
        }
        auto& byte = out.data[digit / 2];
        byte = static_cast<std::uint8_t>(digit % 2 == 0 ? v << 4 : byte | v);
        ++digit;
    }
    return out;
}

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
    auto id = instance::user_settings::parse_uuid(pair->first);
    if (!id) {
        return std::unexpected(r.error(invalid_value(describe_string(pair->first), "a UUID")));
    }
    return instance::user_settings::AccountKey{*id, std::move(pair->second)};
}

utils::json::Value utils::json::Codec<instance::user_settings::AccountKey>::write(
    const instance::user_settings::AccountKey& key) {
    Value out = Value::array();
    out.push_back(boost::uuids::to_string(key.provider_id));
    out.push_back(key.username);
    return out;
}
