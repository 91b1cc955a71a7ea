/*
 * Converts the settings record to and from JSON text, leaving key names, defaults and refusals to
 * the Record and Enum specialisations.
 */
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
