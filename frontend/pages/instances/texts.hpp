/*
 * Each constant pairs an English and a Russian wording at compile time, so a word used in several
 * places is translated once, and the language is picked when the text is read, not when the
 * constant is defined.
 */
#pragma once

// Words that several of the page's cards, panels and dialogs show.

#include "i18n/text.hpp"

namespace frontend::pages::instances::common_texts {

inline constexpr i18n::text::Text CLOSE{"Close", "Закрыть"};
inline constexpr i18n::text::Text CANCEL{"Cancel", "Отмена"};
inline constexpr i18n::text::Text ADD_ACCOUNT{"Add Account", "Добавить аккаунт"};
inline constexpr i18n::text::Text ADD_OFFLINE{"Add Offline", "Добавить офлайн"};
inline constexpr i18n::text::Text OFFLINE{"Offline", "Офлайн"};
inline constexpr i18n::text::Text PLAY{"Play", "Играть"};
inline constexpr i18n::text::Text KILL{"Kill", "Завершить"};
inline constexpr i18n::text::Text UPDATE{"Update", "Обновить"};

}  // namespace frontend::pages::instances::common_texts
