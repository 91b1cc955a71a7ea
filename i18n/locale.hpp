#pragma once

// Language codes: which ones the launcher speaks, and which one the system
// prefers.

#include <optional>
#include <string_view>

namespace i18n::locale {

// The two codes the launcher speaks; every resolution gives one of them.
inline constexpr std::string_view ENGLISH = "en";
inline constexpr std::string_view RUSSIAN = "ru";

// Whether the code's primary subtag (the part before its first "-" or "_",
// or the whole code) is exactly "en" or "ru". Byte for byte: "EN" is not.
bool is_supported(std::string_view code);

// "ru" or "en" for the first of `preferred` and `fallback` that is given and
// supported; "en" when neither is. Callers pass one of the two: a stored or
// requested code as `preferred`, the system's language as `fallback`.
std::string_view resolve_language_code(std::optional<std::string_view> preferred,
                                       std::optional<std::string_view> fallback);

// "ru" or "en" from the first entry of the system's preferred-language list
// only; "en" when there is no list. Never fails.
std::string_view detect_system_language_code();

}  // namespace i18n::locale
