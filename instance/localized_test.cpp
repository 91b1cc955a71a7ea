/*
 * Checks how a localized text, either one plain string or a map from language tag to string, is
 * resolved for a requested language, trimmed, and carried through JSON. Resolution is
 * table-driven: each row pairs a value and a language with the text expected back, or with none.
 * The rows fix the lookup order as exact tag, base tag, "en", then smallest tag, with blank texts
 * passed over at each step. The JSON tests feed text through the shared case checker and compare
 * either the rewritten form or the error.
 */
#include "instance/localized.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "instance/json_cases_test_support.hpp"

namespace instance::localized {
namespace {

using utils::json::from_str;

// Taking the map by value lets a row write its pairs as a bare braced list.
LocalizedString by_language(LanguageMap map) {
    return LocalizedString(std::move(map));
}

struct ResolveCase {
    const char* what;
    LocalizedString text;
    std::string language;
    std::optional<std::string> expected;
};

TEST(LocalizedString, Resolves) {
    const LocalizedString ru_en = by_language({{"ru", "Привет"}, {"en", "Hello"}});
    // "ru" is present but blank and there is no "en", so a request for "ru" falls through to the
    // smallest tag, "de", and gives "D".
    const LocalizedString blank_ru = by_language({{"de", "D"}, {"fr", "F"}, {"ru", " "}});
    const ResolveCase cases[] = {
        {"plain, trimmed", LocalizedString("  word \t"), "fr", "word"},
        {"plain, empty", LocalizedString(""), "en", std::nullopt},
        {"plain, blanks", LocalizedString(" \t \n"), "en", std::nullopt},
        {"plain, unicode blanks", LocalizedString("\u3000Name\u00A0\u2028"), "en", "Name"},
        {"exact tag", ru_en, "ru", "Привет"},
        {"base of ru_RU", ru_en, "ru_RU", "Привет"},
        {"base of ru-RU", ru_en, "ru-RU", "Привет"},
        {"english fallback", ru_en, "de", "Hello"},
        {"blank counts as missing", blank_ru, "ru", "D"},
        {"smallest tag first", blank_ru, "ja", "D"},
        {"EN is not en; capitals sort first", by_language({{"EN", "E"}, {"b", "B"}}), "fr", "E"},
        {"exact before base", by_language({{"pt", "P"}, {"pt-BR", "B"}}), "pt-BR", "B"},
        {"base before english", by_language({{"pt", "P"}, {"en", "E"}}), "pt_PT", "P"},
        {"first separator ends the base", by_language({{"zh", "Z"}, {"en", "E"}}), "zh_Hant-TW",
         "Z"},
        {"blank base goes on to english", by_language({{"ru", ""}, {"en", "E"}}), "ru-RU", "E"},
        {"empty tag looks itself up", by_language({{"", "Empty"}, {"en", "E"}}), "", "Empty"},
        {"empty base is skipped", by_language({{"", "Empty"}, {"en", "E"}}), "-x", "E"},
        {"underscore base is skipped", by_language({{"", "Empty"}, {"en", "E"}}), "_x", "E"},
        {"leading dash tag found exactly", by_language({{"-x", "Dash"}, {"en", "E"}}), "-x",
         "Dash"},
        {"resolved text is trimmed", by_language({{"en", "  E  "}}), "en", "E"},
        {"empty map", by_language({}), "en", std::nullopt},
        {"only blanks", by_language({{"en", " "}, {"ru", "\u3000"}}), "ru", std::nullopt},
    };
    for (const auto& c : cases) {
        // The result points into `c.text`, so the row is bound by reference and outlives it.
        auto got = c.text.resolve(c.language);
        EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.what;
        // A mismatch above doesn't stop the loop, so both sides are checked before either is
        // dereferenced.
        if (got && c.expected) {
            EXPECT_EQ(*got, *c.expected) << c.what;
        }
    }
}

TEST(LocalizedString, ResolvedTextIsAViewIntoTheValue) {
    const LocalizedString text(" inside ");
    auto got = text.resolve("en");
    ASSERT_TRUE(got);
    const auto& stored = std::get<std::string>(text);
    // Comparing addresses, not characters, tells a view from a copy: one leading blank is trimmed,
    // so the view starts at offset 1.
    EXPECT_EQ(got->data(), stored.data() + 1);
}

TEST(NonEmpty, TrimsEveryWhiteSpaceCharacter) {
    // These take one, two or three bytes each in UTF-8, so trimming has to work on whole
    // characters, not bytes.
    const std::string all =
        "\t\n\v\f\r \u0085\u00A0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008"
        "\u2009\u200A\u2028\u2029\u202F\u205F\u3000";
    EXPECT_EQ(non_empty(all), std::nullopt);
    EXPECT_EQ(non_empty(all + "x" + all), "x");
    // Not white space: zero-width space, byte-order mark.
    EXPECT_EQ(non_empty("\u200Bx\uFEFF"), "\u200Bx\uFEFF");
    EXPECT_EQ(non_empty("a b"), "a b");
}

TEST(LocalizedStringJson, ReadsAndWritesBothForms) {
    // Blank text survives the round trip, since trimming belongs to resolving. A repeated key
    // keeps its last value, and keys are written in byte order, so "EN" precedes "en".
    vantor::test::json::check_cases<LocalizedString>({
        {R"("Pack")", R"("Pack")"},
        {R"("  ")", R"("  ")"},
        {R"("Сервер é")", R"("Сервер é")"},
        {R"({"ru":"Сервер","en":"Server"})", R"({"en":"Server","ru":"Сервер"})"},
        {R"({"en":"first","en":"second"})", R"({"en":"second"})"},
        {R"({"en":"a","EN":"b"})", R"({"EN":"b","en":"a"})"},
        {R"({"":"empty tag"})", R"({"":"empty tag"})"},
        {R"({})", R"({})"},
    });
}

TEST(LocalizedStringJson, RefusesOtherShapes) {
    const std::string mismatch =
        "error: data did not match any variant of untagged enum LocalizedString";
    // One value that is not a string refuses the whole map: the valid "en" beside a null "ru" is
    // not kept.
    vantor::test::json::check_cases<LocalizedString>({
        {R"({"en":1})", mismatch},
        {R"({"en":"a","ru":null})", mismatch},
        {R"(["a"])", mismatch},
        {"1", mismatch},
        {"true", mismatch},
        {"null", mismatch},
        {R"({"en":{"x":"y"}})", mismatch},
    });
}

TEST(LocalizedStringJson, OptionalReadsNullAsNone) {
    auto read = from_str<std::optional<LocalizedString>>("null");
    // The outer check is for a successful parse; the inner optional is the value read. Null is
    // refused by the bare type, so the optional has to accept it.
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, std::nullopt);
    EXPECT_EQ(utils::json::to_string(std::optional<LocalizedString>{}), "null");
}

}  // namespace
}  // namespace instance::localized
