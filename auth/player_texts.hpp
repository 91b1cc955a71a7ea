#pragma once

// Sign-in refusals the player can act on, in both interface languages. The
// English wording is the refusing error kind's own message; the window shows
// such a refusal by itself, in the interface language, instead of the chain
// of technical steps that led to it.

#include <cstdint>
#include <string>
#include <string_view>

#include "i18n/text.hpp"

namespace auth::player_texts {

// The game services know no game profile for the account.
inline constexpr i18n::text::Text NO_GAME_PROFILE{
    "This Microsoft account has no Minecraft: Java Edition profile",
    "У этого аккаунта Microsoft нет профиля Minecraft: Java Edition"};

// XSTS refusals.
inline constexpr i18n::text::Text XBOX_ADD_TO_FAMILY{
    "Minor must be added to microsoft family",
    "Аккаунт несовершеннолетнего нужно добавить в семейную группу Microsoft"};
inline constexpr i18n::text::Text XBOX_NO_ACCOUNT{"Account does not have xbox",
                                                  "У этого аккаунта нет профиля Xbox"};
inline constexpr i18n::text::Text XBOX_REGION_UNAVAILABLE{
    "Xbox Live is not available in this account's country or region; sign in with an account "
    "from another region",
    "Xbox Live недоступен в стране или регионе этого аккаунта; войдите с аккаунтом из другого "
    "региона"};
inline constexpr i18n::text::Text XBOX_ADULT_VERIFICATION{
    "This account needs adult verification: complete it on xbox.com, then sign in again",
    "Этому аккаунту нужно подтвердить совершеннолетие: сделайте это на xbox.com и войдите снова"};
inline constexpr i18n::text::Text XBOX_BANNED{
    "This account is banned from Xbox; contact Xbox Support",
    "Этот аккаунт заблокирован в Xbox; обратитесь в службу поддержки Xbox"};
inline constexpr i18n::text::Format<std::int64_t> XBOX_REFUSED{
    "Xbox Live refused the account (XErr {})", "Xbox Live отклонил аккаунт (XErr {})"};

// What the window shows for the error text of a failed action: a text that
// ends in one of the refusals above (as the last link of its chain) becomes
// that refusal alone, in the interface language; any other text is shown as
// it is.
std::string shown(std::string_view error_text);

}  // namespace auth::player_texts
