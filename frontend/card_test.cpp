/*
 * Tests the instance cards at two levels: the functions that turn an instance view into a button,
 * a status label and progress rows, and the whole page driven through a harness. The table tests
 * pass hand-made views or texts straight to the functions. The page tests send backend and
 * instance messages, click widgets by id, then read the card contents and the requests that came
 * out, in click order. The interface language is shared by the process, so a test that changes it
 * puts English back, by hand or through the fixture's destructor; the tests that compare English
 * texts rely on that.
 */
#include "frontend/pages/instances/card.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <map>

#include "frontend/component/progress.hpp"
#include "frontend/harness_test_support.hpp"
#include "frontend/pages/instances/page.hpp"
#include "frontend/pages/instances/sections.hpp"
#include "frontend/theme.hpp"
#include "frontend/widgets.hpp"
#include "i18n/text.hpp"

namespace frontend::pages::instances {
namespace {

namespace rq = msg::request;
using S = msg::InstanceLiveStatus;
using vantor::test::instance;
using vantor::test::task;
using vantor::test::UiHarness;

// The manifest URL of instances that have a backend. `Cards::show` announces a loaded backend
// under the same URL, so the two must stay equal.
const std::string REMOTE = "https://packs.example.com/m.json";

// Builds a view with the handle "h", which is why the expected ids below end in "-h". `hint` sets
// the required provider together with the hint text, because a hint alone does not lead to Add
// Account.
msg::InstanceView with(msg::InstanceLiveStatus status, bool backend, bool hint) {
    auto v =
        instance("h", "Pack", std::move(status), backend ? std::optional(REMOTE) : std::nullopt);
    if (hint) {
        v.required_provider = auth::providers::offline::OfflineAuthProvider{};
        v.account_hint = msg::share(std::string("pick one"));
    }
    return v;
}

// Card buttons have a fixed width: a label too long for it is drawn
// smaller, and shortened (its tooltip whole) only when that is not enough.
TEST(ButtonLabel, ALongLabelIsDrawnSmallerThenShortened) {
    const QString label = QString::fromUtf8(
        "\u0414\u043e\u0431\u0430\u0432\u0438\u0442\u044c "
        "\u0430\u043a\u043a\u0430\u0443\u043d\u0442");
    // Qt needs its application object before a widget is built or a font measured.
    vantor::test::ui_application();
    widgets::Button button;
    button.set_label(widgets::to_std(label));
    button.show();  // a hidden widget hears of its new size only once shown
    // The label's width at the full font size. The case widths are derived from it, so they hold
    // for whatever font the machine has.
    const int advance = QFontMetrics(button.font()).horizontalAdvance(label);
    struct Case {
        int width;
        bool whole;
        bool smaller;
    };
    // The drawn text must stay within the width less `rem(1)`. At `advance + rem(2)` the full size
    // fits with a rem left over; at exactly `advance` it is one rem too wide and has to shrink.
    const Case cases[] = {
        {advance + theme::rem(2), true, false},  // room to spare
        {advance, true, true},                   // would touch the edges
        {advance / 2, false, true},              // too narrow even when smaller
    };
    for (const auto& c : cases) {
        button.setFixedWidth(c.width);
        auto shown = button.shown_label();
        EXPECT_EQ(shown.text == label, c.whole) << c.width;
        EXPECT_EQ(shown.font != button.font(), c.smaller) << c.width;
        EXPECT_LE(QFontMetrics(shown.font).horizontalAdvance(shown.text), c.width - theme::rem(1))
            << c.width;
        // Shrinking loses no text, so the tooltip stays empty until the label is really cut.
        EXPECT_EQ(button.toolTip(), c.whole ? QString() : label) << c.width;
        if (!c.whole) {
            // U+2026 is the single ellipsis character, not three dots.
            EXPECT_TRUE(shown.text.endsWith(QChar(0x2026))) << shown.text.toStdString();
        }
    }
    EXPECT_EQ(button.text(), label) << "the label itself is kept";
}

TEST(PrimaryAction, FollowsTheStatusTheBackendAndTheAccountHint) {
    struct Case {
        msg::InstanceLiveStatus status;
        bool backend;
        bool hint;
        PrimaryAction action;
    };
    using K = PrimaryKind;
    // Without a backend, Available and Outdated give a button of kind None, hint or not. With one,
    // the hint wins over installing, and it also wins over playing. Installing and Running keep
    // their own button despite a hint. Failed retries through Install when there is a backend and
    // through RetryCreateLocal when there is none. For LaunchMessage the hint changes only the
    // label: the id and the kind stay those of Play Again.
    const Case cases[] = {
        {S::Available{}, false, false, {"local-unavailable-h", "Install", false, K::None}},
        {S::Available{}, true, true, {"add-account-install-h", "Add Account", true, K::AddAccount}},
        {S::Available{}, true, false, {"install-h", "Install", true, K::Install}},
        {S::Outdated{}, false, true, {"local-unavailable-h", "Install", false, K::None}},
        {S::Outdated{}, true, true, {"add-account-install-h", "Add Account", true, K::AddAccount}},
        {S::Outdated{}, true, false, {"install-h", "Update", true, K::Install}},
        {S::Installed{}, false, true, {"add-account-h", "Add Account", true, K::AddAccount}},
        {S::Orphaned{}, true, false, {"play-h", "Play", true, K::Launch}},
        {S::Orphaned{}, true, true, {"add-account-h", "Add Account", true, K::AddAccount}},
        {S::Installing{}, true, true, {"cancel-h", "Cancel", true, K::CancelInstall}},
        {S::Failed{}, true, false, {"retry-h", "Retry", true, K::Install}},
        {S::Failed{}, false, false, {"retry-failed-local-h", "Retry", true, K::RetryCreateLocal}},
        {S::Launching{}, false, false, {"cancel-launch-h", "Cancel", true, K::KillLaunch}},
        {S::Running{}, false, true, {"kill-h", "Kill", true, K::KillLaunch}},
        {S::LaunchMessage{}, false, false, {"play-again-h", "Play Again", true, K::PlayAgain}},
        {S::LaunchMessage{}, false, true, {"play-again-h", "Add Account", true, K::PlayAgain}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(primary_action(with(c.status, c.backend, c.hint)), c.action) << c.action.id;
    }
    // A hint without a required provider offers nothing that could do nothing.
    auto v = with(S::Installed{}, true, false);
    v.account_hint = msg::share(std::string("pick one"));
    EXPECT_EQ(primary_action(v).id, "play-h");
}

TEST(StatusLabel, NamesEachStatusWithTheNoAccountSuffixWhereItApplies) {
    struct Case {
        msg::InstanceLiveStatus status;
        std::string plain;
        std::string hinted;
    };
    // The second text is the one expected with an account hint. The suffix goes to Installed,
    // Outdated, Orphaned and LaunchMessage; the other states read the same either way.
    // LaunchMessage shows its own message, here "Exit 1", in place of a fixed name.
    const Case cases[] = {
        {S::Available{}, "Available", "Available"},
        {S::Installed{}, "Installed", "Installed, no account"},
        {S::Outdated{}, "Outdated", "Outdated, no account"},
        {S::Installing{}, "Installing", "Installing"},
        {S::Failed{msg::share("boom")}, "Failed", "Failed"},
        {S::Launching{}, "Launching", "Launching"},
        {S::Running{}, "Running", "Running"},
        {S::LaunchMessage{msg::share("Exit 1")}, "Exit 1", "Exit 1, no account"},
        {S::Orphaned{}, "Orphaned", "Orphaned, no account"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(component::status_label(with(c.status, true, false)), c.plain);
        EXPECT_EQ(component::status_label(with(c.status, true, true)), c.hinted);
    }
    // The check that follows is an EXPECT, so a wrong text does not end the test before English is
    // restored.
    i18n::text::set_lang(i18n::text::Lang::Russian);
    EXPECT_EQ(component::status_label(with(S::Orphaned{}, true, true)),
              "Не в каталоге, нет аккаунта");
    i18n::text::set_lang(i18n::text::Lang::English);
}

TEST(TaskRows, ShowUnfinishedTasksWithCountsOrMegabytes) {
    // With the fourth argument true the figures are bytes, shown in units of 1048576: 1048576 of
    // 3145728 reads "1.0 / 3.0 MB" and fills a third of the bar.
    EXPECT_EQ(component::task_row_text(task("Assets", 1048576, 3145728, true)),
              "Assets \u00b7 1.0 / 3.0 MB");
    EXPECT_FLOAT_EQ(component::task_fraction(task("Assets", 1048576, 3145728, true)), 1.0F / 3);
    i18n::text::set_lang(i18n::text::Lang::Russian);
    EXPECT_EQ(component::task_row_text(task("Ресурсы", 1048576, 3145728, true)),
              "Ресурсы \u00b7 1.0 / 3.0 МБ");
    i18n::text::set_lang(i18n::text::Lang::English);
    // A count beyond its total is held at the total: 5 of 4 reads "4/4" and the fraction stops at
    // 1.
    EXPECT_EQ(component::task_row_text(task("Libraries", 5, 4)), "Libraries \u00b7 4/4");
    EXPECT_EQ(component::task_fraction(task("Libraries", 5, 4)), 1.0F);
    // A total of zero means there is nothing to measure against: the title stands alone and the
    // fraction is 0 instead of a division by zero.
    EXPECT_EQ(component::task_row_text(task("Metadata", 7, 0)), "Metadata");
    EXPECT_EQ(component::task_fraction(task("Metadata", 7, 0)), 0.0F);
    // The fifth argument marks a task as finished. Finished tasks get no row, so one row is left
    // of the two, and none when the list holds nothing else.
    auto rows = component::task_rows(
        msg::share(std::vector{task("done", 1, 1, false, true), task("open", 1, 2)}));
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].text, "open \u00b7 1/2");
    EXPECT_TRUE(
        component::task_rows(msg::share(std::vector{task("done", 1, 1, false, true)})).empty());
}

TEST(TaskRows, ALongLabelWrapsBeforeItIsShortenedAndTheFiguresStayWhole) {
    vantor::test::ui_application();
    const QFontMetrics m(theme::font(theme::TEXT_SMALL));
    const QString label = QString::fromUtf8("Загрузка файлов установки");
    const QString figures = QString::fromUtf8("1.5 / 10.0 МБ");
    const QString text = label + QString::fromUtf8(" \u00b7 ") + figures;
    // The width at which the text just fits on one line.
    const int whole = m.horizontalAdvance(text);
    const QChar ellipsis(0x2026);
    struct Case {
        const char* what;
        QString text;
        int width;
        int lines;
        bool shortened;
    };
    // The widths are sums and differences of measured pieces, so each case sits at its limit in
    // any font. Taking the width of the figures off `whole` leaves room for the label but not for
    // the figures, which move to a second line. In the shortened cases even two lines cannot hold
    // everything.
    const Case cases[] = {
        {"fits", text, whole, 1, false},
        {"a little narrower", text, whole - m.horizontalAdvance(figures), 2, false},
        {"label alone on the first line", text, m.horizontalAdvance(label), 2, false},
        {"two lines are not enough", text, m.horizontalAdvance(figures) + 20, 2, true},
        {"room for only an ellipsis beside the figures", text,
         m.horizontalAdvance(QString::fromUtf8(" \u00b7 ") + figures) +
             m.horizontalAdvance(ellipsis),
         2, true},
        {"without figures", label, m.horizontalAdvance(label) * 2 / 3, 2, false},
        {"without figures, very narrow", label, m.horizontalAdvance(label) / 4, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto lines = component::task_row_lines(c.text, c.width);
        // An ASSERT, because `lines.back()` below needs at least one line.
        ASSERT_EQ(lines.size(), c.lines) << lines.join('|').toStdString();
        for (const auto& line : lines) {
            EXPECT_LE(m.horizontalAdvance(line), c.width) << line.toStdString();
            EXPECT_FALSE(line.startsWith(ellipsis)) << "a line keeps some of its text";
        }
        const QString joined = lines.join(' ');
        EXPECT_EQ(joined.contains(ellipsis), c.shortened) << joined.toStdString();
        // Only the label may lose text. The figures must close the last line uncut, in the
        // shortened cases too.
        if (c.text == text) {
            EXPECT_TRUE(lines.back().endsWith(figures)) << lines.back().toStdString();
        }
        if (!c.shortened) {
            // The separator may disappear where the line breaks, so it is removed from both sides
            // before comparing. Joining the lines with a space restores the gap taken by the
            // break.
            EXPECT_EQ(QString(joined).remove(QString::fromUtf8(" \u00b7")),
                      QString(c.text).remove(QString::fromUtf8(" \u00b7")));
        }
    }
    // A row whose text takes two lines is taller than one of a single line.
    const int row = whole + theme::rem(1);
    // With a rem to spare the text stays on one line and the row keeps its standard height;
    // narrower by the width of the figures, it needs a second line.
    EXPECT_EQ(component::task_row_height(text, row), component::TASK_ROW_HEIGHT);
    EXPECT_GT(component::task_row_height(text, row - m.horizontalAdvance(figures)),
              component::TASK_ROW_HEIGHT);
}

// Feeds the page by messages and reads back the cards it builds. `card(i)` follows the order of
// the list given to `show`, and the tests index by that order.
struct Cards : ::testing::Test {
    // Runs even when an ASSERT ends the test early, so a changed language does not leak into the
    // next test.
    ~Cards() override { i18n::text::set_lang(i18n::text::Lang::English); }
    void show(std::vector<msg::InstanceView> list) {
        // The backend goes first, so it is already loaded when the instances that name it arrive.
        h.send(vantor::test::backends_message(
            {vantor::test::backend(REMOTE, msg::FetchState::Loaded{1})}));
        h.send(vantor::test::instances_message(std::move(list)));
    }
    InstanceCard& card(std::size_t i) { return *h.page().sections().cards().at(i); }
    UiHarness h;
};

TEST_F(Cards, EachPrimaryButtonSendsItsRequest) {
    auto a = instance("remote:a", "A", S::Available{}, REMOTE);
    auto b = instance("remote:b", "B",
                      S::Installing{msg::share(std::vector<msg::InstanceTaskView>{})}, REMOTE);
    auto c = instance("local:c", "C", S::Running{});
    auto d = instance("local:d", "D", S::Launching{});
    auto e = instance("local:e", "E", S::Failed{msg::share("x")});
    auto f = instance("local:f", "F", S::LaunchMessage{msg::share("crashed")});
    auto g = instance("local:g", "G", S::Available{});
    // Both a and g are Available, but g has no backend, which leaves its button disabled.
    show({a, b, c, d, e, f, g});
    // An id is the action's prefix followed by the handle: "retry-failed-local-" and "local:e"
    // make "retry-failed-local-local:e".
    for (auto id : {"install-remote:a", "cancel-remote:b", "kill-local:c", "cancel-launch-local:d",
                    "retry-failed-local-local:e", "play-again-local:f"}) {
        ASSERT_TRUE(h.click(id)) << id;
    }
    EXPECT_FALSE(h.click("local-unavailable-local:g")) << "disabled";
    auto r = h.requests();
    // Seven buttons were clicked and six requests came out: the disabled one sent nothing. The
    // indexes below follow the click order.
    ASSERT_EQ(r.size(), 6U);
    const auto* install = r[0].get_if<rq::Install>();
    ASSERT_NE(install, nullptr);
    EXPECT_EQ(install->handle.as_str(), "remote:a");
    // Install from the card asks for a launch to follow, without forcing.
    EXPECT_EQ(install->launch_after_install, std::optional<bool>(true));
    EXPECT_FALSE(install->force);
    EXPECT_EQ(r[1].get_if<rq::CancelInstall>()->handle.as_str(), "remote:b");
    EXPECT_EQ(r[2].get_if<rq::KillLaunch>()->handle.as_str(), "local:c");
    EXPECT_EQ(r[3].get_if<rq::KillLaunch>()->handle.as_str(), "local:d") << "not CancelInstall";
    EXPECT_EQ(r[4].get_if<rq::RetryCreateLocal>()->handle.as_str(), "local:e");
    const auto* launch = r[5].get_if<rq::Launch>();
    ASSERT_NE(launch, nullptr);
    // Play Again sends a plain Launch that names no account.
    EXPECT_FALSE(launch->account.has_value());
    // The text of the launch message takes the place of a status name in the badge, over a faint
    // danger colour.
    EXPECT_EQ(card(5).content().badge_text, "crashed");
    EXPECT_EQ(card(5).content().badge_colour, theme::with_alpha(theme::palette().danger, 0.16));
}

TEST_F(Cards, AddAccountUsesTheRequiredProviderAndTheOfflineNickname) {
    auto offline = instance("local:o", "O", S::Installed{});
    offline.required_provider = auth::providers::offline::OfflineAuthProvider{};
    offline.account_hint = msg::share(std::string("hint"));
    auto ms = instance("local:m", "M", S::LaunchMessage{msg::share("x")});
    ms.required_provider = auth::providers::microsoft::MicrosoftAuthProvider{};
    ms.account_hint = msg::share(std::string("hint"));
    show({offline, ms});
    // Clicked before a nickname is set in the field: the request carries "Player".
    ASSERT_TRUE(h.click("add-account-local:o"));
    // The spaces around the name are cut from the request, which carries "Notch".
    h.page().inputs().offline_nickname->setText("  Notch  ");
    ASSERT_TRUE(h.click("add-account-local:o"));
    // The id still says play-again, but with a hint the click starts adding an account of the
    // required provider instead of sending a Launch.
    ASSERT_TRUE(h.click("play-again-local:m"));
    auto r = h.requests();
    ASSERT_EQ(r.size(), 3U);
    EXPECT_EQ(r[0].get_if<rq::SubmitOfflineNickname>()->nickname, "Player");
    EXPECT_EQ(r[1].get_if<rq::SubmitOfflineNickname>()->nickname, "Notch");
    EXPECT_EQ(h.page().inputs().offline_nickname->text_std(), "  Notch  ")
        << "the input keeps its text";
    ASSERT_NE(r[2].get_if<rq::StartAddAccount>(), nullptr);
    EXPECT_EQ(r[2].get_if<rq::StartAddAccount>()->provider.kind(),
              auth::providers::AuthProviderConfig::Kind::Microsoft);
    // A missing account on an installed instance is coloured as a warning, not as the danger of a
    // launch message.
    EXPECT_EQ(card(0).content().badge_colour, theme::with_alpha(theme::palette().warning, 0.18));
    EXPECT_EQ(card(0).content().account_text, std::optional<QString>("Add account"));
}

TEST_F(Cards, TheHeaderAndTheAccountLine) {
    auto a = instance("local:a", "Same", S::Installed{});
    auto b = instance("local:b", "Title", S::Installed{});
    // The folder name differs from the title, so the card gets a line for it; the first card has
    // none.
    b.dir_name = msg::share(std::string("title-2"));
    // Version and loader are joined by a middle dot. The third card has only a loader and shows it
    // without a separator.
    b.game_version = msg::share(std::string("1.20.1"));
    b.loader = msg::share(std::string("Fabric"));
    b.effective_account_name = msg::share(std::string("Steve"));
    b.effective_account_provider = auth::providers::telegram::TGAuthProvider{"https://tg.example"};
    auto c = instance("local:c", "C", S::Installed{});
    c.loader = msg::share(std::string("Forge"));
    // Setting an override, even to a default-built key, is enough to add "Override" to the
    // provider text.
    c.account_override = auth::storage::AccountKey{};
    show({a, b, c});
    EXPECT_FALSE(card(0).content().dir_line.has_value());
    EXPECT_FALSE(card(0).content().version_line.has_value());
    EXPECT_EQ(card(0).content().account_text, std::optional<QString>("No account selected"));
    EXPECT_EQ(card(0).content().provider_text, "Any provider");
    EXPECT_EQ(card(1).content().dir_line, std::optional<QString>("title-2"));
    EXPECT_EQ(card(1).content().version_line, std::optional<QString>("1.20.1 \u00b7 Fabric"));
    EXPECT_EQ(card(1).content().account_text, std::optional<QString>("Steve"));
    EXPECT_EQ(card(1).content().provider_text, "Telegram");
    EXPECT_EQ(card(2).content().version_line, std::optional<QString>("Forge"));
    EXPECT_EQ(card(2).content().provider_text, "Any provider, Override");

    // One message switches the language and hides the usernames. The cards must take up both
    // without a new list of instances.
    h.send(vantor::test::settings_message("ru", false, true));
    EXPECT_FALSE(card(0).content().account_text.has_value()) << "usernames hidden";
    // The ids do not change with the language, so the lookups still work; only the texts do.
    EXPECT_EQ(h.find<QAbstractButton>("settings-local:a")->text(), "Настройки");
    EXPECT_EQ(h.find<QAbstractButton>("play-local:a")->text(), "Играть");
}

TEST_F(Cards, BothButtonsOfACardShareOneFont) {
    // Set before the cards are built. The Russian text of Add Account is the one too long for its
    // button at full size.
    i18n::text::set_lang(i18n::text::Lang::Russian);
    auto needs = with(S::Installed{}, true, true);
    // `with` gives both views the handle "h". The button ids are made from handles, so the two
    // cards need different ones to be found apart.
    needs.handle = {"remote:needs"};
    auto plain = with(S::Installed{}, true, false);
    plain.handle = {"remote:plain"};
    show({needs, plain});
    auto* add = h.find<widgets::Button>("add-account-remote:needs");
    auto* beside = h.find<widgets::Button>("settings-remote:needs");
    ASSERT_NE(add, nullptr);
    ASSERT_NE(beside, nullptr);
    const auto shown = add->shown_label();
    // Stops here if the label fits at full size, since the comparison of fonts below would then
    // pass without testing anything.
    ASSERT_NE(shown.font, add->font()) << "the fixture's label needs a smaller font";
    EXPECT_EQ(shown.text, add->text()) << "drawn whole";
    EXPECT_EQ(beside->shown_label().font, shown.font)
        << "\"" << add->text().toStdString() << "\" beside \"" << beside->text().toStdString()
        << "\"";
    // A card whose labels fit keeps the full size.
    auto* play = h.find<widgets::Button>("play-remote:plain");
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(play->shown_label().font, play->font());
    EXPECT_EQ(h.find<widgets::Button>("settings-remote:plain")->shown_label().font, play->font());
}

TEST_F(Cards, ProgressRowsReplaceTheBadgeWhileTasksRun) {
    // One task is open and one finished, so the card shows a single row.
    auto busy =
        instance("local:a", "A",
                 S::Installing{msg::share(std::vector{task("Assets", 1048576, 3145728, true),
                                                      task("Done", 1, 1, false, true)})});
    // Still installing, but with no unfinished task there is no row to show, and the badge
    // returns.
    auto idle = instance("local:b", "B",
                         S::Installing{msg::share(std::vector{task("Done", 1, 1, false, true)})});
    show({busy, idle});
    EXPECT_TRUE(card(0).content().progress);
    ASSERT_EQ(card(0).content().rows.size(), 1U);
    EXPECT_EQ(card(0).content().rows[0].first, "Assets \u00b7 1.0 / 3.0 MB");
    EXPECT_FALSE(card(1).content().progress);
    EXPECT_EQ(card(1).content().badge_text, "Installing");
}

TEST_F(Cards, LaunchAfterInstallSendsTheOppositeOfWhatIsShown) {
    auto a =
        instance("local:a", "A", S::Installing{msg::share(std::vector<msg::InstanceTaskView>{})});
    a.launch_after_install = true;
    auto b = instance("local:b", "B", S::Installed{});
    show({a, b});
    auto* box = h.find<QCheckBox>("launch-after-install-local:a");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isChecked());
    // The box belongs to a running install; an installed instance has none.
    EXPECT_EQ(h.find("launch-after-install-local:b"), nullptr);
    ASSERT_TRUE(h.click("launch-after-install-local:a"));
    // No new snapshot arrives between the clicks, so this one also starts from "on" and asks for
    // false again instead of flipping back to true.
    ASSERT_TRUE(h.click("launch-after-install-local:a"));
    auto r = h.requests();
    ASSERT_EQ(r.size(), 2U);
    for (const auto& m : r) {
        EXPECT_FALSE(m.get_if<rq::SetLaunchAfterInstall>()->launch_after_install);
    }
    EXPECT_TRUE(box->isChecked()) << "the box follows the snapshot, not the click";
}

TEST_F(Cards, SettingsOpensAndClosesTheDetailsAndClosesTheOtherPanels) {
    show({instance("local:a", "A"), instance("local:b", "B")});
    // Opens the accounts panel so that the next click has something to close.
    ASSERT_TRUE(h.click("open-accounts"));
    ASSERT_TRUE(h.click("settings-local:a"));
    EXPECT_EQ(h.page().state().selected_instance, "local:a");
    EXPECT_FALSE(h.page().state().show_accounts);
    // A click on another card moves the details there directly; the repeated click on the same
    // card below closes them.
    ASSERT_TRUE(h.click("settings-local:b"));
    EXPECT_EQ(h.page().state().selected_instance, "local:b");
    ASSERT_TRUE(h.click("settings-local:b"));
    EXPECT_FALSE(h.page().state().selected_instance.has_value());
}

TEST_F(Cards, TextsFromOutsideArePlainAndAmpersandsStay) {
    // Qt can read tags as rich text and "&" as a shortcut mark, so the title has to reach the
    // card's content unchanged.
    show({instance("local:a", "<b>Bold</b> & Co", S::Installed{})});
    EXPECT_EQ(card(0).content().title, "<b>Bold</b> & Co");
}

// Cards of one row take the height of the tallest, so their buttons line up;
// a card keeps the height its content needs.
TEST(CardRows, CardsOfARowShareAHeightAndTheirButtonsLineUp) {
    vantor::test::UiHarness h;
    vantor::test::fill(h, vantor::test::showcase());
    // Groups the cards by their top edge in window coordinates: cards with the same y form a row,
    // however many columns the window holds.
    std::map<int, std::vector<InstanceCard*>> rows;
    for (auto* card : h.page().sections().cards()) {
        rows[card->mapTo(h.window.get(), QPoint(0, 0)).y()].push_back(card);
    }
    // Cards that all wanted the same height would line up by themselves. The flag records that at
    // least one row mixes different size hints, so the equal heights come from the layout.
    bool differing_content = false;
    for (const auto& [y, cards] : rows) {
        for (auto* card : cards) {
            EXPECT_EQ(card->height(), cards.front()->height()) << card->handle();
            // Sharing a height may stretch a card but must not squeeze it below what its content
            // needs.
            EXPECT_GE(card->height(), card->sizeHint().height()) << card->handle();
            differing_content |= card->sizeHint().height() != cards.front()->sizeHint().height();
            auto buttons = card->findChildren<widgets::Button*>();
            ASSERT_FALSE(buttons.empty());
            auto first = cards.front()->findChildren<widgets::Button*>();
            // Each button's position is relative to its parent, so both are mapped to the window
            // before their y values are compared.
            EXPECT_EQ(buttons.front()->mapTo(h.window.get(), QPoint(0, 0)).y(),
                      first.front()->mapTo(h.window.get(), QPoint(0, 0)).y())
                << card->handle();
        }
    }
    EXPECT_TRUE(differing_content) << "the fixture has a row of cards of different content";
}

}  // namespace
}  // namespace frontend::pages::instances
