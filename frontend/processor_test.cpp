/*
 * Tests the processor by feeding it backend messages directly and reading the models afterwards.
 * `Fixture` builds fresh entities on a backend double and manual timers, and its `process` hands
 * each message to `Processor::process`. `Events` subscribes to the models and counts what they
 * publish, so a test can tell whether a message announced itself once or not at all. Where the
 * effect is a log line, a `LogCapture` is created before the message is sent and searched
 * afterwards.
 */
#include "frontend/processor.hpp"

#include <gtest/gtest.h>

#include "frontend/harness_test_support.hpp"
#include "frontend/timers_test_support.hpp"
#include "i18n/text.hpp"
#include "utils/system/logging.hpp"
#include "utils/system/logging_test_support.hpp"

namespace frontend::processor {
namespace {

namespace msg = bridge::message;
namespace fe = msg::to_frontend;
using S = msg::InstanceLiveStatus;
using namespace entity;
using vantor::test::instance;
using vantor::test::task;

// Messages skip any queue or event loop here: when `process` returns, the model has its new value
// and the expectations can follow at once.
struct Fixture : ::testing::Test {
    Fixture() {
        vantor::test::ui_application();
        e = create_entities("/tmp", backend.backend_sender, clock, nullptr);
    }
    // The language is global and outlives the test, so a test that switched to Russian would
    // otherwise change the texts seen by the next one.
    ~Fixture() override { i18n::text::set_lang(i18n::text::Lang::English); }
    void process(msg::MessageToFrontend m) { Processor::process(e, std::move(m), app); }

    // The backend and the clock are declared before `e`, because members are initialised in order
    // of declaration and the initialiser of `e` uses both.
    vantor::test::BackendDouble backend;
    std::shared_ptr<vantor::test::ManualTimers> clock =
        std::make_shared<vantor::test::ManualTimers>();
    DataEntities e = create_entities("/tmp", backend.backend_sender, clock, nullptr);
    int quits = 0;
    App app{[this] { ++quits; }};
};

// Counts each model's events.
struct Events {
    // Each callback captures `this`, so an `Events` must stay where it was built for as long as
    // its subscriptions live. It counts only what is published after its construction; messages
    // processed earlier to set up a test leave the counters at zero.
    explicit Events(DataEntities& e) {
        subs.push_back(
            e.instances.subscribe<InstancesUpdatedEvent>([this](const auto&) { ++instances; }));
        subs.push_back(
            e.backends.subscribe<BackendsUpdatedEvent>([this](const auto&) { ++backends; }));
        subs.push_back(
            e.accounts.subscribe<AccountsUpdatedEvent>([this](const auto&) { ++accounts; }));
        subs.push_back(e.auth.subscribe<AuthSessionUpdatedEvent>([this](const auto&) { ++auth; }));
        subs.push_back(
            e.notifications.subscribe<NotificationsUpdatedEvent>([this](const auto&) { ++notes; }));
        subs.push_back(e.launcher_settings.subscribe<LauncherSettingsUpdatedEvent>(
            [this](const auto&) { ++settings; }));
        // The form model publishes two kinds of event, one for game versions and one for loader
        // versions, and they are counted apart.
        subs.push_back(e.local_create.subscribe<LocalCreateVersionsUpdatedEvent>(
            [this](const auto&) { ++versions; }));
        subs.push_back(e.local_create.subscribe<LoaderVersionsUpdatedEvent>(
            [this](const auto&) { ++loaders; }));
        subs.push_back(
            e.update.subscribe<UpdateStateChangedEvent>([this](const auto&) { ++update; }));
        subs.push_back(
            e.java_resolve.subscribe<JavaResolvedEvent>([this](const auto&) { ++java; }));
    }
    // Lets a test show that no other model reacted: if the total equals the sum of the expected
    // counts, nothing was published elsewhere.
    int total() const {
        return instances + backends + accounts + auth + notes + settings + versions + loaders +
               update + java;
    }
    int instances = 0, backends = 0, accounts = 0, auth = 0, notes = 0, settings = 0, versions = 0,
        loaders = 0, update = 0, java = 0;
    std::vector<model::Subscription> subs;
};

TEST_F(Fixture, EachMessageChangesItsOneModelAndEmitsItsEvent) {
    Events ev(e);
    process(vantor::test::instances_message({instance("local:a", "A")}));
    EXPECT_EQ(ev.instances, 1);
    ASSERT_EQ(e.instances.read().instances.size(), 1U);

    process(vantor::test::backends_message(
        {vantor::test::backend("https://x.example/m.json", msg::FetchState::Loading{})}));
    EXPECT_EQ(ev.backends, 1);
    EXPECT_EQ(e.backends.read().backends.size(), 1U);

    process(vantor::test::accounts_message(
        {vantor::test::account("Steve", auth::providers::offline::OfflineAuthProvider{})}));
    EXPECT_EQ(ev.accounts, 1);
    EXPECT_EQ(e.accounts.read().accounts.size(), 1U);

    process(
        fe::UpdateState{msg::UpdateState{msg::UpdateState::Failed{true, msg::share("offline")}}});
    ASSERT_TRUE(e.update.read().state);
    const auto* failed = e.update.read().state->get_if<msg::UpdateState::Failed>();
    ASSERT_NE(failed, nullptr);
    EXPECT_TRUE(failed->network_unreachable);
    EXPECT_EQ(*failed->message, "offline");
    // `Checking` goes first in each round, so that there is a state for the second message to
    // remove.
    for (auto gone : {msg::UpdateState{msg::UpdateState::UpToDate{}},
                      msg::UpdateState{msg::UpdateState::Skipped{}}}) {
        process(vantor::test::update_message(msg::UpdateState::Checking{}));
        process(vantor::test::update_message(gone));
        EXPECT_FALSE(e.update.read().state.has_value());
    }
    // One event for the failure, then two rounds of two messages each: 1 + 2 * 2 = 5. Clearing the
    // state is announced like setting it.
    EXPECT_EQ(ev.update, 5);

    process(fe::InstanceExited{{"local:a"}, msg::LaunchOutcome::ExitCode{3}});
    process(fe::QuitApp{});
    EXPECT_EQ(quits, 1);
    // The total is taken after the last two messages. It still equals the events counted before
    // them, so neither message published anything.
    EXPECT_EQ(ev.total(), 1 + 1 + 1 + 5) << "InstanceExited and QuitApp change no model";
}

TEST_F(Fixture, TaskListsPatchOnlyABusyInstanceWithThatHandle) {
    auto tasks1 = msg::share(std::vector{task("a", 1, 2)});
    process(vantor::test::instances_message({instance("local:busy", "Busy", S::Installing{tasks1}),
                                             instance("local:idle", "Idle", S::Installed{}),
                                             instance("local:run", "Run", S::Launching{tasks1})}));
    // Created after the instances are in place, so that the initial list does not count and the
    // two patches alone give 2.
    Events ev(e);
    auto tasks2 = msg::share(std::vector{task("b", 2, 2)});
    // One message for each busy status, since installing and launching keep their task lists in
    // separate alternatives and are patched by separate branches.
    process(fe::InstanceTasks{{"local:busy"}, tasks2});
    process(fe::InstanceTasks{{"local:run"}, tasks2});
    EXPECT_EQ(ev.instances, 2);
    const auto& list = e.instances.read().instances;
    EXPECT_EQ(list[0].status.get_if<S::Installing>()->tasks, tasks2) << "shared, not copied";
    EXPECT_EQ(list[2].status.get_if<S::Launching>()->tasks, tasks2);

    // Two different early returns are covered: a handle that is known but not busy, and a handle
    // that is not in the list.
    process(fe::InstanceTasks{{"local:idle"}, tasks1});
    process(fe::InstanceTasks{{"local:missing"}, tasks1});
    EXPECT_EQ(ev.instances, 2) << "dropped without an event";
    EXPECT_TRUE(list[1].status.is<S::Installed>());
}

TEST_F(Fixture, OnlyTheExactCodeRuSwitchesToRussian) {
    // The order matters. "en" and "de" each follow "ru", so they must actively switch back to
    // English, while "RU", "ru-RU" and the empty code start from English and must not switch away
    // from it.
    for (auto [code, russian] : {std::pair{"ru", true},
                                 {"en", false},
                                 {"RU", false},
                                 {"ru-RU", false},
                                 {"", false},
                                 {"ru", true},
                                 {"de", false}}) {
        Events ev(e);
        process(vantor::test::settings_message(code, true, false));
        EXPECT_EQ(i18n::text::lang() == i18n::text::Lang::Russian, russian) << code;
        // The model keeps the code as it was sent, even one that has no translation of its own and
        // falls back to English.
        EXPECT_EQ(e.launcher_settings.read().language, code);
        EXPECT_TRUE(e.launcher_settings.read().hide_window_after_launch);
        EXPECT_EQ(ev.settings, 1);
    }
}

TEST_F(Fixture, LoaderVersionsAreKeptOnlyForTheRequestTheyAnswer) {
    Events ev(e);
    auto answer = [&](std::string game, instance::loader::LoaderKind kind) {
        process(fe::LoaderVersions{std::move(game), kind,
                                   msg::share(std::vector<std::string>{"0.15"}), std::nullopt});
    };
    answer("1.20.1", instance::loader::LoaderKind::Fabric);  // no request made
    EXPECT_TRUE(e.local_create.read().form.loader_versions->empty());
    // Writes the form's request by hand, as no message to the processor starts one. Both the game
    // version and the loader have to be set for an answer to match.
    e.local_create.update([](LocalCreateEntries& v, auto&) {
        v.form.loader_versions_for = "1.20.1";
        v.form.loader_kind = instance::loader::LoaderKind::Fabric;
        v.form.loader_versions_loading = true;
    });
    // Each of these two answers differs from the request in one part only, first the game version
    // and then the loader, so both halves of the comparison are tested.
    answer("1.19", instance::loader::LoaderKind::Fabric);
    answer("1.20.1", instance::loader::LoaderKind::Forge);
    EXPECT_TRUE(e.local_create.read().form.loader_versions_loading);
    answer("1.20.1", instance::loader::LoaderKind::Fabric);
    EXPECT_FALSE(e.local_create.read().form.loader_versions_loading);
    EXPECT_EQ(*e.local_create.read().form.loader_versions, std::vector<std::string>{"0.15"});
    // Four answers were sent: one before any request, two that did not match and one that did.
    EXPECT_EQ(ev.loaders, 4) << "every answer emits";

    // Carries a list and an error at once; the expectations below find both in the form, so the
    // error does not discard the list.
    process(fe::LocalCreateVersions{
        "1.21", msg::share(std::vector<std::pair<std::string, std::string>>{{"1.21", "release"}}),
        msg::share("partial")});
    const auto& form = e.local_create.read().form;
    EXPECT_EQ(form.latest_release, "1.21");
    EXPECT_EQ(form.game_versions->size(), 1U);
    EXPECT_EQ(**form.game_versions_error, "partial");
    EXPECT_EQ(ev.versions, 1);
}

TEST_F(Fixture, JavaResolutionsFollowTheSearches) {
    // Marks the search as running by hand, since the processor only handles its end.
    e.java_resolve.update([](JavaResolveCache& c, auto&) { c.resolving.insert("local:a"); });
    EXPECT_TRUE(std::holds_alternative<JavaResolveState::Resolving>(
        e.java_resolve.read().state("local:a")->value));
    // An answer without a path ends the search as not found, which differs from having no state at
    // all, as checked for "local:other" at the end.
    process(fe::JavaResolved{{"local:a"}, std::nullopt});
    EXPECT_TRUE(std::holds_alternative<JavaResolveState::NotFound>(
        e.java_resolve.read().state("local:a")->value));
    // A later answer for the same handle replaces the stored one, without a new search having been
    // marked.
    process(fe::JavaResolved{{"local:a"}, msg::share("/usr/bin/java")});
    auto found = e.java_resolve.read().state("local:a");
    ASSERT_TRUE(std::holds_alternative<JavaResolveState::Found>(found->value));
    EXPECT_EQ(std::get<JavaResolveState::Found>(found->value).path, "/usr/bin/java");
    // A new search shows as running although the old answer is kept.
    e.java_resolve.update([](JavaResolveCache& c, auto&) { c.resolving.insert("local:a"); });
    EXPECT_TRUE(std::holds_alternative<JavaResolveState::Resolving>(
        e.java_resolve.read().state("local:a")->value));
    EXPECT_FALSE(e.java_resolve.read().state("local:other").has_value());
}

TEST_F(Fixture, SignInPromptsFillAndClearTheSessionWithoutLoggingTheSecrets) {
    Events ev(e);
    // Has to exist before the prompt is processed, or the checks for absent secrets would pass
    // without having seen any log output.
    vantor::test::LogCapture capture;
    process(fe::AuthPrompt{msg::AuthPromptContext::AddAccount{},
                           auth::flow::AuthMessage{auth::flow::AuthMessage::LinkCode{
                               "https://login.example/device", "SECRET-CODE"}}});
    EXPECT_TRUE(e.auth.read().message.has_value());
    ASSERT_TRUE(e.auth.read().qr);
    // The code and the link's host are searched for separately, so that logging either one alone
    // fails the test.
    EXPECT_FALSE(capture.contains("SECRET-CODE"));
    EXPECT_FALSE(capture.contains("login.example"));
    EXPECT_TRUE(capture.contains(
        "INFO launcher_frontend::processor - Received a sign-in prompt for AddAccount"));
    // The first clear empties the session and the second finds it already empty. With the prompt
    // that makes three events.
    process(fe::AuthPromptCleared{});
    process(fe::AuthPromptCleared{});
    EXPECT_FALSE(e.auth.read().message || e.auth.read().context || e.auth.read().qr);
    EXPECT_EQ(ev.auth, 3) << "a clear with nothing shown still emits";
}

TEST_F(Fixture, NotificationsAreLoggedWholeAndShownShort) {
    vantor::test::LogCapture capture;
    process(fe::Notification{msg::share("Install failed: a: b: disk full\nmore"),
                             msg::NotificationLevel::Warning});
    // The logged line still has the middle parts "a: b:", which the shown text below has lost.
    EXPECT_TRUE(
        capture.contains("WARN launcher_frontend::processor - Install failed: a: b: disk full"));
    ASSERT_EQ(e.notifications.read().entries.size(), 1U);
    EXPECT_EQ(e.notifications.read().entries[0].message, "Install failed: disk full");
    EXPECT_EQ(e.notifications.read().entries[0].level, msg::NotificationLevel::Warning);
}

TEST(ShortenNotification, KeepsTheFirstLineTheEndsOfAChainAndAtMost180Characters) {
    // The two sides of the limit: 180 characters pass unchanged, 181 are cut to 179 and an
    // ellipsis.
    std::string long180(180, 'x');
    std::string long181(181, 'y');
    // Each of these letters takes two bytes in UTF-8, so the string has 181 characters but 362
    // bytes. A limit counted in bytes would cut it far too early, and could split a letter.
    std::string cyrillic181;
    for (int i = 0; i < 181; ++i) {
        cyrillic181 += "ж";
    }
    std::string cut_cyrillic;
    for (int i = 0; i < 179; ++i) {
        cut_cyrillic += "ж";
    }
    // In "A: B: " the outer trim removes the last space first, so only one separator is left and
    // nothing is dropped. In "a:b: c" the first colon has no space after it and does not separate,
    // which makes "a:b" the head.
    const std::pair<std::string, std::string> cases[] = {
        {"  \t\n ", ""},
        {"  plain  ", "plain"},
        {"Error: one part", "Error: one part"},
        {"A: B: C: D", "A: D"},
        {"A: B:  ", "A: B:"},
        {"A: B: ", "A: B:"},
        {"first\r\nsecond", "first"},
        {"first \nsecond", "first"},
        {"a:b: c", "a:b: c"},
        {long180, long180},
        {long181, std::string(179, 'y') + "\u2026"},
        {cyrillic181, cut_cyrillic + "\u2026"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(shorten_notification(in), out) << in;
    }
}

}  // namespace
}  // namespace frontend::processor

namespace frontend::processor {
namespace {

TEST_F(Fixture, AnEndedGameIsOnlyLogged) {
    struct Case {
        msg::LaunchOutcome outcome;
        std::string line;
    };
    const Case cases[] = {
        {msg::LaunchOutcome::ExitedOk{},
         "INFO launcher_frontend::processor - Instance local:a exited successfully"},
        {msg::LaunchOutcome::ExitCode{-1},
         "WARN launcher_frontend::processor - Instance local:a exited with code -1"},
        {msg::LaunchOutcome::Terminated{},
         "INFO launcher_frontend::processor - Instance local:a was terminated"},
        {msg::LaunchOutcome::Failed{msg::share("no java")},
         "ERROR launcher_frontend::processor - Instance local:a failed to launch: no java"},
    };
    for (const auto& c : cases) {
        // Both are created anew for each case, so a line or an event from an earlier case cannot
        // satisfy or spoil the checks of this one.
        Events ev(e);
        vantor::test::LogCapture capture;
        process(fe::InstanceExited{{"local:a"}, c.outcome});
        EXPECT_TRUE(capture.contains(c.line)) << c.line;
        EXPECT_EQ(ev.total(), 0);
    }
}

}  // namespace
}  // namespace frontend::processor
