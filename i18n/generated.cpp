/*
 * Turns a language code into the process-wide language of i18n::text and builds the sign-in
 * heading in whichever language is current when it is asked for.
 */
#include "i18n/generated.hpp"

#include "i18n/locale.hpp"
#include "i18n/text.hpp"

namespace i18n::generated {

void set_lang(std::string_view code) {
    text::set_lang(code == locale::RUSSIAN ? text::Lang::Russian : text::Lang::English);
}

namespace auth {

namespace {
constexpr text::Format<std::string> LAUNCH_CONTEXT{"Signing in to launch {}",
                                                   "Вход для запуска {}"};
}

std::string launch_context(std::string name) {
    return LAUNCH_CONTEXT(name);
}

}  // namespace auth

}  // namespace i18n::generated
