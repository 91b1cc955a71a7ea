#pragma once

// UTF-8 checks for texts that come from outside: the account store file and
// the browser's callback query.

#include <string>
#include <string_view>

namespace auth::utf8 {

bool is_valid(std::string_view bytes);

// The bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

}  // namespace auth::utf8
