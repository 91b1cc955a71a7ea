#pragma once

// What the URL tests reach beyond the public interface.

#include <expected>
#include <string_view>

#include "utils/net/url.hpp"

namespace utils::url::detail {

// The full parser alone, without the one-pass reading of the common shape.
std::expected<Url, ParseError> parse_full(std::string_view text);

}  // namespace utils::url::detail
