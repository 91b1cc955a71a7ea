/*
 * Tests the update screen and the command bar through a whole window. A `UiHarness` delivers
 * backend messages to the window, clicks buttons by name and collects the requests sent back, so
 * each test checks what is visible and what the backend would receive. Tests that switch to
 * Russian set English again at the end, because the language is global.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>

#include "frontend/component/progress.hpp"
#include "frontend/harness_test_support.hpp"
#include "frontend/pages/update.hpp"
#include "i18n/text.hpp"

namespace frontend {
namespace {

namespace msg = bridge::message;
namespace fe = msg::to_frontend;
namespace rq = msg::request;
using U = msg::UpdateState;
using vantor::test::UiHarness;

template <class State>
void set_update(UiHarness& h, State state) {
    h.send(fe::UpdateState{U{state}});
}

TEST(UpdateScreen, ShowsEachStateAndOffersProceedOnlyAfterAFailure) {
    // With `false` the harness leaves the window on its opening update check, which the first
    // expectations rely on.
    UiHarness h(false);
    auto& page = h.window->root().update_page();
    EXPECT_TRUE(page.isVisible()) << "the window opens on the update check";
    EXPECT_EQ(page.status_text(), "Checking for updates...");
    EXPECT_EQ(h.find("update-proceed"), nullptr);

    // Holds a closure rather than a state, since the states have different types and each is sent
    // only when its turn comes.
    struct Case {
        std::function<void()> set;
        std::string status;
        bool proceed;
    };
    // The states run in one window, so each must also undo what the one before it showed. An
    // unreachable network replaces the backend's message with a fixed text; other failures append
    // the message as it is, even when empty, and markup in it stays literal.
    const Case cases[] = {
        {[&] { set_update(h, U::Checking{}); }, "Checking for updates...", false},
        {[&] {
             set_update(h, U::Downloading{1572864, 10485760});
         },
         "Downloading update...", false},
        {[&] { set_update(h, U::Applying{}); }, "Applying update...", false},
        {[&] {
             set_update(h, U::Failed{true, msg::share("ignored")});
         },
         "Cannot reach the update server. Check your network connection.", true},
        {[&] {
             set_update(h, U::Failed{false, msg::share("")});
         },
         "Update failed: ", true},
        {[&] {
             set_update(h, U::Failed{false, msg::share("bad <b>sig</b>")});
         },
         "Update failed: bad <b>sig</b>", true},
        {[&] { set_update(h, U::ReadOnlyFilesystem{}); },
         "Cannot update: the launcher is on a read-only filesystem.", true},
    };
    for (const auto& c : cases) {
        c.set();
        EXPECT_TRUE(page.isVisible());
        EXPECT_EQ(page.status_text().toStdString(), c.status);
        EXPECT_EQ(h.find("update-proceed") != nullptr, c.proceed) << c.status;
    }

    ASSERT_TRUE(h.click("update-proceed"));
    auto requests = h.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_TRUE(requests[0].is<rq::ProceedFromUpdate>());
    EXPECT_TRUE(page.isVisible()) << "nothing changes until the backend answers";
    // The answer to the request: a skipped update clears the state, and that is what brings the
    // main view back.
    set_update(h, U::Skipped{});
    EXPECT_FALSE(page.isVisible());
    EXPECT_TRUE(h.window->root().launcher_ui().isVisible());

    h.send(vantor::test::settings_message("ru"));
    set_update(h, U::Applying{});
    EXPECT_EQ(page.status_text(), "Применение обновления...");
    i18n::text::set_lang(i18n::text::Lang::English);
}

TEST(UpdateScreen, TheDownloadBarAndSizeLine) {
    using component::megabytes_line;
    using component::progress_fraction;
    // A megabyte is 1048576 bytes here: 1572864 / 1048576 = 1.5 and 10485760 / 1048576 = 10, which
    // makes the fraction 0.15.
    EXPECT_EQ(megabytes_line(1572864, 10485760), "1.5 / 10.0 MB");
    EXPECT_FLOAT_EQ(progress_fraction(1572864, 10485760), 0.15F);
    EXPECT_EQ(megabytes_line(5, 0), "0.0 / 0.0 MB");
    // A total of zero gives an empty bar instead of a division by zero.
    EXPECT_EQ(progress_fraction(5, 0), 0.0F);
    // When more arrives than was announced, the line shows the real figures, 20 of 10, while the
    // bar stops at full.
    EXPECT_EQ(megabytes_line(20971520, 10485760), "20.0 / 10.0 MB");
    EXPECT_EQ(progress_fraction(20971520, 10485760), 1.0F);

    UiHarness h(false);
    set_update(h, U::Downloading{1572864, 10485760});
    auto& page = h.window->root().update_page();
    EXPECT_EQ(page.size_text(), "1.5 / 10.0 MB");
    EXPECT_FLOAT_EQ(page.bar_fraction(), 0.15F);

    // The unit follows the language, as the task rows' does.
    h.send(vantor::test::settings_message("ru"));
    set_update(h, U::Downloading{1572864, 10485760});
    EXPECT_EQ(page.size_text(), "1.5 / 10.0 МБ");
    i18n::text::set_lang(i18n::text::Lang::English);
}

TEST(CommandBar, PanelsAreExclusiveAndEachButtonClosesItsOwn) {
    UiHarness h;
    // A reference to the page's live state, so each check below sees the effect of the latest
    // click.
    const auto& s = h.page().state();
    ASSERT_TRUE(h.click("open-backends"));
    EXPECT_TRUE(s.show_backends);
    EXPECT_NE(h.find("close-backend-settings"), nullptr);
    ASSERT_TRUE(h.click("open-accounts"));
    EXPECT_TRUE(s.show_accounts);
    EXPECT_FALSE(s.show_backends);
    EXPECT_EQ(h.find("close-backend-settings"), nullptr);
    ASSERT_TRUE(h.click("settings-add-account-advanced"));
    EXPECT_TRUE(s.show_advanced_accounts);
    // The second click on the same button closes the panel, and the dialog opened from it has to
    // go as well.
    ASSERT_TRUE(h.click("open-accounts"));
    EXPECT_FALSE(s.show_accounts);
    EXPECT_FALSE(s.show_advanced_accounts) << "closing the accounts panel closes its dialog";
    EXPECT_EQ(h.find("close-advanced-accounts"), nullptr);
    ASSERT_TRUE(h.click("open-settings"));
    EXPECT_TRUE(s.show_launcher_settings);
    ASSERT_TRUE(h.click("open-settings"));
    EXPECT_FALSE(s.show_launcher_settings);

    // A panel button closes the details of an instance.
    h.send(vantor::test::instances_message({vantor::test::instance("local:a", "A")}));
    // Opens the details of the instance, so that the next click has a selection to clear.
    ASSERT_TRUE(h.click("settings-local:a"));
    EXPECT_EQ(s.selected_instance, "local:a");
    ASSERT_TRUE(h.click("open-backends"));
    EXPECT_FALSE(s.selected_instance.has_value());
    EXPECT_TRUE(s.show_backends);
    EXPECT_TRUE(h.requests().empty()) << "panel buttons send nothing";
}

TEST(CommandBar, RefreshIsOffWhileABackendLoads) {
    UiHarness h;
    using vantor::test::backend;
    h.send(vantor::test::backends_message(
        {backend("https://a.example/m.json", msg::FetchState::Loaded{1}),
         backend("https://b.example/m.json", msg::FetchState::Loading{})}));
    // The pointer is kept across the messages that follow, so the button has to be updated in
    // place; a rebuilt one would leave it dangling.
    auto* refresh = h.find<QAbstractButton>("refresh");
    ASSERT_NE(refresh, nullptr);
    EXPECT_EQ(refresh->text(), "Refreshing...");
    // One loading backend is enough to block the button, although the other has already loaded.
    EXPECT_FALSE(refresh->isEnabled());
    h.send(vantor::test::backends_message(
        {backend("https://a.example/m.json", msg::FetchState::Loaded{1}),
         backend("https://b.example/m.json", msg::FetchState::Offline{})}));
    // An offline backend counts as settled, so a refresh can be tried again.
    EXPECT_EQ(refresh->text(), "Refresh");
    ASSERT_TRUE(h.click("refresh"));
    auto requests = h.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_TRUE(requests[0].is<rq::RefreshAll>());

    h.send(vantor::test::settings_message("ru"));
    EXPECT_EQ(refresh->text(), "Обновить");
    EXPECT_EQ(h.find<QAbstractButton>("open-backends")->text(), "Настроить бэкенды");
    i18n::text::set_lang(i18n::text::Lang::English);
}

}  // namespace
}  // namespace frontend
