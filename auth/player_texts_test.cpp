/*
 * Checks how error texts of failed sign-ins are turned into what the window shows. Helpers wrap an
 * error in the layers a real failure passes through, and the tests look at the resulting text with
 * the interface set to Russian and to English. They cover refusals that must be translated, texts
 * that must stay untouched, and error messages that must not follow the interface language.
 */
#include "auth/player_texts.hpp"

#include <gtest/gtest.h>

#include "auth/flow.hpp"

namespace auth::player_texts {
namespace {

using i18n::text::Lang;
using MinecraftKind = xbox::MinecraftAuthorizationError::Kind;
using MicrosoftKind = providers::microsoft::MicrosoftAuthError::Kind;

class PlayerTexts : public ::testing::Test {
  protected:
    // The language outlives a test, so it is put back to English even when a test stops early.
    ~PlayerTexts() override { i18n::text::set_lang(Lang::English); }
};

// The text a failed sign-in carries up to the window.
std::string chain(providers::microsoft::MicrosoftAuthError error) {
    flow::PerformAuthError failed{flow::PerformAuthError::Kind::AuthProvider,
                                  providers::AuthProviderError{std::move(error)}};
    // Adds one more link in front, so a refusal is found only as the last link of a longer chain.
    return "authentication failed: " + failed.message();
}

std::string xsts_chain(xbox::MinecraftAuthorizationError error) {
    // Adds the Microsoft error as a further layer around the Xbox one.
    return chain(providers::microsoft::MicrosoftAuthError::from_minecraft(std::move(error)));
}

std::string xsts_chain(MinecraftKind kind) {
    xbox::MinecraftAuthorizationError error;
    error.kind = kind;
    return xsts_chain(error);
}

TEST_F(PlayerTexts, RefusalsReadAsWhatThePlayerMustDoInEitherLanguage) {
    struct Case {
        std::string error;
        std::string en;
        std::string ru;
    };
    // The last case is a bare refusal with no chain before it and a negative code, which must be
    // read as a number too.
    const Case cases[] = {
        {chain(providers::microsoft::MicrosoftAuthError::of(MicrosoftKind::NoGameProfile)),
         "This Microsoft account has no Minecraft: Java Edition profile",
         "У этого аккаунта Microsoft нет профиля Minecraft: Java Edition"},
        {xsts_chain(MinecraftKind::RegionUnavailable),
         "Xbox Live is not available in this account's country or region; sign in with an "
         "account from another region",
         "Xbox Live недоступен в стране или регионе этого аккаунта; войдите с аккаунтом из "
         "другого региона"},
        {xsts_chain(MinecraftKind::AdultVerification),
         "This account needs adult verification: complete it on xbox.com, then sign in again",
         "Этому аккаунту нужно подтвердить совершеннолетие: сделайте это на xbox.com и войдите "
         "снова"},
        {xsts_chain(MinecraftKind::Banned),
         "This account is banned from Xbox; contact Xbox Support",
         "Этот аккаунт заблокирован в Xbox; обратитесь в службу поддержки Xbox"},
        {xsts_chain(MinecraftKind::AddToFamily), "Minor must be added to microsoft family",
         "Аккаунт несовершеннолетнего нужно добавить в семейную группу Microsoft"},
        {xsts_chain(MinecraftKind::NoXbox), "Account does not have xbox",
         "У этого аккаунта нет профиля Xbox"},
        {xsts_chain(xbox::MinecraftAuthorizationError::refused(2148916229)),
         "Xbox Live refused the account (XErr 2148916229)",
         "Xbox Live отклонил аккаунт (XErr 2148916229)"},
        {"Xbox Live refused the account (XErr -5)", "Xbox Live refused the account (XErr -5)",
         "Xbox Live отклонил аккаунт (XErr -5)"},
    };
    for (const auto& c : cases) {
        // The same English error text is used for both languages; only the language at the time of
        // the call decides the result.
        i18n::text::set_lang(Lang::Russian);
        EXPECT_EQ(shown(c.error), c.ru) << c.error;
        i18n::text::set_lang(Lang::English);
        EXPECT_EQ(shown(c.error), c.en) << c.error;
    }
}

TEST_F(PlayerTexts, OtherTextsAreShownAsTheyAre) {
    i18n::text::set_lang(Lang::Russian);
    // Each text misses one condition: the first two are no listed refusal, "xAccount" does not
    // start a link, "(XErr )" has no number, "12a" is not all digits, "(XErr 1" lacks the closing
    // bracket, and after "oops" there is no colon.
    const std::string texts[] = {
        xsts_chain(MinecraftKind::MissingClaims),
        "authentication failed: authentication loop exceeded max iterations",
        "",
        // A refusal's wording inside a longer link is no refusal of ours.
        "failed: xAccount does not have xbox",
        "Account does not have xbox, or so it says",
        "Xbox Live refused the account (XErr )",
        "Xbox Live refused the account (XErr 12a)",
        "Xbox Live refused the account (XErr 1",
        "oops Xbox Live refused the account (XErr 1)",
    };
    for (const auto& text : texts) {
        EXPECT_EQ(shown(text), text);
    }
}

TEST_F(PlayerTexts, ErrorMessagesStayEnglishForTheLog) {
    // Russian is set on purpose: `shown` matches the English wording, so a translated message
    // would no longer be recognised.
    i18n::text::set_lang(Lang::Russian);
    EXPECT_EQ(xbox::MinecraftAuthorizationError::refused(7).message(),
              "Xbox Live refused the account (XErr 7)");
    EXPECT_EQ(providers::microsoft::MicrosoftAuthError::of(MicrosoftKind::NoGameProfile).message(),
              "This Microsoft account has no Minecraft: Java Edition profile");
}

}  // namespace
}  // namespace auth::player_texts
