/*
 * Drives the launcher's instances page through UiHarness: tests send it messages as the backend
 * would, click controls by id, then read page state, section text, widgets or the requests that
 * came out. The first group calls the name and label helpers directly and needs no window.
 * Instance messages act as whole snapshots, so a test moves the page along by sending the next
 * list, and the order of those lists matters. The display language is shared by the whole process,
 * so a test that switches to Russian sets English again before it ends. The last part plugs
 * recording panels into the page to see when and with what it calls them.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>

#include "frontend/harness_test_support.hpp"
#include "frontend/pages/instances/card.hpp"
#include "frontend/pages/instances/page.hpp"
#include "frontend/pages/instances/sections.hpp"
#include "frontend/theme.hpp"
#include "i18n/text.hpp"

namespace frontend::pages::instances {
namespace {

namespace fe = msg::to_frontend;
namespace rq = msg::request;
using S = msg::InstanceLiveStatus;
using F = msg::FetchState;
using vantor::test::backend;
using vantor::test::instance;
using vantor::test::UiHarness;

// Keeps the order in which the sections hand out their cards, so one comparison checks which
// instances are drawn, how they are grouped and in what order.
std::vector<std::string> card_handles(const UiHarness& h) {
    std::vector<std::string> out;
    for (auto* card : h.page().sections().cards()) {
        out.push_back(card->handle());
    }
    return out;
}

TEST(BackendNames, HostsAloneOrWithPathsWhenShared) {
    // Three of the four URLs share the host h.example, so each of them needs its path to be told
    // apart. The port does not make a host different: the one on 8443 still counts as h.example
    // and is shown without its port.
    auto names = backend_display_names({backend("https://h.example/a.json", F::Loaded{}),
                                        backend("https://h.example:8443/b/", F::Loaded{}),
                                        backend("https://other.example/x/y.json?k=v", F::Loaded{}),
                                        backend("https://h.example/", F::Loaded{})});
    EXPECT_EQ(names.at("https://h.example/a.json"), "h.example/a.json");
    // The trailing slash of a longer path is dropped, but the bare root below keeps its slash,
    // since nothing else would mark it as a path.
    EXPECT_EQ(names.at("https://h.example:8443/b/"), "h.example/b");
    EXPECT_EQ(names.at("https://h.example/"), "h.example/");
    // No other backend uses this host, so path and query are both left out.
    EXPECT_EQ(names.at("https://other.example/x/y.json?k=v"), "other.example");
    // A data URL has no host to shorten to, so the whole URL serves as the name.
    EXPECT_EQ(backend_display_name(vantor::test::url("data:text/plain,hi"), false),
              "data:text/plain,hi");
}

TEST(BackendNames, FetchStateLabels) {
    EXPECT_EQ(fetch_state_label(F::NotFetched{}), "not fetched");
    EXPECT_EQ(fetch_state_label(F::Loading{}), "Refreshing...");
    EXPECT_EQ(fetch_state_label(F::Offline{}), "offline");
    // A failure has no fixed wording: the error text carried by the state is the label itself.
    EXPECT_EQ(fetch_state_label(F::Failed{msg::share("HTTP 500")}), "HTTP 500");
}

// English needs only one and many, while Russian picks among three forms by the last digits. 21
// and 101 end in 1 and take the form of 1, and 22 and 1022 take the form of 2. 11, 12, 111 and
// 1012 end in 11 or 12, which overrides the last digit and gives the form of 5.
TEST(BackendNames, TheInstanceCountTakesThePluralFormOfItsNumber) {
    struct Case {
        std::uint64_t n;
        const char* en;
        const char* ru;
    };
    const Case cases[] = {
        {0, "0 instances", "0 инстансов"},          {1, "1 instance", "1 инстанс"},
        {2, "2 instances", "2 инстанса"},           {4, "4 instances", "4 инстанса"},
        {5, "5 instances", "5 инстансов"},          {11, "11 instances", "11 инстансов"},
        {12, "12 instances", "12 инстансов"},       {21, "21 instances", "21 инстанс"},
        {22, "22 instances", "22 инстанса"},        {25, "25 instances", "25 инстансов"},
        {101, "101 instances", "101 инстанс"},      {111, "111 instances", "111 инстансов"},
        {1012, "1012 instances", "1012 инстансов"}, {1022, "1022 instances", "1022 инстанса"},
    };
    for (const auto& c : cases) {
        // The label is built in the language set at the time of the call, so the language must be
        // switched before each expectation.
        i18n::text::set_lang(i18n::text::Lang::English);
        EXPECT_EQ(fetch_state_label(F::Loaded{c.n}), c.en);
        i18n::text::set_lang(i18n::text::Lang::Russian);
        EXPECT_EQ(fetch_state_label(F::Loaded{c.n}), c.ru);
    }
    i18n::text::set_lang(i18n::text::Lang::English);
}

TEST(InstancesPage, AnEmptyLauncherShowsOnlyTheLocalSection) {
    UiHarness h;
    auto& sections = h.page().sections();
    // The local section is there before any message arrives, which gives Add local a place on an
    // empty page.
    EXPECT_EQ(sections.keys(), std::vector<std::string>{"local"});
    // Rules stand between sections, so a single section has none.
    EXPECT_EQ(sections.rule_count(), 0);
    auto local = sections.entry_text("local");
    // Asserted rather than expected, because the lines below dereference it.
    ASSERT_TRUE(local);
    EXPECT_EQ(local->title, "Local");
    EXPECT_EQ(local->empty_text, "No local instances yet. Use Add local to create one.");
    EXPECT_NE(h.find("add-local-instance"), nullptr);
}

TEST(InstancesPage, SectionsFollowTheBackendListWithNoticesForBackendsWithoutInstances) {
    UiHarness h;
    const std::string a = "https://a.example/m.json";
    const std::string b = "https://b.example/m.json";
    // One backend for each fetch state. The loaded one reports two instances, but none in the list
    // below name it.
    h.send(vantor::test::backends_message({backend(a, F::Offline{}),
                                           backend("https://loaded.example/m.json", F::Loaded{2}),
                                           backend(b, F::Failed{msg::share("HTTP 404")}),
                                           backend("https://c.example/m.json", F::NotFetched{}),
                                           backend("https://d.example/m.json", F::Loading{})}));
    // Local and remote instances are mixed on purpose: the page has to sort them into sections by
    // backend and not by their place in this list.
    h.send(vantor::test::instances_message(
        {instance("local:1", "One"), instance("remote:a#x", "X", S::Installed{}, a),
         instance("local:2", "Two"),
         instance("remote:z#y", "Unlisted", S::Installed{}, "https://z.example/m.json")}));
    auto& sections = h.page().sections();
    // Sections keep the order of the backend message, with the local one last.
    EXPECT_EQ(sections.keys(), (std::vector<std::string>{a, b, "https://c.example/m.json",
                                                         "https://d.example/m.json", "local"}))
        << "a loaded backend without instances is left out";
    // Five sections have four gaps between them.
    EXPECT_EQ(sections.rule_count(), 4);
    EXPECT_EQ(card_handles(h), (std::vector<std::string>{"remote:a#x", "local:1", "local:2"}))
        << "instances of an unknown backend are not drawn";

    auto offline = sections.entry_text(a);
    EXPECT_EQ(offline->state_label, "offline");
    // The offline backend still owns the instance X, so it gets a card, and the state label above
    // is what tells the user it is offline.
    EXPECT_FALSE(offline->notice) << "installed instances make a normal section";
    auto failed = sections.entry_text(b);
    EXPECT_TRUE(failed->notice);
    EXPECT_EQ(failed->notice_first, "Failed to fetch b.example");
    EXPECT_EQ(failed->notice_second, "HTTP 404");
    EXPECT_EQ(failed->state_label, "HTTP 404");
    // Only a failure is drawn in the danger colour; a backend not yet fetched keeps the plain
    // border, as checked below.
    EXPECT_EQ(failed->notice_border, theme::palette().danger);
    auto not_fetched = sections.entry_text("https://c.example/m.json");
    EXPECT_EQ(not_fetched->notice_first, "c.example has not been fetched");
    EXPECT_EQ(not_fetched->notice_second, "Use Refresh to try fetching this backend.");
    EXPECT_EQ(not_fetched->notice_border, theme::palette().border);
    EXPECT_EQ(sections.entry_text("https://d.example/m.json")->notice_first,
              "Refreshing d.example");

    // This list replaces the earlier one. X is gone from it, so the offline backend has nothing to
    // show and its section turns into a notice.
    h.send(vantor::test::instances_message({instance("local:1", "One")}));
    EXPECT_EQ(sections.entry_text(a)->notice_first, "a.example is offline");
    EXPECT_EQ(sections.entry_text(a)->notice_second,
              "Installed instances from this backend will appear here when known locally.");

    // The language change alone must retranslate sections already on the page; no backend or
    // instance message follows it.
    h.send(vantor::test::settings_message("ru"));
    EXPECT_EQ(sections.entry_text(a)->notice_first, "a.example недоступен");
    EXPECT_EQ(sections.entry_text("local")->title, "Локальные");
    i18n::text::set_lang(i18n::text::Lang::English);
}

TEST(InstancesPage, AddLocalOpensTheDialogAndAsksForVersions) {
    UiHarness h;
    ASSERT_TRUE(h.click("add-local-instance"));
    EXPECT_TRUE(h.page().state().show_create_local);
    EXPECT_TRUE(h.entities.local_create.read().form.game_versions_loading);
    // The flag marks versions that the dialog has yet to put into its select. The real dialog
    // clears it while rendering, unlike the recording one further down.
    EXPECT_FALSE(h.page().state().game_versions_dirty) << "the open dialog refilled its select";
    EXPECT_NE(h.find("submit-create-local"), nullptr);
    auto requests = h.requests();
    // Exactly one request: opening the dialog must not ask for the versions twice.
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_TRUE(requests[0].is<rq::FetchLocalCreateVersions>());
}

TEST(InstancesPage, TheWindowHidesOnceAGameRunsAndComesBackWhenItEnds) {
    UiHarness h;
    h.send(vantor::test::settings_message("en", true));
    // Sends both statuses as one snapshot. The page reacts to the change from the previous
    // snapshot, so each call is one step of the story.
    auto status = [&](S a, S b) {
        h.send(vantor::test::instances_message(
            {instance("local:a", "A", a), instance("local:b", "B", b)}));
    };
    status(S::Launching{}, S::Installed{});
    // Launching is not enough; the window stays until the game is really running.
    EXPECT_TRUE(h.page().state().minimized_for.empty());
    status(S::Running{}, S::Installed{});
    // Holds the handles of the games the window was hidden for, and their end is what brings it
    // back.
    EXPECT_EQ(h.page().state().minimized_for, std::set<std::string>{"local:a"});
    EXPECT_TRUE(h.window->isMinimized());
    status(S::Running{}, S::Running{});
    EXPECT_EQ(h.page().state().minimized_for, std::set<std::string>{"local:a"})
        << "only the first running game";
    // The setting goes off while A runs; A's end still brings the window back.
    h.send(vantor::test::settings_message("en", false));
    // B is still running here, but the window was not hidden for it, so A's end alone is enough to
    // empty the set and restore the window.
    status(S::Installed{}, S::Running{});
    EXPECT_TRUE(h.page().state().minimized_for.empty());
    EXPECT_FALSE(h.window->isMinimized());
}

// A game a quit left running is already running in the first snapshot; the
// settings may reach the window before that snapshot or after it.
TEST(InstancesPage, AGameRunningAtStartNeitherHidesNorBringsBackTheWindowButAPlayDoes) {
    // With the settings last, the setting turns on while A is already running, and that must not
    // count as a game having just started.
    for (bool settings_first : {true, false}) {
        SCOPED_TRACE(settings_first ? "settings first" : "instances first");
        UiHarness h;
        auto status = [&](S a, S b) {
            h.send(vantor::test::instances_message(
                {instance("local:a", "A", a), instance("local:b", "B", b)}));
        };
        if (settings_first) {
            h.send(vantor::test::settings_message("en", true));
        }
        status(S::Running{}, S::Installed{});
        if (!settings_first) {
            h.send(vantor::test::settings_message("en", true));
        }
        // A has no earlier state to have changed from, so its Running is no start of a game.
        EXPECT_FALSE(h.window->isMinimized());
        EXPECT_TRUE(h.page().state().minimized_for.empty());

        // Played from this window while the earlier game still runs.
        ASSERT_TRUE(h.click("play-local:b"));
        status(S::Running{}, S::Launching{});
        EXPECT_FALSE(h.window->isMinimized());
        // B goes from Launching to Running in this step, which hides the window even though A has
        // been running all along.
        status(S::Running{}, S::Running{});
        EXPECT_TRUE(h.window->isMinimized());
        status(S::Running{}, S::Installed{});
        EXPECT_FALSE(h.window->isMinimized()) << "its end brings the window back";

        // The user hides the window; the earlier game's end leaves it hidden.
        h.window->showMinimized();
        // Lets the window system's state change get through before the next snapshot is judged
        // against it.
        h.settle();
        status(S::Installed{}, S::Installed{});
        EXPECT_TRUE(h.window->isMinimized());
        // The window has to be showing again, or the minimized check below would pass without the
        // game doing anything.
        h.window->showNormal();
        h.settle();

        // Played again from this window, it hides the window like any other.
        ASSERT_TRUE(h.click("play-local:a"));
        // A ran before this window ever played it, and its end was seen above, so nothing of that
        // first run may keep it from hiding the window now.
        status(S::Launching{}, S::Installed{});
        status(S::Running{}, S::Installed{});
        EXPECT_TRUE(h.window->isMinimized());
        EXPECT_EQ(h.page().state().minimized_for, std::set<std::string>{"local:a"});
    }
}

TEST(InstancesPage, ASelectionWhoseInstanceIsGoneIsDropped) {
    UiHarness h;
    h.send(vantor::test::instances_message({instance("local:a", "A"), instance("local:b", "B")}));
    ASSERT_TRUE(h.click("settings-local:a"));
    EXPECT_NE(h.find("close-instance-details"), nullptr);
    // Without local:a there is nothing for the details panel to show, so the selection and the
    // panel, with its Close button, must go together.
    h.send(vantor::test::instances_message({instance("local:b", "B")}));
    EXPECT_FALSE(h.page().state().selected_instance.has_value());
    EXPECT_EQ(h.find("close-instance-details"), nullptr);
}

// The page copies the configured path into the input when the selection or that path changes, not
// on every snapshot. Otherwise each status update would wipe out what the user is typing.
TEST(InstancesPage, TheJavaPathInputKeepsWhatTheUserTypesUnlessTheConfiguredPathChanges) {
    UiHarness h;
    auto with_java = [](std::string handle, std::optional<std::string> path) {
        auto v = instance(handle, handle);
        // Without a path the field is left unset, which stands for an instance with no configured
        // Java.
        if (path) {
            v.java_path = msg::share(*path);
        }
        return v;
    };
    h.send(vantor::test::instances_message(
        {with_java("local:a", "/jdk/a"), with_java("local:b", std::nullopt)}));
    auto* input = h.page().inputs().java_path;
    ASSERT_TRUE(h.click("settings-local:a"));
    EXPECT_EQ(input->text_std(), "/jdk/a");
    input->setText("/typed");
    // The same path again, as happens when a snapshot arrives for some unrelated reason, so the
    // typed text stays.
    h.send(vantor::test::instances_message(
        {with_java("local:a", "/jdk/a"), with_java("local:b", std::nullopt)}));
    EXPECT_EQ(input->text_std(), "/typed");
    // Now the configured path itself differs, and it wins over the typed text.
    h.send(vantor::test::instances_message(
        {with_java("local:a", "/jdk/new"), with_java("local:b", std::nullopt)}));
    EXPECT_EQ(input->text_std(), "/jdk/new");

    input->setText("/typed again");
    ASSERT_TRUE(h.click("settings-local:b"));
    EXPECT_EQ(input->text_std(), "") << "switching instances copies the new one's path";
    ASSERT_TRUE(h.click("settings-local:a"));
    // The settings button is a toggle: the click before selects local:a, and this one on the same
    // instance closes it again, which empties the input.
    ASSERT_TRUE(h.click("settings-local:a"));
    EXPECT_FALSE(h.page().state().selected_instance.has_value());
    EXPECT_EQ(input->text_std(), "");

    // Resolution answers reach the input only for the selected instance.
    ASSERT_TRUE(h.click("settings-local:a"));
    // An answer may come back after the user has moved to another instance. This one is for
    // local:b while local:a is open, so it must not touch the input.
    h.send(fe::JavaResolved{{"local:b"}, msg::share("/found/b")});
    EXPECT_EQ(input->text_std(), "/jdk/new");
    h.send(fe::JavaResolved{{"local:a"}, msg::share("/found/a")});
    EXPECT_EQ(input->text_std(), "/found/a");
    // A resolution that found nothing clears the input instead of leaving the previous answer
    // there.
    h.send(fe::JavaResolved{{"local:a"}, std::nullopt});
    EXPECT_EQ(input->text_std(), "");
}

TEST(InstancesPage, PlaceholdersFollowTheLanguage) {
    UiHarness h;
    EXPECT_EQ(h.page().inputs().offline_nickname->placeholderText(), "Offline nickname");
    h.send(vantor::test::settings_message("ru"));
    EXPECT_EQ(h.page().inputs().offline_nickname->placeholderText(), "Офлайн-ник");
    EXPECT_EQ(h.page().inputs().java_path->placeholderText(), "(автоопределение)");
    // Only the ending is compared, so the host in the sample address can change without breaking
    // the test.
    EXPECT_TRUE(
        h.page().inputs().backend_url->placeholderText().endsWith("/data/instance_manifest.json"));
    i18n::text::set_lang(i18n::text::Lang::English);
}

TEST(InstancesPage, ProgressUpdatesRepaintTheirCardWithoutRebuildingThePage) {
    UiHarness h;
    auto busy =
        instance("local:a", "A",
                 S::Installing{msg::share(std::vector{vantor::test::task("Assets", 1, 10)})});
    h.send(vantor::test::instances_message({busy, instance("local:b", "B")}));
    auto cards = h.page().sections().cards();
    ASSERT_EQ(cards.size(), 2U);
    // Taken after the page has settled on its first drawing, so any render from here on is due to
    // the progress message.
    auto renders = view::render_count();
    h.send(fe::InstanceTasks{{"local:a"},
                             msg::share(std::vector{vantor::test::task("Assets", 5, 10)})});
    EXPECT_EQ(view::render_count(), renders) << "no view rendered again";
    // Compares pointers: the very same card objects must still be there, as rebuilt cards would
    // lose focus and hover.
    EXPECT_EQ(h.page().sections().cards(), cards) << "the same cards";
    ASSERT_EQ(cards[0]->content().rows.size(), 1U);
    // The row is made of the task title, a middle dot and the counts, here 5 done of 10.
    EXPECT_EQ(cards[0]->content().rows[0].first, "Assets \u00b7 5/10");
}

}  // namespace
}  // namespace frontend::pages::instances

namespace frontend::pages::instances {
namespace {

// Stands in for the details panel and notes what the page passes to it, without drawing anything.
struct RecordingDetails final : DetailsPanel {
    using DetailsPanel::DetailsPanel;
    void show_instance(InstancesPage&, const msg::InstanceView& view,
                       const std::vector<msg::AccountView>& accounts) override {
        // One entry for each call, so repeated calls for the same instance add up and the last
        // entry is the current one.
        shown.push_back(view.handle.as_str());
        account_count = accounts.size();
    }
    std::vector<std::string> shown;
    std::size_t account_count = 0;
};

// Counts renders and looks at the dirty flag without clearing it, so the flag the page hands over
// stays visible to the test.
struct RecordingCreate final : CreateLocalDialog {
    using CreateLocalDialog::CreateLocalDialog;
    void render_dialog(InstancesPage& page) override {
        ++renders;
        // Overwritten by each render, so it tells about the latest one only.
        dirty_seen = page.state().game_versions_dirty;
    }
    int renders = 0;
    bool dirty_seen = false;
};

TEST(InstancesPage, TheDetailsPanelAndTheCreateDialogPlugIn) {
    // Filled in by the factories below, which the harness runs while it builds the page; both must
    // therefore be set as soon as it is constructed.
    RecordingDetails* details = nullptr;
    RecordingCreate* create = nullptr;
    Extensions extensions{
        [&](InstancesPage&, QWidget* parent) { return details = new RecordingDetails(parent); },
        [&](InstancesPage&, QWidget* parent) { return create = new RecordingCreate(parent); }};
    UiHarness h(true, {1280, 820}, extensions);
    ASSERT_NE(details, nullptr);
    ASSERT_NE(create, nullptr);
    h.send(vantor::test::accounts_message(
        {vantor::test::account("Steve", auth::providers::offline::OfflineAuthProvider{})}));
    h.send(vantor::test::instances_message({instance("local:a", "A")}));
    ASSERT_TRUE(h.click("settings-local:a"));
    EXPECT_TRUE(details->isVisible());
    EXPECT_EQ(details->shown.back(), "local:a");
    EXPECT_EQ(details->account_count, 1U);
    // A closed dialog is not rendered at all, even though its widget already exists.
    EXPECT_EQ(create->renders, 0);
    EXPECT_FALSE(create->isVisible());
    ASSERT_TRUE(h.click("add-local-instance"));
    EXPECT_TRUE(create->isVisible());
    // At least one, as the page may render the open dialog more than once for a single click.
    EXPECT_GE(create->renders, 1);
    // The flag is still set when the dialog renders, which is how a dialog learns that its version
    // select needs filling.
    EXPECT_TRUE(create->dirty_seen);
    EXPECT_TRUE(details->isVisible()) << "the dialog covers the list only";
}

}  // namespace
}  // namespace frontend::pages::instances
