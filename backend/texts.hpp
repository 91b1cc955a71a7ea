/*
 * Holds compile-time constants that other code picks by name, so the wording of a notice and its
 * translation change in one place. A Text stands on its own, while a Format has one {} in each
 * language, filled by a value of the type it names. The English string comes first and the Russian
 * one second; both are plain strings, so a swapped pair would still compile and show the wrong
 * language. Being inline constexpr, the constants can be included by many source files and still
 * have a single definition.
 */
#pragma once

// Every text the backend shows the user, in English and Russian.

#include <cstdint>
#include <string>

#include "i18n/text.hpp"

namespace backend::texts {

// Start-up notices.
inline constexpr i18n::text::Text SETTINGS_RESET{
    "Launcher settings were corrupted and have been reset to defaults",
    "Настройки лаунчера были повреждены и сброшены на стандартные"};
inline constexpr i18n::text::Text INSTANCES_UNREADABLE{
    "Could not read installed instances from disk; the list may be incomplete",
    "Не удалось прочитать установленные инстансы с диска; список может быть неполным"};
// The Russian wording puts the number after a colon, so no noun has to agree with it. A count of 3
// gives "Recovered 3 instance(s) with corrupted data; ..." and "Восстановлено инстансов с
// повреждёнными данными: 3; ...".
inline constexpr i18n::text::Format<std::size_t> INSTANCES_RECOVERED{
    "Recovered {} instance(s) with corrupted data; their files were kept",
    "Восстановлено инстансов с повреждёнными данными: {}; их файлы сохранены"};
// Takes no argument, so the cause of the damage cannot reach the user through this text; it has to
// be logged where the notice is raised.
inline constexpr i18n::text::Text ACCOUNTS_LOST{
    "Saved accounts were corrupted and could not be loaded; please sign in again",
    "Сохранённые аккаунты повреждены и не были загружены; войдите снова"};
// Unlike the corruption notices above, this one tells of intact data in a form too new for this
// launcher, so it asks for an update and speaks of no reset or loss.
inline constexpr i18n::text::Text NEWER_DATA{
    "Launcher data is from a newer version, update the launcher",
    "Данные лаунчера от более новой версии, обновите лаунчер"};

// Job events.
inline constexpr i18n::text::Format<std::string> INSTALL_FAILED{"Install failed: {}",
                                                                "Ошибка установки: {}"};
// The argument is inserted as it comes and only the words around it are translated, so an English
// error text stays English inside the Russian sentence.
inline constexpr i18n::text::Format<std::string> SAVE_INSTALLED_FAILED{
    "Failed to save installed instance: {}", "Не удалось сохранить установленный инстанс: {}"};
inline constexpr i18n::text::Format<std::string> SAVE_REFRESHED_ACCOUNT_FAILED{
    "Failed to save refreshed account: {}", "Не удалось сохранить обновлённый аккаунт: {}"};
// The signed type keeps the minus of a negative code: -1 reads "Minecraft exited with code -1".
inline constexpr i18n::text::Format<std::int32_t> MINECRAFT_EXITED{
    "Minecraft exited with code {}", "Minecraft завершился с кодом {}"};
inline constexpr i18n::text::Format<std::string> LAUNCH_FAILED{"Launch failed: {}",
                                                               "Ошибка запуска: {}"};
inline constexpr i18n::text::Format<std::string> AUTHENTICATION_FAILED{"Authentication failed: {}",
                                                                       "Ошибка авторизации: {}"};
inline constexpr i18n::text::Format<std::string> SAVE_ACCOUNT_FAILED{
    "Failed to save account: {}", "Не удалось сохранить аккаунт: {}"};

// Launching.
inline constexpr i18n::text::Text AUTH_SERVER_UNREACHABLE{
    "Could not reach the auth server. Launching with saved account data instead.",
    "Не удалось связаться с сервером аутентификации. Запуск с сохранёнными данными аккаунта."};

// Requests.
inline constexpr i18n::text::Format<std::string> ADD_BACKEND_FAILED{
    "Failed to add backend URL: {}", "Не удалось добавить URL бэкенда: {}"};
inline constexpr i18n::text::Format<std::string> REMOVE_BACKEND_FAILED{
    "Failed to remove backend URL: {}", "Не удалось удалить URL бэкенда: {}"};
// A plain Text, as the wording names no instance; a caller with several requests open cannot tell
// them apart by it.
inline constexpr i18n::text::Text NOT_INSTALLED_LOCALLY{"Instance is not installed locally",
                                                        "Инстанс не установлен локально"};
inline constexpr i18n::text::Format<std::string> DELETE_INSTANCE_FAILED{
    "Failed to delete instance: {}", "Не удалось удалить инстанс: {}"};
inline constexpr i18n::text::Text EMPTY_NICKNAME{"Offline nickname cannot be empty",
                                                 "Офлайн-ник не может быть пустым"};
// Kept apart from SAVE_ACCOUNT_FAILED and SAVE_REFRESHED_ACCOUNT_FAILED, so the wording alone
// shows which of the three saves went wrong.
inline constexpr i18n::text::Format<std::string> SAVE_OFFLINE_ACCOUNT_FAILED{
    "Failed to save offline account: {}", "Не удалось сохранить офлайн-аккаунт: {}"};
inline constexpr i18n::text::Format<std::string> REMOVE_ACCOUNT_FAILED{
    "Failed to remove account: {}", "Не удалось удалить аккаунт: {}"};
inline constexpr i18n::text::Format<std::string> SAVE_LAUNCHER_SETTINGS_FAILED{
    "Failed to save launcher settings: {}", "Не удалось сохранить настройки лаунчера: {}"};
// Names both conditions at once, games and installs, so the same text fits whichever of them
// blocks the deletion.
inline constexpr i18n::text::Text STOP_BEFORE_DELETING_DATA{
    "Stop running games and installs before deleting launcher data.",
    "Остановите запущенные игры и установки перед удалением данных лаунчера."};
inline constexpr i18n::text::Format<std::string> DELETE_LAUNCHER_DATA_FAILED{
    "Failed to delete launcher data: {}", "Не удалось удалить данные лаунчера: {}"};

// Per-instance settings.
inline constexpr i18n::text::Text SELECTED_ACCOUNT_MISMATCH{
    "Selected account must match the instance auth provider",
    "Выбранный аккаунт должен соответствовать провайдеру инстанса"};
inline constexpr i18n::text::Format<std::string> SAVE_SELECTED_ACCOUNT_FAILED{
    "Failed to save selected account: {}", "Не удалось сохранить выбранный аккаунт: {}"};
// The counterpart of SELECTED_ACCOUNT_MISMATCH: that one turns down a selected account of another
// provider, this one an override that uses the required provider. Together they keep the two
// settings from overlapping.
inline constexpr i18n::text::Text OVERRIDE_OF_REQUIRED_PROVIDER{
    "Use Account selection for accounts from the required provider",
    "Используйте выбор аккаунта для провайдера, требуемого инстансом"};
inline constexpr i18n::text::Format<std::string> SAVE_ACCOUNT_OVERRIDE_FAILED{
    "Failed to save account override: {}", "Не удалось сохранить переопределение аккаунта: {}"};
inline constexpr i18n::text::Format<std::string> SAVE_MEMORY_FAILED{
    "Failed to save memory override: {}", "Не удалось сохранить переопределение памяти: {}"};
inline constexpr i18n::text::Format<std::string> SAVE_JVM_OPTIONS_FAILED{
    "Failed to save JVM options: {}", "Не удалось сохранить опции JVM: {}"};
inline constexpr i18n::text::Text JAVA_PATH_DURING_LOCAL_INSTALL{
    "Java path cannot be changed while a local install is in progress",
    "Путь к Java нельзя изменить, пока идёт локальная установка"};
// Speaks of the chosen file itself, which the user can mend by picking another one;
// SAVE_JAVA_PATH_FAILED below is for a path that could not be stored.
inline constexpr i18n::text::Text INVALID_JAVA{
    "Invalid Java installation: the selected file is not a compatible Java executable",
    "Неверная установка Java: выбранный файл не является совместимым исполняемым файлом Java"};
inline constexpr i18n::text::Format<std::string> SAVE_JAVA_PATH_FAILED{
    "Failed to save Java path: {}", "Не удалось сохранить путь к Java: {}"};
inline constexpr i18n::text::Format<std::string> SAVE_NATIVE_GLFW_FAILED{
    "Failed to save native GLFW setting: {}", "Не удалось сохранить настройку native GLFW: {}"};

// Views.
inline constexpr i18n::text::Text ACCOUNT_HINT{
    "Select a compatible account or choose an instance account override before launching.",
    "Выберите подходящий аккаунт или переопределение аккаунта перед запуском."};

}  // namespace backend::texts
