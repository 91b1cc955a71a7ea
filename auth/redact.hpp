#pragma once

// The JSON reader quotes the string it found where it expected something
// else ("invalid type: string \"...\", expected ..."). In the answers of the
// account services and in the account store such a string may be a token,
// so their error texts keep only that a string was found.

#include <string>
#include <string_view>

namespace auth::redact {

// `string "..."` (with the reader's escapes) becomes `a string`.
std::string without_string_values(std::string_view text);

}  // namespace auth::redact
