/*
 * Drives the accounts, backends, settings and sign-in panels of the instances page through a UI
 * harness, and tests a few of their helper functions directly. Most tests follow one path: h.send
 * plays a backend message into the page, h.click presses a button by its id, and h.requests gives
 * what the page sent back. Since the page mostly waits for the backend's next message before it
 * changes what it shows, many tests check the request first and the display after the answer. The
 * language and the double-click interval are global to the process, so tests that change them must
 * put them back.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTextDocument>
#include <thread>

#include "frontend/harness_test_support.hpp"
#include "frontend/pages/instances/accounts.hpp"
#include "frontend/pages/instances/auth.hpp"
#include "frontend/pages/instances/backends.hpp"
#include "frontend/pages/instances/page.hpp"
#include "frontend/theme.hpp"
#include "i18n/text.hpp"
#include "utils/text/uuid.hpp"

namespace frontend::pages::instances {
namespace {

namespace fe = msg::to_frontend;
namespace rq = msg::request;
using vantor::test::account;
using vantor::test::backend;
using vantor::test::UiHarness;
using F = msg::FetchState;
using K = auth::providers::AuthProviderConfig::Kind;

// Gives each test a harness of its own and undoes the global changes afterwards, even when an
// ASSERT ends the test early.
struct Panels : ::testing::Test {
    ~Panels() override {
        i18n::text::set_lang(i18n::text::Lang::English);
        QApplication::setDoubleClickInterval(400);
    }
    // The text a label shows, also of a rich-text one.
    QString label_text(const std::string& id) {
        auto* l = h.find<QLabel>(id);
        if (l == nullptr || l->textFormat() != Qt::RichText) {
            return l == nullptr ? QString() : l->text();
        }
        // The document drops the markup, so tests can compare what the user reads and need not
        // know the HTML.
        QTextDocument doc;
        doc.setHtml(l->text());
        return doc.toPlainText();
    }
    UiHarness h;
};

TEST(ProviderLabel, NamesEachProvider) {
    EXPECT_EQ(provider_label(auth::providers::microsoft::MicrosoftAuthProvider{}), "Microsoft");
    EXPECT_EQ(provider_label(auth::providers::telegram::TGAuthProvider{"https://tg.example/auth"}),
              "Telegram (https://tg.example/auth)");
    // User name, password and query are left out of the label, so neither pw nor key=1 reaches the
    // screen.
    EXPECT_EQ(provider_label(auth::providers::telegram::TGAuthProvider{
                  "https://user:pw@tg.example/auth?key=1"}),
              "Telegram (https://tg.example/auth)");
    EXPECT_EQ(provider_label(auth::providers::elyby::ElyByAuthProvider{"id", "secret", "name"}),
              "Ely.by");
    EXPECT_EQ(provider_label(auth::providers::offline::OfflineAuthProvider{}), "Offline");
    i18n::text::set_lang(i18n::text::Lang::Russian);
    EXPECT_EQ(provider_label(auth::providers::offline::OfflineAuthProvider{}), "Офлайн");
    // This test has no fixture to restore the language, so it does so itself; the checks above are
    // EXPECTs, which do not return early.
    i18n::text::set_lang(i18n::text::Lang::English);
}

TEST_F(Panels, AccountsAreListedAndRemovedOneRequestAClick) {
    ASSERT_TRUE(h.click("open-accounts"));
    EXPECT_EQ(h.find<QAbstractButton>("close-accounts")->text(), "Close");
    // Two accounts share the name Steve and differ in provider, so only the provider id in the
    // button's id tells the rows apart.
    auto steve_ms = account("Steve", auth::providers::microsoft::MicrosoftAuthProvider{}, 1);
    auto steve_off = account("Steve", auth::providers::offline::OfflineAuthProvider{}, 2);
    h.send(vantor::test::accounts_message({steve_ms, steve_off}));
    auto id1 =
        "settings-remove-account-" + utils::uuid::to_string(steve_ms.key.provider_id) + "-Steve";
    auto id2 =
        "settings-remove-account-" + utils::uuid::to_string(steve_off.key.provider_id) + "-Steve";
    ASSERT_NE(id1, id2);
    ASSERT_TRUE(h.click(id2));
    auto r = h.requests();
    ASSERT_EQ(r.size(), 1U);
    // The request must carry the key of the offline account, the one whose button was clicked, not
    // merely the name.
    EXPECT_EQ(r[0].get_if<rq::RemoveAccount>()->account, steve_off.key);
    EXPECT_NE(h.find(id2), nullptr) << "the row stays until the next list";
    h.send(vantor::test::accounts_message({steve_ms}));
    EXPECT_EQ(h.find(id2), nullptr);
}

TEST_F(Panels, AddingMicrosoftAndOfflineAccounts) {
    ASSERT_TRUE(h.click("open-accounts"));
    ASSERT_TRUE(h.click("add-provider-Microsoft"));
    h.page().inputs().offline_nickname->setText("  Alex ");
    ASSERT_TRUE(h.click("settings-add-offline"));
    // The first click empties the field, so this one sends an empty nickname; the panel does not
    // hold it back.
    ASSERT_TRUE(h.click("settings-add-offline"));
    auto r = h.requests();
    ASSERT_EQ(r.size(), 3U);
    EXPECT_EQ(r[0].get_if<rq::StartAddAccount>()->provider.kind(), K::Microsoft);
    EXPECT_EQ(r[1].get_if<rq::SubmitOfflineNickname>()->nickname, "  Alex ") << "sent as typed";
    EXPECT_EQ(r[2].get_if<rq::SubmitOfflineNickname>()->nickname, "");
    EXPECT_EQ(h.page().inputs().offline_nickname->text_std(), "");
}

TEST_F(Panels, TelegramAndElyByNeedTheirSettings) {
    ASSERT_TRUE(h.click("open-accounts"));
    ASSERT_TRUE(h.click("settings-add-account-advanced"));
    const auto& in = h.page().inputs();
    EXPECT_EQ(in.elyby_client_secret->echoMode(), QLineEdit::Password);
    in.telegram_base_url->setText("   ");
    // Lets the page handle the changed text, since the button's enabled state is worked out from
    // it. A click on a disabled button returns false.
    h.settle();
    EXPECT_FALSE(h.click("settings-add-telegram"));
    // One address without a scheme, one with a scheme other than http or https, and one that
    // carries credentials.
    for (auto bad : {"tg.example.com", "file:///etc/passwd", "https://user:pw@tg.example.com"}) {
        in.telegram_base_url->setText(bad);
        h.settle();
        EXPECT_FALSE(h.click("settings-add-telegram")) << bad;
    }
    in.telegram_base_url->setText("  https://tg.example.com/auth  ");
    h.settle();
    ASSERT_TRUE(h.click("settings-add-telegram"));
    // The field keeps the text as typed, while the request checked below carries the trimmed
    // address.
    EXPECT_EQ(in.telegram_base_url->text_std(), "  https://tg.example.com/auth  ");

    // Ely.by's button is off until a click would send something.
    struct Typed {
        const char* what;
        const char* client_id;
        const char* secret;
    };
    // Blanks count as nothing typed: two spaces as a secret or as a client id keep the button off.
    for (const auto& c : {Typed{"nothing typed", "", ""}, Typed{"no secret", " id ", "  "},
                          Typed{"no client id", "  ", " s3cret "}}) {
        in.elyby_client_id->setText(c.client_id);
        in.elyby_client_secret->setText(c.secret);
        h.settle();
        EXPECT_FALSE(h.click("settings-add-elyby")) << c.what;
    }
    // Only the id is typed here: the secret is still the one left by the last case of the loop.
    in.elyby_client_id->setText(" id ");
    h.settle();
    ASSERT_TRUE(h.click("settings-add-elyby"));
    EXPECT_EQ(in.elyby_client_secret->text_std(), "") << "the secret does not stay on screen";
    EXPECT_EQ(in.elyby_client_id->text_std(), " id ");
    h.settle();
    EXPECT_FALSE(h.click("settings-add-elyby")) << "the secret went with the click";

    auto r = h.requests();
    // Exactly two requests, so none of the refused clicks above sent anything.
    ASSERT_EQ(r.size(), 2U);
    const auto& tg = std::get<auth::providers::telegram::TGAuthProvider>(
        r[0].get_if<rq::StartAddAccount>()->provider);
    EXPECT_EQ(tg.auth_base_url, "https://tg.example.com/auth");
    const auto& ely = std::get<auth::providers::elyby::ElyByAuthProvider>(
        r[1].get_if<rq::StartAddAccount>()->provider);
    // Both values were typed with blanks around them and arrive trimmed.
    EXPECT_EQ(ely.client_id, "id");
    EXPECT_EQ(ely.client_secret, "s3cret");
    EXPECT_EQ(ely.launcher_name, "Vantor Launcher");

    // The accounts panel's Close closes the dialog too.
    EXPECT_NE(h.find("close-advanced-accounts"), nullptr);
    ASSERT_TRUE(h.click("close-accounts"));
    EXPECT_EQ(h.find("close-advanced-accounts"), nullptr);
    EXPECT_FALSE(h.page().state().show_accounts);
}

TEST(BackendUrl, OnlyHttpUrlsWithoutCredentials) {
    // Blanks and the tab are trimmed, and scheme and host become lower case, so one address typed
    // in different ways gives the same URL.
    EXPECT_EQ(backend_url_from_input("  HTTPS://Packs.Example.COM/m.json \t")->as_str(),
              "https://packs.example.com/m.json");
    // Refused are empty input, a missing scheme, schemes other than http and https, and a user
    // name with or without a password.
    for (auto bad :
         {"", "   ", "packs.example.com/m.json", "ftp://x.example/m.json",
          "https://user:pw@x.example/m.json", "https://user@x.example/m.json", "file:///m.json"}) {
        EXPECT_FALSE(backend_url_from_input(bad).has_value()) << bad;
    }
}

TEST_F(Panels, BackendsAreAddedAndRemoved) {
    ASSERT_TRUE(h.click("open-backends"));
    auto* add = h.find<QAbstractButton>("backend-panel-add");
    ASSERT_NE(add, nullptr);
    EXPECT_FALSE(add->isEnabled());
    auto* input = h.page().inputs().backend_url;
    input->setText("example.com");
    h.settle();
    EXPECT_FALSE(add->isEnabled());
    // The hint is looked up by its text, among visible labels only, because a hidden label would
    // also be found as a child of the window.
    bool hint = false;
    for (auto* l : h.window->findChildren<QLabel*>()) {
        hint |= l->isVisible() && l->text() == "Enter an http(s) manifest URL";
    }
    EXPECT_TRUE(hint);
    input->setText("  HTTPS://Mods.Example.ORG/pack.json ");
    h.settle();
    ASSERT_TRUE(h.click("backend-panel-add"));
    EXPECT_EQ(input->text_std(), "");

    const std::string a = "https://a.example/m.json";
    // The three backends differ in fetch state and flags, so that together they produce the texts
    // looked for at the end.
    h.send(vantor::test::backends_message(
        {backend(a, F::Loaded{3}), backend("https://b.example/m.json", F::Offline{}, false, true),
         backend("https://c.example/m.json", F::NotFetched{}, false, false)}));
    ASSERT_TRUE(h.click("backend-panel-remove-" + a));
    EXPECT_FALSE(h.click("backend-panel-remove-https://b.example/m.json"))
        << "discovered: disabled";
    auto r = h.requests();
    ASSERT_EQ(r.size(), 2U);
    // The typed address arrives in its normalised form, trimmed and with a lower-case host.
    EXPECT_EQ(r[0].get_if<rq::AddBackendUrl>()->url.as_str(), "https://mods.example.org/pack.json");
    EXPECT_EQ(r[1].get_if<rq::RemoveBackendUrl>()->url.as_str(), a);
    std::set<QString> texts;
    for (auto* l : h.window->findChildren<QLabel*>()) {
        if (l->isVisible()) {
            texts.insert(l->text());
        }
    }
    // Checks that each text is visible somewhere in the window, not which row it belongs to.
    for (auto want :
         {"3 instances", "Configured", "Used by installed instances", "Discovered", "offline"}) {
        EXPECT_TRUE(texts.contains(want)) << want;
    }
}

TEST_F(Panels, LauncherSettingsSendTheWholeSettings) {
    // Hiding after launch starts on and hiding usernames starts off; the values expected below
    // follow from this.
    h.send(vantor::test::settings_message("en", true, false));
    ASSERT_TRUE(h.click("open-settings"));
    EXPECT_FALSE(h.click("language-en")) << "the current language is disabled";
    ASSERT_TRUE(h.click("toggle-hide-usernames"));
    ASSERT_TRUE(h.click("toggle-hide-usernames"));
    ASSERT_TRUE(h.click("toggle-hide-after-launch"));
    ASSERT_TRUE(h.click("language-ru"));
    auto r = h.requests();
    ASSERT_EQ(r.size(), 4U);
    // Each request carries all the settings, so every click is judged by the field it changes and
    // by those it must leave alone.
    auto s = [&](std::size_t i) { return *r[i].get_if<rq::SetLauncherSettings>(); };
    EXPECT_EQ(s(0).language, "en");
    EXPECT_TRUE(s(0).hide_window_after_launch);
    EXPECT_TRUE(s(0).hide_usernames_in_cards);
    EXPECT_TRUE(s(1).hide_usernames_in_cards) << "both clicks read the shown state";
    // Hiding after launch was shown as on, so its click asks for off.
    EXPECT_FALSE(s(2).hide_window_after_launch);
    EXPECT_EQ(s(3).language, "ru");
    // The earlier click asked for off, but no answer has come, so the language request still
    // carries the shown value, on.
    EXPECT_TRUE(s(3).hide_window_after_launch);

    // Plays the backend's answer, and only now do the labels turn Russian and the disabled
    // language button change.
    h.send(vantor::test::settings_message("ru", true, false));
    EXPECT_EQ(h.find<QAbstractButton>("close-global-settings")->text(), "Закрыть");
    EXPECT_EQ(h.find<QAbstractButton>("toggle-hide-after-launch")->text(), "Вкл.");
    EXPECT_FALSE(h.find<QAbstractButton>("language-ru")->isEnabled());
}

TEST_F(Panels, DeletingAllDataTakesTwoSeparateClicksAndDisarmsWhenThePanelCloses) {
    ASSERT_TRUE(h.click("open-settings"));
    // With a minute as the interval, the second click surely counts as part of a double click,
    // however slow the machine is.
    QApplication::setDoubleClickInterval(60000);
    ASSERT_TRUE(h.click("delete-all-launcher-data"));
    EXPECT_TRUE(h.page().state().delete_all_armed);
    ASSERT_TRUE(h.click("delete-all-launcher-data"));
    EXPECT_TRUE(h.requests().empty()) << "a double click does not confirm";

    // The first click closes the open panel and the second opens it again; the armed state must
    // not survive that.
    ASSERT_TRUE(h.click("open-settings"));  // closed by the command bar
    ASSERT_TRUE(h.click("open-settings"));
    EXPECT_FALSE(h.page().state().delete_all_armed);
    // With an interval of zero and the short sleep below, the next two clicks count as separate
    // ones: the first arms and the second confirms.
    QApplication::setDoubleClickInterval(0);
    ASSERT_TRUE(h.click("delete-all-launcher-data"));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(h.click("delete-all-launcher-data"));
    auto r = h.requests();
    ASSERT_EQ(r.size(), 1U);
    EXPECT_TRUE(r[0].is<rq::DeleteLauncherData>());
    EXPECT_FALSE(h.page().state().delete_all_armed);
}

TEST_F(Panels, TheLauncherDirectoryOpensOrReportsWhyNot) {
    ASSERT_TRUE(h.click("open-settings"));
    ASSERT_TRUE(h.click("open-launcher-directory"));
    EXPECT_EQ(h.opener->opened(), std::vector<std::string>{"/tmp/vantor-ui-data"});
    // From here on the opener reports a failure to start, so the same click takes the error path.
    h.opener->fail_with_spawn_error(true);
    ASSERT_TRUE(h.click("open-launcher-directory"));
    const auto& entries = h.entities.notifications.read().entries;
    // A single entry also shows that the successful open before raised no notification.
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].level, msg::NotificationLevel::Error);
    EXPECT_TRUE(entries[0].message.starts_with("Failed to open launcher directory: "))
        << entries[0].message;
}

TEST(WrapWithLinks, ALinkBreaksOnlyAfterItsSeparatorsAndNeverInItsScheme) {
    // Font metrics need a running application object, which this test, having no harness, must
    // create first.
    vantor::test::ui_application();
    QFont font = frontend::theme::font(13);
    QFontMetrics m(font);
    const QString prefix = "Continue authentication in your browser: ";
    const QString link = "https://www.microsoft.com/link?otc=ABCD&lang=ru";
    const QString text = prefix + link + "\nCode: ABCD";
    // From widths too small for some pieces up to one that holds the whole text on a single line.
    for (int width : {120, 160, 220, 300, 420, 2000}) {
        SCOPED_TRACE(width);
        auto lines = wrap_with_links(text, m, width);
        QString joined;
        for (const auto& line : lines) {
            joined += line;
            // A line of one character is exempt because it cannot be cut further. Trailing blanks
            // are trimmed before measuring, so they may hang over the edge.
            if (line.size() > 1) {
                EXPECT_LE(m.horizontalAdvance(line.trimmed()), width) << line.toStdString();
            }
            EXPECT_FALSE(line.endsWith("https:") || line.endsWith("https:/") ||
                         line.endsWith("https://"))
                << line.toStdString();
        }
        // QString::remove changes the string in place, hence the copy. The line break itself is
        // the one character that is not carried into the lines.
        QString plain = text;
        EXPECT_EQ(joined, plain.remove('\n')) << "nothing is lost or added";
        EXPECT_EQ(lines.back(), "Code: ABCD");
        // Where every piece fits, each line ends at a space or where a URL
        // may break; narrower, a piece is cut only because it must be.
        if (width >= 220) {
            // The last two lines are left out: the last is the code, and the one before it ends
            // where the link ends. With five lines, the first three are checked.
            for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
                EXPECT_TRUE(QString(" /?&=#").contains(lines[i].back())) << lines[i].toStdString();
            }
        }
    }
    // Wide enough for the whole link: it starts a line of its own instead of
    // being split after the words before it.
    int room = m.horizontalAdvance(link) + 4;
    auto lines = wrap_with_links(prefix + link, m, room);
    ASSERT_GE(lines.size(), 2U);
    EXPECT_EQ(lines.back(), link);
}

TEST_F(Panels, TheSignInPromptShowsWhyTheLinkTheCodeAndTheQrCode) {
    // The page must know the instance before the prompt arrives, so that the context can show its
    // name, Survival, instead of the handle.
    h.send(vantor::test::instances_message({vantor::test::instance("remote:x#a", "Survival")}));
    h.send(fe::AuthPrompt{msg::AuthPromptContext::Instance{{"remote:x#a"}},
                          auth::flow::AuthMessage{auth::flow::AuthMessage::LinkCode{
                              "https://ms.example/link", "AB-CD"}}});
    EXPECT_EQ(label_text("auth-context"), "Signing in to launch Survival");
    EXPECT_EQ(label_text("auth-instruction"),
              "Continue authentication in your browser: https://ms.example/link\nCode: AB-CD");
    EXPECT_EQ(label_text("auth-device-code"), "Enter this code: AB-CD");
    {
        // The code is set apart: larger, fixed-width and selectable.
        auto* code = h.find<QLabel>("auth-device-code");
        EXPECT_TRUE(code->textInteractionFlags() & Qt::TextSelectableByMouse);
        QTextDocument doc;
        doc.setHtml(code->text());
        // Finds the code inside the rich text, so the format read next is that of the code and not
        // of the words before it.
        auto cursor = doc.find("AB-CD");
        ASSERT_FALSE(cursor.isNull());
        auto format = cursor.charFormat();
        EXPECT_GT(format.font().pixelSize(), code->font().pixelSize());
        // A machine may have no fixed-width font installed, so it is enough that the format names
        // font families.
        EXPECT_TRUE(QFontInfo(format.font()).fixedPitch() ||
                    !format.fontFamilies().toStringList().isEmpty());
    }
    auto* qr = h.find<QLabel>("auth-qr");
    ASSERT_NE(qr, nullptr);
    // The label is exactly as large as the QR image, so the image is neither scaled nor cropped.
    EXPECT_EQ(qr->size(), h.entities.auth.read().qr->size());

    ASSERT_TRUE(h.click("auth-open-link"));
    EXPECT_EQ(h.opener->opened(), std::vector<std::string>{"https://ms.example/link"});
    ASSERT_TRUE(h.click("auth-cancel"));
    // Each click sends its own request, as the prompt is still open after the first.
    ASSERT_TRUE(h.click("auth-cancel"));
    auto r = h.requests();
    ASSERT_EQ(r.size(), 2U);
    EXPECT_TRUE(r[0].is<rq::CancelAuth>() && r[1].is<rq::CancelAuth>());
    EXPECT_NE(h.find("auth-cancel"), nullptr) << "the prompt stays until the backend clears it";

    // An unknown instance falls back to its handle; a link prompt has no code line.
    h.send(fe::AuthPrompt{
        msg::AuthPromptContext::Instance{{"local:gone"}},
        auth::flow::AuthMessage{auth::flow::AuthMessage::Link{"javascript:alert(1)"}}});
    EXPECT_EQ(label_text("auth-context"), "Signing in to launch local:gone");
    EXPECT_EQ(h.find("auth-device-code"), nullptr);
    // The click itself succeeds, as the button is enabled; the link is refused afterwards, so the
    // opener's count stays at one from the earlier link.
    ASSERT_TRUE(h.click("auth-open-link"));
    EXPECT_EQ(h.opener->opened().size(), 1U) << "only http(s) links are opened";

    h.send(vantor::test::settings_message("ru"));
    h.send(fe::AuthPrompt{
        msg::AuthPromptContext::AddAccount{},
        auth::flow::AuthMessage{auth::flow::AuthMessage::Link{"https://ely.example/oauth"}}});
    EXPECT_EQ(label_text("auth-context"), "Добавить аккаунт");
    EXPECT_EQ(h.find<QAbstractButton>("auth-open-link")->text(), "Открыть ссылку");

    // Only this message takes the prompt away, which the two cancel clicks did not do.
    h.send(fe::AuthPromptCleared{});
    EXPECT_EQ(h.find("auth-cancel"), nullptr);
}

TEST_F(Panels, AContextWithoutAMessageShowsNoPrompt) {
    // Writes to the model directly to set a context while the message stays unset, and publishes
    // the event so that the page renders this half-filled state.
    h.entities.auth.update([](entity::AuthSession& s, auto& cx) {
        s.context = msg::AuthPromptContext::AddAccount{};
        cx.notify();
        cx.publish(entity::AuthSessionUpdatedEvent{});
    });
    h.settle();
    EXPECT_EQ(h.find("auth-cancel"), nullptr);
    EXPECT_EQ(h.find("auth-context"), nullptr);
}

}  // namespace
}  // namespace frontend::pages::instances
