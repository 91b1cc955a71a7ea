/*
 * Runs the real load and save against a temporary directory and checks four results: the returned
 * settings, the exact bytes on disk, the process-wide interface language and the logged lines. The
 * fixture fixes the system language through environment variables, so detection gives the same
 * answer on every machine. Many tests tell "loaded" from "loaded and saved again" by comparing the
 * file text, since a save always writes the pretty form with every key.
 */
#include "backend/settings/settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "build_config/build_config.hpp"
#include "i18n/text.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "testing/text_file.hpp"
#include "utils/async/runtime.hpp"
#include "utils/system/logging.hpp"
#include "utils/system/logging_test_support.hpp"

namespace backend::settings {
namespace {

namespace fs = std::filesystem;
using i18n::text::Lang;

// The lines this module logged; other modules may log at every level too.
std::vector<std::string> own_lines(const vantor::test::LogCapture& capture) {
    std::vector<std::string> out;
    for (auto& line : capture.lines()) {
        // Matches the logger's name together with the separators around it, so the same word
        // inside a message of another module is less likely to count.
        if (line.find(" launcher_backend - ") != std::string::npos) {
            out.push_back(std::move(line));
        }
    }
    return out;
}

// The file a fresh load writes for a system that prefers `language`.
std::string default_file(std::string_view language) {
    const auto built_in = build_config::default_backend_manifest_url();
    // Follows the pretty printer: an empty list stays on one line as `[]`, while a single URL gets
    // its own line with four spaces before it. The URL goes in unparsed, which works because its
    // parsed form is the same text.
    const std::string urls =
        built_in.empty() ? "[]" : "[\n    \"" + std::string(built_in) + "\"\n  ]";
    return "{\n"
           "  \"backend_urls\": " +
           urls +
           ",\n"
           "  \"hide_window_after_launch\": false,\n"
           "  \"hide_usernames_in_cards\": false,\n"
           "  \"language\": \"" +
           std::string(language) +
           "\"\n"
           "}";
}

// Gives each test its own directory, environment and runtime, and starts it with English as the
// system language. The helpers run the coroutines to their end, so a test can look at the files as
// soon as they return.
class SettingsTest : public ::testing::Test {
  protected:
    SettingsTest() { prefer_system_language("en_US.UTF-8"); }
    // The interface language is shared by the whole process, so it is put back for the tests that
    // run later.
    ~SettingsTest() override { i18n::text::set_lang(Lang::English); }

    void prefer_system_language(const std::string& locale) {
        // The three unset variables take precedence over `LANG`, so one left over from the
        // developer's shell would hide the locale set here.
        env_.unset("LANGUAGE").unset("LC_ALL").unset("LC_MESSAGES").set("LANG", locale);
    }

    fs::path file() const { return settings_path(dir_.path()); }
    // The stream is a temporary, so the text is flushed and the file closed before the statement
    // ends and a load can read it. Binary mode keeps the bytes exactly as given.
    void write(std::string_view text) const { std::ofstream(file(), std::ios::binary) << text; }
    std::string read() const { return vantor::test::read_text_file(file()); }

    std::expected<LoadedSettings, SettingsError> load() {
        return runtime_.block_on(Settings::load(dir_.path()));
    }
    std::expected<void, SettingsError> save(const Settings& settings) {
        return runtime_.block_on(Settings::save(settings, dir_.path()));
    }

    // Backups of the settings file: settings.json.corrupt-<seconds>.
    std::vector<fs::path> backups() const {
        std::vector<fs::path> out;
        // Directory order is unspecified, so callers first check that there is exactly one backup
        // before they look at it.
        for (const auto& entry : fs::directory_iterator(dir_.path())) {
            if (entry.path().filename().string().starts_with("settings.json.corrupt-")) {
                out.push_back(entry.path());
            }
        }
        return out;
    }

    vantor::test::ScopedEnv env_;
    vantor::test::TemporaryDir dir_;
    // Declared last and so destroyed first, while the directory and the environment objects still
    // exist.
    utils::runtime::Runtime runtime_{2};
};

TEST_F(SettingsTest, DefaultsHoldTheBuiltInBackendWhenTheBuildHasOne) {
    auto defaults = Settings::defaults();
    if (build_config::default_backend_manifest_url().empty()) {
        EXPECT_TRUE(defaults.backend_urls.empty());
    } else {
        ASSERT_EQ(defaults.backend_urls.size(), 1u);
        // Comparing with the raw build value also shows that parsing does not change its spelling,
        // which `default_file` relies on.
        EXPECT_EQ(defaults.backend_urls[0].as_str(), build_config::default_backend_manifest_url());
        EXPECT_EQ(defaults.backend_urls[0].scheme(), "https");
        EXPECT_EQ(defaults.backend_urls[0].path(), "/data/instance_manifest.json");
    }
    EXPECT_FALSE(defaults.hide_window_after_launch);
    EXPECT_FALSE(defaults.hide_usernames_in_cards);
    EXPECT_EQ(defaults.language, std::nullopt);
}

TEST_F(SettingsTest, MissingFileTakesTheSystemLanguageAndIsWritten) {
    prefer_system_language("ru_RU.UTF-8");
    vantor::test::LogCapture capture;
    auto loaded = load();
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_FALSE(loaded->reset);
    auto expected = Settings::defaults();
    // The defaults carry no language, so `load` detects "ru" from `ru_RU.UTF-8`, stores it and
    // saves the file.
    expected.language = "ru";
    EXPECT_EQ(loaded->settings, expected);
    EXPECT_EQ(i18n::text::lang(), Lang::Russian);
    EXPECT_EQ(read(), default_file("ru"));
    // A missing file is the normal first start, not damage, so no warning is expected.
    EXPECT_TRUE(own_lines(capture).empty());
}

TEST_F(SettingsTest, EmptyObjectConfiguresNoBackendAndIsRewrittenWithEveryKey) {
    // Every key may be missing, so this is a valid file. The backend list becomes empty instead of
    // taking the built-in URL, which is used only when the whole file is missing or damaged. The
    // rewrite happens because no language is stored.
    write("{}");
    auto loaded = load();
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_FALSE(loaded->reset);
    EXPECT_TRUE(loaded->settings.backend_urls.empty());
    EXPECT_EQ(loaded->settings.language, "en");
    EXPECT_EQ(read(),
              "{\n"
              "  \"backend_urls\": [],\n"
              "  \"hide_window_after_launch\": false,\n"
              "  \"hide_usernames_in_cards\": false,\n"
              "  \"language\": \"en\"\n"
              "}");
}

TEST_F(SettingsTest, AStoredLanguageIsKeptAsItStandsAndTheFileIsNotRewritten) {
    struct Case {
        std::string_view language;
        Lang lang;
    };
    // "de" is not supported and gives English, "RU" shows that case matters, and "ru-RU" resolves
    // to Russian although the stored text keeps its region.
    const Case cases[] = {
        {"de", Lang::English}, {"RU", Lang::English}, {"ru-RU", Lang::Russian},
        {"ru", Lang::Russian}, {"", Lang::English},
    };
    // The system prefers Russian, so English can only come from the stored code.
    prefer_system_language("ru_RU");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        // Starts from the opposite language, so a load that forgot to set it would fail the check.
        i18n::text::set_lang(c.lang == Lang::Russian ? Lang::English : Lang::Russian);
        // Compact, so a rewrite would show.
        auto text = "{\"backend_urls\":[],\"language\":\"" + std::string(c.language) + "\"}";
        write(text);
        auto loaded = load();
        ASSERT_TRUE(loaded) << loaded.error().message();
        EXPECT_EQ(loaded->settings.language, c.language);
        EXPECT_EQ(i18n::text::lang(), c.lang);
        EXPECT_EQ(read(), text);
    }
}

TEST_F(SettingsTest, DamagedFilesAreMovedAsideAndReplacedByDefaults) {
    struct Case {
        const char* name;
        std::string_view text;
    };
    // Several of these are well-formed JSON that the record still refuses. The null list differs
    // from a missing key: only the missing key takes the default.
    const Case cases[] = {
        {"not a URL", R"({"backend_urls":["not a url"],"language":"en"})"},
        {"relative URL", R"({"backend_urls":["/data/instance_manifest.json"]})"},
        {"trailing characters", R"({"language":"en"} x)"},
        {"two documents", R"({"language":"en"}{})"},
        {"duplicate key", R"({"language":"en","language":"ru"})"},
        {"wrong type", R"({"hide_window_after_launch":"yes"})"},
        {"null list", R"({"backend_urls":null})"},
        {"not an object", R"("settings")"},
        {"invalid JSON", R"({"language":)"},
        {"empty file", ""},
        {"not UTF-8", "{\"language\":\"\xff\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one directory, so backups of the previous case are removed to make the
        // count of one below meaningful.
        for (const auto& old : backups()) {
            fs::remove(old);
        }
        write(c.text);
        vantor::test::LogCapture capture;
        auto loaded = load();
        ASSERT_TRUE(loaded) << loaded.error().message();
        EXPECT_TRUE(loaded->reset);
        auto expected = Settings::defaults();
        // Nothing is salvaged from the damaged text. The language is detected again, and the
        // fixture's `en_US.UTF-8` gives "en".
        expected.language = "en";
        EXPECT_EQ(loaded->settings, expected);
        EXPECT_EQ(read(), default_file("en"));

        auto moved = backups();
        // An assertion that stops the test, because `moved[0]` is read next.
        ASSERT_EQ(moved.size(), 1u);
        EXPECT_EQ(vantor::test::read_text_file(moved[0]), c.text) << "the damaged bytes are kept";
        auto seconds =
            moved[0].filename().string().substr(std::string("settings.json.corrupt-").size());
        // Checked separately because an empty suffix would also pass the digits-only check that
        // follows.
        EXPECT_FALSE(seconds.empty());
        EXPECT_EQ(seconds.find_first_not_of("0123456789"), std::string::npos) << seconds;

        auto lines = own_lines(capture);
        // One line means that the backup worked too, since a failed one logs a second warning.
        ASSERT_EQ(lines.size(), 1u);
        // Only the start and the end of the line are compared. The parser's own detail in between
        // is left open.
        EXPECT_NE(lines[0].find(" WARN launcher_backend - Corrupt launcher settings " +
                                file().string() + ": failed to parse JSON file from disk: "),
                  std::string::npos)
            << lines[0];
        EXPECT_TRUE(lines[0].ends_with("; resetting")) << lines[0];
    }
}

TEST_F(SettingsTest, AnUnreadableEntryIsMovedAsideToo) {
    // A directory in the file's place exists but cannot be read as a file, so the load takes the
    // damaged branch and not the missing one. It has to be moved away whole before a file can be
    // written under that name.
    fs::create_directory(file());
    vantor::test::LogCapture capture;
    auto loaded = load();
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_TRUE(loaded->reset);
    EXPECT_EQ(read(), default_file("en"));
    ASSERT_EQ(backups().size(), 1u);
    EXPECT_TRUE(fs::is_directory(backups()[0]));
    EXPECT_TRUE(capture.contains("failed to read JSON file from disk: "));
}

TEST_F(SettingsTest, ArrayFormTakesDefaultsForMissingValues) {
    // Values in an array are matched to the fields in their declared order: the list is
    // `backend_urls`, `true` is `hide_window_after_launch`, and the two fields left over take
    // their defaults.
    write(R"([["HTTPS://Example.COM"], true])");
    auto loaded = load();
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_FALSE(loaded->reset);
    ASSERT_EQ(loaded->settings.backend_urls.size(), 1u);
    // Parsing lowers the case of the scheme and host and adds the root path, so the file written
    // back holds this form and not the original spelling.
    EXPECT_EQ(loaded->settings.backend_urls[0].as_str(), "https://example.com/");
    EXPECT_TRUE(loaded->settings.hide_window_after_launch);
    EXPECT_FALSE(loaded->settings.hide_usernames_in_cards);
    // No language was stored, so the file is written in object form.
    EXPECT_EQ(read(),
              "{\n"
              "  \"backend_urls\": [\n"
              "    \"https://example.com/\"\n"
              "  ],\n"
              "  \"hide_window_after_launch\": true,\n"
              "  \"hide_usernames_in_cards\": false,\n"
              "  \"language\": \"en\"\n"
              "}");
}

TEST_F(SettingsTest, UnknownKeysAreIgnoredAndDisappearAtTheNextSave) {
    // A language is stored here, so `load` has no reason to save and the unknown key stays in the
    // file until the explicit save.
    write(R"({"theme":"dark","backend_urls":["https://a.example/m.json"],"language":"ru"})");
    auto loaded = load();
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_NE(read().find("theme"), std::string::npos) << "loading alone does not rewrite";
    ASSERT_TRUE(save(loaded->settings));
    EXPECT_EQ(read(),
              "{\n"
              "  \"backend_urls\": [\n"
              "    \"https://a.example/m.json\"\n"
              "  ],\n"
              "  \"hide_window_after_launch\": false,\n"
              "  \"hide_usernames_in_cards\": false,\n"
              "  \"language\": \"ru\"\n"
              "}");
}

TEST_F(SettingsTest, SaveWritesTheExactPrettyFormAndLoadReadsItBack) {
    Settings settings;
    // The first and third texts differ only by the final slash and become the same URL. Both must
    // survive, in this order.
    for (auto text :
         {"https://b.example", "http://a.example/x/manifest.json", "https://b.example/"}) {
        settings.backend_urls.push_back(*utils::url::parse(text));
    }
    settings.hide_usernames_in_cards = true;
    ASSERT_TRUE(save(settings));
    // `save` does not detect a language, so an unset one is written as `null`. Only `load` fills
    // it in.
    EXPECT_EQ(read(),
              "{\n"
              "  \"backend_urls\": [\n"
              "    \"https://b.example/\",\n"
              "    \"http://a.example/x/manifest.json\",\n"
              "    \"https://b.example/\"\n"
              "  ],\n"
              "  \"hide_window_after_launch\": false,\n"
              "  \"hide_usernames_in_cards\": true,\n"
              "  \"language\": null\n"
              "}");
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);

    // Without a stored language the load would detect one, and the result would no longer equal
    // `settings`.
    settings.language = "en";
    ASSERT_TRUE(save(settings));
    auto loaded = load();
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->settings, settings);
}

TEST_F(SettingsTest, AFailedSaveFailsTheLoad) {
    // A regular file stands where a directory is needed, so nothing can be created below it.
    // However the read fails, the defaults have no language, so `load` has to save and that write
    // fails.
    std::ofstream(dir_.path() / "file") << "x";
    auto under_file = dir_.path() / "file" / "data";
    auto loaded = runtime_.block_on(Settings::load(under_file));
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, SettingsError::Kind::Write);
    // The write's own error, without added context.
    EXPECT_TRUE(loaded.error().message().starts_with("Not a directory"))
        << loaded.error().message();
}

TEST_F(SettingsTest, ALanguageThatIsNotTextIsNotWritten) {
    // Puts known content in place first, to show that a save failing at the JSON step does not
    // touch the file.
    write("{}");
    Settings settings;
    // The byte 0xff cannot occur anywhere in UTF-8, so the serialiser has to refuse the string.
    settings.language = "\xff";
    auto saved = save(settings);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, SettingsError::Kind::Serialize);
    EXPECT_EQ(saved.error().message(), "string is not valid UTF-8");
    EXPECT_EQ(read(), "{}");
}

}  // namespace
}  // namespace backend::settings
