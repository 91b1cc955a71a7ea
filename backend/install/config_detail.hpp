#pragma once

// Pieces the configuration editors of the different formats share; not for
// other modules.

#include <cstddef>
#include <expected>
#include <span>

#include "backend/install/config.hpp"
#include "utils/text/json.hpp"

namespace backend::install::detail {

// How deep YAML and TOML documents may nest, like JSON's reader: a hostile
// file must end in an error, not in a recursion that ends the launcher.
inline constexpr std::size_t MAX_CONFIG_DEPTH = 128;

// Applies the options to a JSON or YAML value tree. Containers are not
// created on the way: a missing key becomes null (appended at the end of
// its object) and a missing element at the end of an array becomes null.
std::expected<void, ConfigTaskError> apply_value_options(
    utils::json::Value& root, std::span<const utils::files::ConfigOption> options);

}  // namespace backend::install::detail
