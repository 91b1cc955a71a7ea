/*
 * Holds user-facing messages as compile-time constants, each pairing the English wording first
 * with the Russian one second, so the order inside the braces matters. The plain texts are shown
 * as they stand; two are formats whose placeholder takes a string when the message is built.
 * Because the constants are inline, several source files can include the header and still share
 * one definition of each.
 */
#pragma once

// The texts the jobs of instances show the user, in English and Russian.

#include <string>

#include "i18n/text.hpp"

namespace backend::orchestration_texts {

// Busy instances.
inline constexpr i18n::text::Text INSTALL_ALREADY_RUNNING{"Install is already running",
                                                          "Установка уже выполняется"};
// Covers both launching and running with one wording, so code that shows it need not tell the two
// states apart.
inline constexpr i18n::text::Text INSTANCE_BUSY{"Instance is already launching or running",
                                                "Инстанс уже запускается или работает"};

// Sign-ins.
inline constexpr i18n::text::Text AUTH_CANCELLED{"Authentication cancelled",
                                                 "Авторизация отменена"};
inline constexpr i18n::text::Text OFFLINE_NICKNAME_IN_DETAILS{
    "Enter an offline nickname in the instance details",
    "Введите офлайн-ник в настройках инстанса"};

// Optional mod sets.
inline constexpr i18n::text::Text OPTIONAL_MODS_DURING_LOCAL_INSTALL{
    "Optional mods cannot be changed while a local install is in progress",
    "Опциональные моды нельзя изменить, пока идёт локальная установка"};
inline constexpr i18n::text::Text OPTIONAL_MODS_WHILE_RUNNING{
    "Optional mods cannot be changed while the instance is launching or running",
    "Опциональные моды нельзя изменить, пока инстанс запускается или уже запущен"};
// The argument type covers both languages: each wording needs exactly one "{}" for the string, so
// a change to the placeholders has to be made in both.
inline constexpr i18n::text::Format<std::string> SAVE_OPTIONAL_MOD_FAILED{
    "Failed to save optional mod setting: {}",
    "Не удалось сохранить настройку опционального мода: {}"};
inline constexpr i18n::text::Format<std::string> SYNC_OPTIONAL_MODS_FAILED{
    "Failed to sync optional mods: {}", "Не удалось синхронизировать опциональные моды: {}"};

// Local creation.
inline constexpr i18n::text::Text EMPTY_INSTANCE_NAME{"Instance name cannot be empty",
                                                      "Имя инстанса не может быть пустым"};
// Names both loaders, so the text needs no argument for the one that was picked.
inline constexpr i18n::text::Text LOADER_VERSION_REQUIRED{
    "Loader version is required for Forge and NeoForge",
    "Для Forge и NeoForge нужна версия загрузчика"};
// This and the texts after it name a step in progress rather than a failure, and carry no file
// name or count.
inline constexpr i18n::text::Text GENERATING_METADATA{"Generating instance metadata",
                                                      "Генерация метаданных инстанса"};
inline constexpr i18n::text::Text CHECKING_INSTALL_FILES{"Checking install files",
                                                         "Проверка файлов установки"};
inline constexpr i18n::text::Text DOWNLOADING_INSTALL_FILES{"Downloading install files",
                                                            "Загрузка файлов установки"};
inline constexpr i18n::text::Text COPYING_FILES{"Copying files", "Копирование файлов"};

}  // namespace backend::orchestration_texts
