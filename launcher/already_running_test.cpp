/*
 * Checks the warning box's texts against several states of settings.json, without ever showing the
 * box. Each case gets a fresh directory, goes through the same two steps as tell (set the
 * language, then make_box) and afterwards compares the settings file with what was written.
 */
#include "launcher/already_running.hpp"

#include <gtest/gtest.h>

#include "backend/settings/settings.hpp"
#include "frontend/harness_test_support.hpp"
#include "i18n/generated.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "testing/text_file.hpp"

namespace launcher::already_running {
namespace {

// The window speaks the language the running launcher's settings chose,
// read without changing them, and the system's when they name none.
TEST(AlreadyRunning, TheMessageIsInTheInterfaceLanguageAndTheSettingsStayAsTheyAre) {
    vantor::test::ui_application();
    vantor::test::ScopedEnv env;
    // The first three variables outrank LANG in the usual locale lookup, so they are cleared to
    // let LANG alone make Russian the system language.
    env.unset("LANGUAGE").unset("LC_ALL").unset("LC_MESSAGES").set("LANG", "ru_RU.UTF-8");
    struct Case {
        const char* what;
        std::optional<std::string> settings;
        const char* text;
    };
    const Case cases[] = {
        {"stored English", R"({"backend_urls":[],"language":"en"})",
         "Vantor Launcher is already running with this data directory:\n"},
        {"stored Russian", R"({"backend_urls":[],"language":"ru-RU"})",
         "Vantor Launcher уже запущен с этой папкой данных:\n"},
        {"no language stored", R"({"backend_urls":[]})",
         "Vantor Launcher уже запущен с этой папкой данных:\n"},
        {"damaged settings", "{", "Vantor Launcher уже запущен с этой папкой данных:\n"},
        {"no settings", std::nullopt, "Vantor Launcher уже запущен с этой папкой данных:\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vantor::test::TemporaryDir dir;
        // The name holds markup that a rich-text box would swallow. Its slash also makes it two
        // levels, "<b>data<" and "b>", hence create_directories.
        const auto data = dir.path() / "<b>data</b>";
        std::filesystem::create_directories(data);
        if (c.settings) {
            vantor::test::write_text_file(data / "settings.json", *c.settings);
        }
        i18n::generated::set_lang(backend::settings::read_language_code(data));
        auto box = make_box(data);
        // Set back before the checks, so a failing one cannot leave another language behind. The
        // box keeps the texts it was built with.
        i18n::generated::set_lang("en");

        EXPECT_EQ(box->objectName(), "launcher::AlreadyRunning");
        EXPECT_EQ(box->textFormat(), Qt::PlainText) << "the path is outside text";
        EXPECT_EQ(box->text().toStdString(), c.text + data.string());
        EXPECT_EQ(box->windowTitle(), "Vantor Launcher");
        if (c.settings) {
            EXPECT_EQ(vantor::test::read_text_file(data / "settings.json"), *c.settings);
        } else {
            // Reading the language must not create the file either.
            EXPECT_FALSE(std::filesystem::exists(data / "settings.json"));
        }
    }
}

}  // namespace
}  // namespace launcher::already_running
