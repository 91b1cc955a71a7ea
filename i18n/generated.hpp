#pragma once

// Setting the interface language from a language code, and the language's
// texts that live outside the user interface.

#include <string>
#include <string_view>

namespace i18n::generated {

// Russian exactly when `code` is "ru"; anything else (ru-RU, RU, "")
// selects English, so callers pass a code that `resolve_language_code` gave.
void set_lang(std::string_view code);

namespace auth {

// The heading above a sign-in prompt that belongs to an instance, with the
// instance's name as the user interface shows it.
std::string launch_context(std::string name);

}  // namespace auth

}  // namespace i18n::generated
