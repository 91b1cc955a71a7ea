/*
 * Checks the panel that shows one instance's details, including its Runtime section. Plain tests
 * call the rules behind it directly: which buttons show, which account row is marked, which folder
 * names are accepted, and how memory and Java texts are read. The Details fixture plays the
 * backend with open() and list(), clicks as the user, and reads widgets, page state and queued
 * requests. A click mostly just queues a request, and the panel's values change with the next
 * snapshot, so tests edit their InstanceView and send it again. Runtime builds on Details with one
 * prepared instance.
 */
#include "frontend/pages/instances/details.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include "frontend/component/progress.hpp"
#include "frontend/file_chooser_test_support.hpp"
#include "frontend/harness_test_support.hpp"
#include "frontend/pages/instances/panel.hpp"
#include "frontend/pages/instances/runtime.hpp"
#include "i18n/text.hpp"
#include "utils/text/uuid.hpp"

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace frontend::pages::instances {
namespace {

namespace fe = msg::to_frontend;
namespace rq = msg::request;
using S = msg::InstanceLiveStatus;
using vantor::test::account;
using vantor::test::instance;
using vantor::test::UiHarness;
using Control = ActionControls::Control;

// Part of every remote handle built here. open() announces a backend with this same address, so
// the remote instances belong to a listed backend.
const std::string BACKEND = "https://packs.example.com/m.json";
const auto MICROSOFT =
    auth::providers::AuthProviderConfig{auth::providers::microsoft::MicrosoftAuthProvider{}};
const auto OFFLINE =
    auth::providers::AuthProviderConfig{auth::providers::offline::OfflineAuthProvider{}};

// The handle is made from the backend address and `id`, and `id` also serves as the name. Calling
// remote("a") again therefore yields the same handle, which lets a test send a new status for an
// instance that is already open.
msg::InstanceView remote(const std::string& id, S status = S::Installed{}) {
    return instance("remote:" + BACKEND + "#" + id, id, std::move(status), BACKEND);
}

// A single task, so a panel that shows progress has exactly one row.
msg::SharedList<msg::InstanceTaskView> tasks() {
    return msg::share(std::vector{vantor::test::task("Assets", 1, 4)});
}

// In this table Play needs a playable status and no account hint: a launch message or an orphaned
// instance leaves it on, an outdated one does not. Kill works just while running. Both resyncs
// show for remote instances and are blocked while installing. Remove replaces Delete for a local
// creation that failed before it was installed, and Update shows for an outdated remote instance.
TEST(ActionControls, FollowTheStatusTheKindAndTheAccountHint) {
    struct Case {
        std::string what;
        msg::InstanceView view;
        ActionControls expected;
    };
    // A Control is written as {shown, enabled}. The comparison covers both values, so even a
    // hidden button needs the right enabled value.
    const Control on{true, true}, off{true, false}, hidden_on{false, true},
        hidden_off{false, false};
    // The helpers take the view by value and return the changed copy, so they can be wrapped
    // around a freshly built view inside the table.
    auto hint = [](msg::InstanceView v) {
        v.account_hint = msg::share(std::string("Select a compatible account"));
        return v;
    };
    auto uninstalled = [](msg::InstanceView v) {
        v.installed = false;
        return v;
    };
    auto installed = [](msg::InstanceView v) {
        v.installed = true;
        return v;
    };
    // play, kill, resync, hard resync, remove, delete, update, folder, logs
    std::vector<Case> cases = {
        {"installed", remote("a"), {on, off, on, on, hidden_on, on, hidden_on, on, on}},
        {"installed, hint",
         hint(remote("a")),
         {off, off, on, on, hidden_on, on, hidden_on, on, on}},
        {"available",
         remote("a", S::Available{}),
         {off, off, on, on, hidden_on, off, hidden_on, off, on}},
        {"outdated", remote("a", S::Outdated{}), {off, off, on, on, hidden_on, on, on, on, on}},
        {"installing",
         installed(remote("a", S::Installing{tasks()})),
         {off, off, off, off, hidden_on, off, hidden_on, on, on}},
        {"failed remote",
         remote("a", S::Failed{msg::share("x")}),
         {off, off, on, on, hidden_on, off, hidden_on, on, on}},
        {"launching",
         remote("a", S::Launching{tasks()}),
         {off, off, on, on, hidden_on, off, hidden_on, on, on}},
        {"running",
         installed(remote("a", S::Running{})),
         {off, on, on, on, hidden_on, off, hidden_on, on, on}},
        {"launch message",
         remote("a", S::LaunchMessage{msg::share("exit 1")}),
         {on, off, on, on, hidden_on, on, hidden_on, on, on}},
        {"orphaned",
         remote("a", S::Orphaned{}),
         {on, off, on, on, hidden_on, on, hidden_on, on, on}},
        {"local installed",
         instance("local:1", "L"),
         {on, off, hidden_on, hidden_on, hidden_on, on, hidden_on, on, on}},
        {"local outdated",
         instance("local:1", "L", S::Outdated{}),
         {off, off, hidden_on, hidden_on, hidden_on, on, hidden_on, on, on}},
        {"failed local creation",
         instance("local:1", "L", S::Failed{msg::share("")}),
         {off, off, hidden_on, hidden_on, on, hidden_off, hidden_on, on, on}},
        {"failed installed local",
         installed(instance("local:1", "L", S::Failed{msg::share("")})),
         {off, off, hidden_on, hidden_on, hidden_on, on, hidden_on, on, on}},
        {"uninstalled launch message",
         uninstalled(instance("local:1", "L", S::LaunchMessage{})),
         {on, off, hidden_on, hidden_on, hidden_on, off, hidden_on, on, on}},
    };
    for (auto& c : cases) {
        c.expected.remove.enabled = true;  // Remove, when shown, is never disabled
        // For a hidden Delete the table's enabled value is replaced by the rule itself: installed
        // and not busy. A shown Delete keeps the value written in its row.
        if (!c.expected.del.shown) {
            c.expected.del.enabled = c.view.installed && !is_busy(c.view.status);
        }
        // Update is expected to be enabled in every row, so the table really decides only whether
        // it is shown.
        c.expected.update.enabled = true;
        EXPECT_EQ(action_controls(c.view), c.expected) << c.what;
    }
}

// A stored override marks its override row and clears the selection mark. Without one, the stored
// selection is marked, and without that, the effective account, for which both provider and name
// are needed. A stored selection whose account is gone marks nothing: the "Ghost" row does not
// fall back to Alex.
TEST(AccountRows, MarkTheStoredChoiceElseTheAccountTheBackendWouldUse) {
    // Two accounts share the name Steve and differ in provider, so a match on the name alone would
    // mark both.
    auto steve = account("Steve", MICROSOFT, 1);
    auto steve_offline = account("Steve", OFFLINE, 2);
    auto alex = account("Alex", OFFLINE, 3);
    auto view = remote("a");
    struct Case {
        std::string what;
        std::optional<auth::storage::AccountKey> selected, override_key;
        std::optional<auth::providers::AuthProviderConfig> provider;
        std::optional<std::string> name;
        // select rows of steve, steve_offline, alex; then override rows
        std::vector<bool> select, override_rows;
    };
    for (const auto& c : std::vector<Case>{
             {"nothing stored or used", {}, {}, {}, {}, {0, 0, 0}, {0, 0, 0}},
             {"selected", alex.key, {}, MICROSOFT, "Steve", {0, 0, 1}, {0, 0, 0}},
             {"effective account", {}, {}, OFFLINE, "Steve", {0, 1, 0}, {0, 0, 0}},
             {"effective name alone", {}, {}, {}, "Steve", {0, 0, 0}, {0, 0, 0}},
             {"override wins", alex.key, steve.key, MICROSOFT, "Steve", {0, 0, 0}, {1, 0, 0}},
             {"selected account gone",
              auth::storage::AccountKey{{}, "Ghost"},
              {},
              OFFLINE,
              "Alex",
              {0, 0, 0},
              {0, 0, 0}},
         }) {
        view.selected_account = c.selected;
        view.account_override = c.override_key;
        view.effective_account_provider = c.provider;
        // `view` is reused for every row. Without this reset, a row that has no effective name
        // would inherit the one from the row before.
        view.effective_account_name.reset();
        if (c.name) {
            view.effective_account_name = msg::share(*c.name);
        }
        std::vector<bool> select, override_rows;
        // The order must stay that of the Case vectors. The last argument of account_row_chosen()
        // switches from the select rows to the override rows.
        for (const auto* a : {&steve, &steve_offline, &alex}) {
            select.push_back(account_row_chosen(view, *a, false));
            override_rows.push_back(account_row_chosen(view, *a, true));
        }
        EXPECT_EQ(select, c.select) << c.what;
        EXPECT_EQ(override_rows, c.override_rows) << c.what;
    }
}

TEST(InstanceFolder, IsOnePlainNameUnderTheInstancesFolder) {
    EXPECT_EQ(instance_folder("/data", "my-world").value(), "/data/instances/my-world");
    // A name must be one plain path component. Dots and separators could lead out of the instances
    // folder, and joining an absolute path such as "/abs" to a std::filesystem path replaces the
    // base altogether. A backslash is refused even where it is not a separator.
    for (auto bad : {"..", ".", "", "a/b", "../../etc", "a\\b", "/abs"}) {
        EXPECT_FALSE(instance_folder("/data", bad).has_value()) << bad;
    }
    // The launch log lies directly under the data folder's logs and does not depend on the
    // instance.
    EXPECT_EQ(latest_launch_log("/data"), "/data/logs/latest_minecraft_launch.log");
}

// The window with the details panel and a file chooser that waits for the
// test's answer.
struct Details : ::testing::Test {
    // Takes the normal panel extensions and swaps just the details panel factory, to hand it the
    // recording chooser. The lambda holds its own shared pointer, so the chooser lives as long as
    // the factory may need it. It is static because it runs while the fixture's members are still
    // being initialised.
    static Extensions extensions(std::shared_ptr<vantor::test::RecordingFileChooser> chooser) {
        auto e = panel_extensions();
        e.details_panel = [chooser](InstancesPage& page, QWidget* parent) -> DetailsPanel* {
            return new InstanceDetailsPanel(page, chooser, parent);
        };
        return e;
    }

    ~Details() override {
        // The language and the double-click interval belong to the whole process. Tests here set
        // the interval to 0 or to a minute, so it is put back to 400 ms for whatever runs next.
        i18n::text::set_lang(i18n::text::Lang::English);
        QApplication::setDoubleClickInterval(400);
    }

    // Lists the instances and the accounts, then opens the first one.
    void open(std::vector<msg::InstanceView> views, std::vector<msg::AccountView> accounts = {}) {
        // Backends and accounts go first, so the instances arrive with everything the panel refers
        // to already known.
        h.send(vantor::test::backends_message(
            {vantor::test::backend(BACKEND, msg::FetchState::Loaded{1})}));
        h.send(vantor::test::accounts_message(std::move(accounts)));
        // Copied before `views` is moved away on the next line; afterwards front() could not be
        // relied on.
        auto handle = views.front().handle.as_str();
        h.send(vantor::test::instances_message(std::move(views)));
        ASSERT_TRUE(h.click("settings-" + handle));
        // Forgets what the start and the opening queued, so tests see just their own requests.
        h.requests();
    }
    // Sends a later snapshot while the panel stays open. Unlike open(), it leaves the queue alone,
    // so requests from before and after it can be read together.
    void list(std::vector<msg::InstanceView> views) {
        h.send(vantor::test::instances_message(std::move(views)));
    }

    QString text(const std::string& id) {
        auto* l = h.find<QLabel>(id);
        return l == nullptr ? QString("<none>") : l->text();
    }
    QString label(const std::string& id) {
        auto* b = h.find<QAbstractButton>(id);
        return b == nullptr ? QString("<none>") : b->text();
    }
    // False for a missing button as well as for a disabled one. To prove that a button is there
    // but disabled, a test has to check shown() or label() too.
    bool enabled(const std::string& id) {
        auto* b = h.find<QAbstractButton>(id);
        return b != nullptr && b->isEnabled();
    }
    bool shown(const std::string& id) { return h.find(id) != nullptr; }

    // The titles of the sections shown, top to bottom.
    std::vector<QString> sections() {
        std::vector<QString> out;
        auto* panel = h.find("instance-details");
        if (panel == nullptr) {
            return out;
        }
        // The sections are picked out with dynamic_cast from all child widgets. Their order is
        // that of the child tree, not of positions on screen.
        for (auto* w : panel->findChildren<QWidget*>()) {
            // isVisibleTo() asks whether the section would show with the panel, so a section
            // hidden on its own is skipped whatever the state of the window.
            if (dynamic_cast<DetailSection*>(w) != nullptr && w->isVisibleTo(panel)) {
                // The title is taken to be the first label directly inside the section, so a
                // section must have such a label and nothing may put another one before it.
                out.push_back(w->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)
                                  .front()
                                  ->text());
            }
        }
        return out;
    }

    // Declared before `h`, because members are initialised in order of declaration and the harness
    // is built with this chooser.
    std::shared_ptr<vantor::test::RecordingFileChooser> chooser =
        std::make_shared<vantor::test::RecordingFileChooser>();
    UiHarness h{true, {1280, 1640}, extensions(chooser)};
};

TEST_F(Details, SectionsFollowInTheirOrderAsTheInstanceAllows) {
    auto a = remote("a");
    // The Microsoft account matches the required provider and the offline one does not, which
    // gives the override section something to offer.
    a.required_provider = MICROSOFT;
    a.optional_mod_sets = msg::share(std::vector<msg::OptionalModSetView>{
        {msg::share("shaders"), msg::share("Shaders"), true, true}});
    auto accounts = std::vector{account("Steve", MICROSOFT, 1), account("Alex", OFFLINE, 2)};
    open({a}, accounts);
    EXPECT_EQ(sections(), (std::vector<QString>{"Status", "Optional mods", "Account",
                                                "Account Override", "Runtime", "Actions", "Logs"}));

    // The mod sets are still in the view, so it is the missing installation that hides their
    // section.
    a.installed = false;
    a.status = S::Available{};
    list({a});
    EXPECT_EQ(sections(), (std::vector<QString>{"Status", "Account", "Account Override", "Runtime",
                                                "Actions", "Logs"}))
        << "optional mods only once installed";
    auto b = instance("local:b", "b");
    h.send(vantor::test::accounts_message({accounts[0]}));
    // Instance a must stay in the list along with b, so that the move happens through the click
    // rather than through a vanished selection.
    list({a, b});
    ASSERT_TRUE(h.click("settings-local:b"));
    EXPECT_EQ(sections(), (std::vector<QString>{"Status", "Account", "Runtime", "Actions", "Logs"}))
        << "an installed instance without sets; no override without a required provider";

    // The panel is open when the language changes, and its titles must follow without reopening
    // it.
    h.send(vantor::test::settings_message("ru"));
    EXPECT_EQ(sections(),
              (std::vector<QString>{"Статус", "Аккаунт", "Запуск", "Действия", "Логи"}));
}

TEST_F(Details, TheHeaderNamesTheInstanceAndItsFolderAndCloses) {
    auto a = instance("local:a", "Same");
    open({a});
    EXPECT_EQ(text("instance-details-title"), "Same");
    EXPECT_EQ(text("instance-details-subtitle"), "Same") << "shown even when equal to the title";
    EXPECT_EQ(label("close-instance-details"), "Close");
    ASSERT_TRUE(h.click("close-instance-details"));
    // Closing is a matter of page state alone: the selection is cleared and the backend hears
    // nothing.
    EXPECT_FALSE(h.page().state().selected_instance);
    EXPECT_FALSE(shown("instance-details"));
    EXPECT_TRUE(h.requests().empty());
}

TEST_F(Details, StatusShowsTheFailureBoxAndProgressRows) {
    open({remote("a", S::Failed{msg::share("")})});
    EXPECT_EQ(text("instance-details-status"), "Failed");
    ASSERT_TRUE(shown("instance-details-failure")) << "an empty failure text keeps the box";
    EXPECT_EQ(text("instance-details-failure"), "");

    // Returns the number of rows in the progress widget that is visible, or 0 when none is, so a
    // hidden widget with stale rows does not count.
    auto rows = [&]() -> std::size_t {
        // The widgets declare no meta-object of their own: no findChild by type.
        for (auto* w : h.find("instance-details")->findChildren<QWidget*>()) {
            if (auto* r = dynamic_cast<component::TaskProgressRows*>(w); r && r->isVisible()) {
                return r->rows().size();
            }
        }
        return 0;
    };
    EXPECT_EQ(rows(), 0U);
    list({remote("a", S::Installing{tasks()})});
    EXPECT_FALSE(shown("instance-details-failure"));
    EXPECT_EQ(rows(), 1U);
    // Progress comes as a message of its own, keyed by the handle, with no new instance list. The
    // row count going from one to two shows that it reached the open panel.
    h.send(fe::InstanceTasks{remote("a").handle,
                             msg::share(std::vector{vantor::test::task("Assets", 2, 4),
                                                    vantor::test::task("Libraries", 0, 9)})});
    EXPECT_EQ(rows(), 2U) << "progress reaches the open panel";
    // Launching shows its tasks just as installing does; once the game runs, the rows go away.
    list({remote("a", S::Launching{tasks()})});
    EXPECT_EQ(rows(), 1U);
    list({remote("a", S::Running{})});
    EXPECT_EQ(rows(), 0U);
    EXPECT_EQ(text("instance-details-status"), "Running");
}

TEST_F(Details, OptionalModSetsAskForTheOppositeOfWhatIsShown) {
    auto a = remote("a");
    // One set is on and one is off, and both are shown as they are in the snapshot until another
    // one arrives.
    a.optional_mod_sets = msg::share(std::vector<msg::OptionalModSetView>{
        {msg::share("shaders"), msg::share("Shaders"), true, true},
        {msg::share("map"), msg::share("Minimap & more"), false, false}});
    open({a});
    const auto h_text = a.handle.as_str();
    auto* shaders = h.find<QAbstractButton>("optional-mod-set-" + h_text + "-shaders");
    auto* map = h.find<QAbstractButton>("optional-mod-set-" + h_text + "-map");
    ASSERT_NE(shaders, nullptr);
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(shaders->isChecked());
    EXPECT_FALSE(map->isChecked());
    EXPECT_EQ(map->text(), "Minimap && more") << "an ampersand is shown, not a shortcut";
    // The request is worked out from the snapshot, where the set is off, and not from the button's
    // own toggled state. Two clicks in a row therefore both ask for on, instead of on and then
    // off.
    ASSERT_TRUE(h.click("optional-mod-set-" + h_text + "-map"));
    ASSERT_TRUE(h.click("optional-mod-set-" + h_text + "-map"));
    auto r = h.requests();
    ASSERT_EQ(r.size(), 2U);
    for (const auto& m : r) {
        const auto* set = m.get_if<rq::SetOptionalModSetEnabled>();
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->set_id, "map");
        EXPECT_TRUE(set->enabled) << "both clicks before a snapshot ask for the same";
    }

    // The button pointers from before are used after this snapshot, so the panel must update its
    // rows in place when the sets are unchanged.
    a.status = S::Running{};
    list({a});
    EXPECT_FALSE(shaders->isEnabled());
    EXPECT_TRUE(shaders->isChecked()) << "a busy instance still shows its choice";
}

TEST_F(Details, WithoutARequiredProviderAnyAccountIsChosenOrAnOfflineOneAdded) {
    auto a = instance("local:a", "A");
    open({a});
    EXPECT_EQ(sections(),
              (std::vector<QString>{"Status", "Account", "Runtime", "Actions", "Logs"}));
    EXPECT_EQ(text("instance-details-account-line"), "Choose an account");
    ASSERT_TRUE(shown("add-offline-account-local:a"));
    EXPECT_FALSE(shown("add-required-account-local:a"));
    // A blank nickname is not refused: the request falls back to "Player".
    h.page().inputs().offline_nickname->setText("   ");
    ASSERT_TRUE(h.click("add-offline-account-local:a"));
    auto r = h.requests();
    ASSERT_EQ(r.size(), 1U);
    EXPECT_EQ(r[0].get_if<rq::SubmitOfflineNickname>()->nickname, "Player");

    auto ms = account("Steve", MICROSOFT, 1);
    auto off = account("Steve", OFFLINE, 2);
    h.send(vantor::test::accounts_message({ms, off}));
    EXPECT_FALSE(shown("add-offline-account-local:a")) << "only while there is no account";
    // The provider's id is part of the button id, since both accounts are called Steve.
    auto select_ms = "select-account-" + utils::uuid::to_string(ms.key.provider_id) + "-Steve";
    auto select_off = "select-account-" + utils::uuid::to_string(off.key.provider_id) + "-Steve";
    a.selected_account = off.key;
    list({a});
    EXPECT_EQ(label(select_ms), "Use");
    EXPECT_EQ(label(select_off), "Selected");
    EXPECT_FALSE(enabled(select_off));
    // The click asks for the Microsoft account and changes nothing on screen. The offline row
    // keeps its mark until the backend confirms with a snapshot.
    ASSERT_TRUE(h.click(select_ms));
    r = h.requests();
    ASSERT_EQ(r.size(), 1U);
    const auto* choice = r[0].get_if<rq::SetInstanceSelectedAccount>();
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->account, ms.key);
    EXPECT_EQ(label(select_off), "Selected") << "the mark moves with the next snapshot";
}

TEST_F(Details, ARequiredProviderSplitsTheAccountsIntoChoicesAndOverrides) {
    auto a = remote("a");
    // For Telegram the service address is part of the provider, so `tg` and `tg_other` are of the
    // same kind and still do not match each other.
    a.required_provider = auth::providers::AuthProviderConfig{
        auth::providers::telegram::TGAuthProvider{"https://tg.a/"}};
    auto tg = account("tg", *a.required_provider, 1);
    auto tg_other = account("tg2", auth::providers::telegram::TGAuthProvider{"https://tg.b/"}, 2);
    auto ms = account("Steve", MICROSOFT, 3);
    open({a}, {ms, tg, tg_other});
    // Builds the button id for one account; `kind` is "select" or "override", the two groups an
    // account can be listed in.
    auto id = [](const char* kind, const msg::AccountView& v) {
        return std::string(kind) + "-account-" + utils::uuid::to_string(v.key.provider_id) + "-" +
               v.key.username;
    };
    EXPECT_EQ(text("instance-details-account-line"), "Required provider: Telegram (https://tg.a/)");
    // An account that matches the required provider can be selected, and the others can only be
    // used as overrides. No account appears in both groups.
    EXPECT_TRUE(shown(id("select", tg)));
    EXPECT_FALSE(shown(id("select", tg_other))) << "another Telegram service does not match";
    EXPECT_FALSE(shown(id("select", ms)));
    EXPECT_TRUE(shown(id("override", ms)));
    EXPECT_TRUE(shown(id("override", tg_other)));
    EXPECT_FALSE(shown(id("override", tg)));
    EXPECT_FALSE(shown("add-offline-account-" + a.handle.as_str()));

    ASSERT_TRUE(h.click(id("override", ms)));
    // A required Telegram provider starts the add-account flow with that very provider, address
    // included.
    ASSERT_TRUE(h.click("add-required-account-" + a.handle.as_str()));
    auto r = h.requests();
    ASSERT_EQ(r.size(), 2U);
    EXPECT_EQ(r[0].get_if<rq::SetInstanceAccountOverride>()->account, ms.key);
    EXPECT_EQ(r[1].get_if<rq::StartAddAccount>()->provider, *a.required_provider);

    // Both choices are stored at once. The override carries the mark, and the matching selected
    // account goes back to offering "Use".
    a.account_override = ms.key;
    a.selected_account = tg.key;
    list({a});
    EXPECT_EQ(label(id("override", ms)), "Selected");
    EXPECT_EQ(label(id("select", tg)), "Use") << "an override outranks the selection";

    // With no matching account left, the Account section still shows, since it is also where the
    // required account is added.
    h.send(vantor::test::accounts_message({ms}));
    EXPECT_EQ(sections(), (std::vector<QString>{"Status", "Account", "Account Override", "Runtime",
                                                "Actions", "Logs"}));
    // The view still stores an override for the Microsoft account, but that account is no longer
    // listed, so there is nothing to show.
    h.send(vantor::test::accounts_message({tg}));
    EXPECT_EQ(sections(), (std::vector<QString>{"Status", "Account", "Runtime", "Actions", "Logs"}))
        << "every account matches: no override section";
}

// An offline provider needs no sign-in flow: the button that otherwise starts adding an account
// submits the trimmed nickname instead.
TEST_F(Details, ARequiredOfflineProviderAddsFromTheNicknameInput) {
    auto a = remote("a");
    a.required_provider = OFFLINE;
    open({a});
    h.page().inputs().offline_nickname->setText("  Alex ");
    ASSERT_TRUE(h.click("add-required-account-" + a.handle.as_str()));
    auto r = h.requests();
    ASSERT_EQ(r.size(), 1U);
    EXPECT_EQ(r[0].get_if<rq::SubmitOfflineNickname>()->nickname, "Alex");
}

TEST_F(Details, EveryActionSendsItsRequest) {
    // Outdated is the status that shows Update and blocks Play; the later change to Installed
    // reverses both. The second instance supplies the running game for Kill.
    auto a = remote("a", S::Outdated{});
    auto running = remote("r", S::Running{});
    running.installed = true;
    open({a, running});
    const auto& ha = a.handle.as_str();
    EXPECT_FALSE(enabled("detail-play-" + ha));
    ASSERT_TRUE(h.click("detail-resync-" + ha));
    ASSERT_TRUE(h.click("detail-hard-resync-" + ha));
    ASSERT_TRUE(h.click("detail-update-" + ha));
    a.status = S::Installed{};
    list({a, running});
    EXPECT_FALSE(shown("detail-update-" + ha));
    ASSERT_TRUE(h.click("detail-play-" + ha));
    ASSERT_TRUE(h.click("settings-" + running.handle.as_str()));
    ASSERT_TRUE(h.click("detail-kill-" + running.handle.as_str()));
    // The queue is read once at the end, so the indexes follow the order of the clicks across both
    // snapshots and both instances.
    auto r = h.requests();
    ASSERT_EQ(r.size(), 5U);
    // Resync, hard resync and Update all send an Install and differ in two fields. Resync sets
    // neither, hard resync sets `force`, and Update sets `launch_after_install`.
    const auto* resync = r[0].get_if<rq::Install>();
    EXPECT_EQ(resync->handle, a.handle);
    EXPECT_FALSE(resync->launch_after_install.has_value());
    EXPECT_FALSE(resync->force);
    EXPECT_TRUE(r[1].get_if<rq::Install>()->force);
    EXPECT_FALSE(r[1].get_if<rq::Install>()->launch_after_install.has_value());
    EXPECT_EQ(r[2].get_if<rq::Install>()->launch_after_install, true) << "Update then plays";
    EXPECT_FALSE(r[2].get_if<rq::Install>()->force);
    // The Launch names no account, so the panel does not push its own idea of the choice into the
    // request.
    EXPECT_FALSE(r[3].get_if<rq::Launch>()->account.has_value());
    EXPECT_EQ(r[4].get_if<rq::KillLaunch>()->handle, running.handle);
}

// A local instance that failed while being created has Remove in place of Delete. It sends a
// CancelInstall, needs no confirmation, and clears the selection right away.
TEST_F(Details, RemoveDropsAFailedCreationAndClosesThePanel) {
    auto a = instance("local:a", "A", S::Failed{msg::share("no space left")});
    open({a});
    EXPECT_FALSE(shown("detail-delete-local:a"));
    ASSERT_TRUE(h.click("detail-remove-local:a"));
    auto r = h.requests();
    ASSERT_EQ(r.size(), 1U);
    EXPECT_EQ(r[0].get_if<rq::CancelInstall>()->handle, a.handle);
    EXPECT_FALSE(h.page().state().selected_instance);
}

TEST_F(Details, DeleteTakesTwoSeparateClicks) {
    auto a = instance("local:a", "A");
    auto b = instance("local:b", "B");
    open({a, b});
    // With an interval of a minute, two clicks in quick succession are certain to count as one
    // double click.
    QApplication::setDoubleClickInterval(60'000);
    EXPECT_EQ(label("detail-delete-local:a"), "Delete");
    EXPECT_FALSE(shown("instance-details-delete-warning"));
    ASSERT_TRUE(h.click("detail-delete-local:a"));
    EXPECT_EQ(label("detail-delete-local:a"), "Confirm Delete");
    EXPECT_EQ(text("instance-details-delete-warning"),
              "Click Confirm Delete to remove this instance from disk.");
    ASSERT_TRUE(h.click("detail-delete-local:a"));
    // `pending_delete` holds the handle of the armed instance. It survives the double click, so
    // the user is still asked to confirm.
    EXPECT_EQ(h.page().state().pending_delete, "local:a") << "a double click does not confirm";
    EXPECT_TRUE(h.requests().empty());

    // With an interval of 0, the next click counts as a separate one and confirms the delete.
    QApplication::setDoubleClickInterval(0);
    ASSERT_TRUE(h.click("detail-delete-local:a"));
    auto r = h.requests();
    ASSERT_EQ(r.size(), 1U);
    EXPECT_EQ(r[0].get_if<rq::DeleteInstance>()->handle, a.handle);
    EXPECT_FALSE(h.page().state().pending_delete);
    EXPECT_FALSE(h.page().state().selected_instance) << "the panel closes";
}

// Three ways out of an armed delete are tried: closing the panel, choosing another instance, and
// opening the accounts panel. If the armed state outlived any of them, a later first click could
// delete at once.
TEST_F(Details, AnArmedDeleteIsWithdrawnWhenThePanelClosesOrTheSelectionMoves) {
    // Keeps the quick clicks of this test from being taken for double clicks.
    QApplication::setDoubleClickInterval(0);
    open({instance("local:a", "A"), instance("local:b", "B")});
    ASSERT_TRUE(h.click("detail-delete-local:a"));
    ASSERT_TRUE(h.click("close-instance-details"));
    ASSERT_TRUE(h.click("settings-local:a"));
    EXPECT_EQ(label("detail-delete-local:a"), "Delete") << "reopening shows it unarmed";

    ASSERT_TRUE(h.click("detail-delete-local:a"));
    ASSERT_TRUE(h.click("settings-local:b"));
    EXPECT_FALSE(h.page().state().pending_delete);
    // Arming b from here shows that the state follows the instance on display and does not
    // remember a.
    ASSERT_TRUE(h.click("detail-delete-local:b"));
    EXPECT_EQ(h.page().state().pending_delete, "local:b");
    ASSERT_TRUE(h.click("open-accounts"));
    EXPECT_FALSE(h.page().state().pending_delete) << "another side panel closes the details";
    EXPECT_TRUE(h.requests().empty());
}

TEST_F(Details, AnArmedDeleteOfAnInstanceThatIsNoLongerInstalledStaysArmedButDisabled) {
    QApplication::setDoubleClickInterval(0);
    auto a = instance("local:a", "A");
    open({a});
    ASSERT_TRUE(h.click("detail-delete-local:a"));
    // The snapshot changes the instance under an armed button. The label and warning stay, but the
    // button is disabled, so the second click cannot be made.
    a.installed = false;
    a.status = S::Available{};
    list({a});
    EXPECT_EQ(label("detail-delete-local:a"), "Confirm Delete");
    EXPECT_FALSE(enabled("detail-delete-local:a"));
    EXPECT_TRUE(shown("instance-details-delete-warning"));
}

TEST_F(Details, TheAccountHintShowsUnderTheActions) {
    auto a = remote("a");
    // The hint does two things: its text is shown, and Play is disabled although the instance is
    // installed.
    a.account_hint = msg::share(std::string("Select a compatible account"));
    open({a});
    EXPECT_EQ(text("instance-details-account-hint"), "Select a compatible account");
    EXPECT_FALSE(enabled("detail-play-" + a.handle.as_str()));
}

TEST_F(Details, FoldersOpenInsideTheDataDirectoryOnly) {
    auto a = instance("local:a", "A");
    a.dir_name = msg::share(std::string("my-world"));
    auto escape = instance("local:e", "E");
    // The folder name comes from the instance data, so one that climbs out of the data directory
    // has to be refused before the opener is called.
    escape.dir_name = msg::share(std::string("../../etc"));
    auto available = remote("v", S::Available{});
    open({a, escape, available});
    ASSERT_TRUE(h.click("open-instance-folder-local:a"));
    ASSERT_TRUE(h.click("open-logs-local:a"));
    EXPECT_EQ(h.opener->opened(),
              (std::vector<std::string>{"/tmp/vantor-ui-data/instances/my-world",
                                        "/tmp/vantor-ui-data/logs/latest_minecraft_launch.log"}));

    ASSERT_TRUE(h.click("settings-local:e"));
    ASSERT_TRUE(h.click("open-instance-folder-local:e"));
    EXPECT_EQ(h.opener->opened().size(), 2U) << "nothing outside the instances folder";
    // A refusal is reported to the user as an error notification. The count of opened paths stays
    // at two, from the folder and the logs of the first instance.
    const auto& shown_notes = h.entities.notifications.read().entries;
    ASSERT_EQ(shown_notes.size(), 1U);
    EXPECT_EQ(shown_notes[0].level, msg::NotificationLevel::Error);
    EXPECT_TRUE(shown_notes[0].message.starts_with("Failed to open instance folder: unsafe path"))
        << shown_notes[0].message;

    // The opener itself now fails. The message joins a translated first part with the system's own
    // error text, which stays in English.
    h.opener->fail_with_spawn_error(true);
    // Set directly rather than through a settings message; the notification takes the language
    // current at the click.
    i18n::text::set_lang(i18n::text::Lang::Russian);
    ASSERT_TRUE(h.click("open-logs-local:e"));
    EXPECT_EQ(h.entities.notifications.read().entries.back().message,
              "Не удалось открыть логи: failed to start the system opener: No such file or "
              "directory");
    i18n::text::set_lang(i18n::text::Lang::English);

    // An available instance has no folder to open yet, while the logs are shared by all instances
    // and stay within reach.
    ASSERT_TRUE(h.click("settings-" + available.handle.as_str()));
    EXPECT_FALSE(enabled("open-instance-folder-" + available.handle.as_str()));
    EXPECT_TRUE(enabled("open-logs-" + available.handle.as_str()));
}

TEST_F(Details, AnotherInstanceOpensAtTheTopAndTheSameOneKeepsItsPlace) {
    // Makes the window small enough for the panel to scroll, unlike the tall one the fixture
    // starts with.
    h.window->resize(720, 420);
    auto a = remote("a", S::Installing{tasks()});
    auto b = remote("b");
    open({a, b});
    auto* scroll = h.find("instance-details")->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    auto* bar = scroll->verticalScrollBar();
    // Without a scroll range the position would be 0 throughout, and the comparisons below would
    // pass without proving anything.
    ASSERT_GT(bar->maximum(), 0) << "the panel scrolls at this size";
    bar->setValue(bar->maximum());
    const int bottom = bar->value();
    // A progress message and a full snapshot are sent in turn, since either could rebuild the
    // content and lose the position.
    h.send(
        fe::InstanceTasks{a.handle, msg::share(std::vector{vantor::test::task("Assets", 2, 4)})});
    list({a, b});
    EXPECT_EQ(bar->value(), bottom) << "progress and snapshots of the instance keep the place";

    ASSERT_TRUE(h.click("settings-" + b.handle.as_str()));
    EXPECT_EQ(bar->value(), 0);
    auto* close = h.find("close-instance-details");
    ASSERT_NE(close, nullptr);
    // A bar at 0 does not by itself prove that the header shows, so the button's rectangle is
    // mapped into the viewport and must lie wholly inside it.
    EXPECT_TRUE(scroll->viewport()->rect().contains(
        QRect(close->mapTo(scroll->viewport(), QPoint(0, 0)), close->size())))
        << "Close is in view";
}

TEST(RuntimeValues, UnsignedNumbersAndMemoryTexts) {
    using K = MemoryInput::Kind;
    struct Case {
        std::string text;
        MemoryInput expected;
    };
    // Surrounding whitespace and one leading plus are accepted. Anything that is not a whole
    // unsigned number means Clear, including "-1", "4G" and "1 024". Numbers below 512 are
    // TooSmall and keep their value: "511" gives 511. The largest 64-bit value,
    // 18446744073709551615, is still Set; one more overflows and is treated as no number.
    for (const auto& c : std::vector<Case>{
             {" 4096 ", {K::Set, 4096}},
             {"+2048", {K::Set, 2048}},
             {"\t512\n", {K::Set, 512}},
             {"511", {K::TooSmall, 511}},
             {"0", {K::TooSmall, 0}},
             {"4G", {K::Clear, 0}},
             {"-1", {K::Clear, 0}},
             {"+", {K::Clear, 0}},
             {"", {K::Clear, 0}},
             {"++1024", {K::Clear, 0}},
             {"1 024", {K::Clear, 0}},
             {"18446744073709551615", {K::Set, 18446744073709551615ULL}},
             {"18446744073709551616", {K::Clear, 0}},
         }) {
        EXPECT_EQ(read_memory_input(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(RuntimeValues, TheJavaVersionDecidesZgcAndTheDefaultPreset) {
    struct Case {
        std::optional<std::string> java;
        std::optional<std::uint64_t> memory;
        bool zgc;
        std::string_view default_name;
    };
    // ZGC is offered when the whole text is a number of at least 21. The text is not trimmed and
    // has no minor part, so "21 " and "21.0.2" do not qualify, nor does a number too large to
    // read. To be the default, ZGC also needs 8192 MB: Java 25 with 8191 MB offers it but defaults
    // to G1GC, and so does Java 21 with unknown memory.
    for (const auto& c : std::vector<Case>{
             {"17", 16384, false, "G1GC"},
             {"21", 8192, true, "ZGC"},
             {"+21", 8192, true, "ZGC"},
             {"25", 8191, true, "G1GC"},
             {"21", std::nullopt, true, "G1GC"},
             {"21 ", 8192, false, "G1GC"},
             {"21.0.2", 8192, false, "G1GC"},
             {std::nullopt, 8192, false, "G1GC"},
             {"99999999999999999999", 8192, false, "G1GC"},
         }) {
        auto what = c.java.value_or("none");
        EXPECT_EQ(offers_zgc(c.java), c.zgc) << what;
        EXPECT_EQ(default_gc_name(c.java, c.memory), c.default_name) << what;
    }
}

// Opens one remote instance whose Java 21 and 8192 MB make ZGC the default preset. `view` is a
// member, so a test can change a field and send it again with list({view}).
struct Runtime : Details {
    void SetUp() override {
        // Filled in before open(), so the first snapshot the panel gets already has these values.
        view.java_version = "21";
        view.effective_xmx_mb = 8192;
        view.default_xmx_mb = 6144;
        open({view});
    }
    // Button ids in this section end with the instance's handle.
    std::string id(std::string_view prefix) { return std::string(prefix) + handle; }
    msg::InstanceView view = remote("a");
    // Must come after `view`, which it reads during initialisation.
    std::string handle = view.handle.as_str();
};

TEST_F(Runtime, MemoryIsSetAsAWholeNumberOfAtLeast512MiB) {
    EXPECT_EQ(text("effective-memory"), "Effective memory: 8192 MB");
    EXPECT_EQ(text("default-memory"), "Default memory: 6144 MB");
    auto* input = h.page().inputs().memory;
    // The page's input and the one found by its id are the same widget, so setting the text here
    // is what the panel reads.
    EXPECT_EQ(input, h.find("memory-input"));
    input->setText(" 4096 ");
    ASSERT_TRUE(h.click(id("save-memory-")));
    // A text that is no number reads as Clear, so saving it sends the same request as the Clear
    // button.
    input->setText("lots");
    ASSERT_TRUE(h.click(id("save-memory-")));
    ASSERT_TRUE(h.click(id("clear-memory-")));
    EXPECT_FALSE(shown("memory-hint"));
    // 256 is a number but below 512, so it must neither be sent nor silently clear the setting: a
    // hint shows and Save is disabled. That leaves three requests below.
    input->setText("256");
    EXPECT_TRUE(shown("memory-hint"));
    EXPECT_EQ(text("memory-hint"), "Memory must be at least 512 MB");
    EXPECT_FALSE(h.click(id("save-memory-"))) << "too little memory is not sent";
    EXPECT_EQ(input->text_std(), "256") << "the input keeps its text";

    auto r = h.requests();
    ASSERT_EQ(r.size(), 3U);
    EXPECT_EQ(r[0].get_if<rq::SetInstanceMemory>()->memory_mb, 4096U);
    EXPECT_FALSE(r[1].get_if<rq::SetInstanceMemory>()->memory_mb.has_value())
        << "a text that is no number removes the override";
    EXPECT_FALSE(r[2].get_if<rq::SetInstanceMemory>()->memory_mb.has_value());

    // With neither value in the snapshot, the effective line falls back to 4096 MB and the default
    // line disappears.
    view.effective_xmx_mb.reset();
    view.default_xmx_mb.reset();
    list({view});
    EXPECT_EQ(text("effective-memory"), "Effective memory: 4096 MB");
    EXPECT_FALSE(shown("default-memory"));
}

TEST_F(Runtime, GcPresetsOfferZgcFromJava21AndNotTheCurrentOne) {
    // The label names what the default stands for, here ZGC. ZGC also has its own button, because
    // choosing it explicitly is a different setting from the default.
    EXPECT_EQ(label(id("jvm-gc-args-default-")), "Default (ZGC)");
    EXPECT_FALSE(enabled(id("jvm-gc-args-default-"))) << "the current preset";
    ASSERT_TRUE(shown(id("jvm-gc-args-zgc-")));
    ASSERT_TRUE(h.click(id("jvm-gc-args-g1gc-")));
    ASSERT_TRUE(h.click(id("jvm-gc-args-none-")));
    auto r = h.requests();
    ASSERT_EQ(r.size(), 2U);
    EXPECT_EQ(r[0].get_if<rq::SetInstanceJvmGcOpts>()->gc,
              instance::user_settings::JvmGcOpts::G1gc);
    EXPECT_EQ(r[1].get_if<rq::SetInstanceJvmGcOpts>()->gc,
              instance::user_settings::JvmGcOpts::None);
    EXPECT_FALSE(enabled(id("jvm-gc-args-default-"))) << "buttons change with the snapshot";

    // Two things change together: None becomes the current preset, so its button is disabled in
    // place of Default, and Java 17 withdraws ZGC both as a button and as the default.
    view.jvm_gc_opts = instance::user_settings::JvmGcOpts::None;
    view.java_version = "17";
    list({view});
    EXPECT_FALSE(shown(id("jvm-gc-args-zgc-")));
    EXPECT_EQ(label(id("jvm-gc-args-default-")), "Default (G1GC)");
    EXPECT_TRUE(enabled(id("jvm-gc-args-default-")));
    EXPECT_FALSE(enabled(id("jvm-gc-args-none-")));
    EXPECT_EQ(label(id("jvm-gc-args-none-")), "None");
}

TEST_F(Runtime, JvmOptionsAreSavedAsTyped) {
    auto* input = h.page().inputs().jvm_options;
    // Saving an empty input stores an empty option string, while Clear removes the setting. The
    // request keeps the two apart.
    ASSERT_TRUE(h.click(id("save-jvm-opts-")));
    input->setText("  -Xss4m -XX:+UseStringDeduplication ");
    ASSERT_TRUE(h.click(id("save-jvm-opts-")));
    ASSERT_TRUE(h.click(id("clear-jvm-opts-")));
    auto r = h.requests();
    ASSERT_EQ(r.size(), 3U);
    EXPECT_EQ(r[0].get_if<rq::SetInstanceJvmOpts>()->jvm_opts, "") << "empty, not absent";
    // Spaces at both ends are kept, unlike in the Java path, which is trimmed.
    EXPECT_EQ(r[1].get_if<rq::SetInstanceJvmOpts>()->jvm_opts,
              "  -Xss4m -XX:+UseStringDeduplication ");
    EXPECT_FALSE(r[2].get_if<rq::SetInstanceJvmOpts>()->jvm_opts.has_value());
}

TEST_F(Runtime, AJavaPathIsSetTrimmedAndNeverEmpty) {
    EXPECT_EQ(text("java-required"), "Requires Java 21");
    auto* input = h.page().inputs().java_path;
    // The button can be clicked with a blank path, but nothing is sent, which is why one request
    // is expected after two clicks.
    input->setText("   ");
    ASSERT_TRUE(h.click(id("java-set-")));
    // Trimming affects just the ends; the space inside "jdk 21" belongs to the path.
    input->setText("  /opt/jdk 21/bin/java ");
    ASSERT_TRUE(h.click(id("java-set-")));
    auto r = h.requests();
    ASSERT_EQ(r.size(), 1U);
    EXPECT_EQ(r[0].get_if<rq::SetInstanceJavaPath>()->java_path, "/opt/jdk 21/bin/java");
}

TEST_F(Runtime, FindShowsTheSearchUntilTheBackendAnswers) {
    auto* input = h.page().inputs().java_path;
    // Typed text gives way to the search, so an old path cannot be taken for its result.
    input->setText("/typed");
    EXPECT_FALSE(shown("java-state"));
    ASSERT_TRUE(h.click(id("java-find-")));
    EXPECT_EQ(input->text_std(), "") << "emptied while the search runs";
    EXPECT_EQ(text("java-state"), "Resolving...");
    auto r = h.requests();
    ASSERT_EQ(r.size(), 1U);
    EXPECT_EQ(r[0].get_if<rq::ResolveJavaPath>()->handle, view.handle);

    // An answer without a path means that the search found nothing. The typed text does not come
    // back, and the user can search again.
    h.send(fe::JavaResolved{view.handle, std::nullopt});
    EXPECT_EQ(text("java-state"), "Java not found");
    EXPECT_EQ(input->text_std(), "");
    ASSERT_TRUE(h.click(id("java-find-")));
    // A found path goes into the input and ends the search state.
    h.send(fe::JavaResolved{view.handle, msg::share("/usr/lib/jvm/21/bin/java")});
    EXPECT_FALSE(shown("java-state"));
    EXPECT_EQ(input->text_std(), "/usr/lib/jvm/21/bin/java");

    h.send(vantor::test::settings_message("ru"));
    ASSERT_TRUE(h.click(id("java-find-")));
    EXPECT_EQ(text("java-state"), "Определение...");
}

TEST_F(Runtime, BrowseSendsTheChosenFileEvenAfterThePanelCloses) {
    ASSERT_TRUE(h.click(id("java-browse-")));
    ASSERT_EQ(chooser->pending(), 1U);
    // Two ways of choosing nothing are tried: no answer at all and an empty list of files.
    ASSERT_TRUE(chooser->answer(std::nullopt));
    ASSERT_TRUE(h.click(id("java-browse-")));
    ASSERT_TRUE(chooser->answer(std::vector<std::filesystem::path>{}));
    EXPECT_TRUE(h.requests().empty()) << "a cancelled or empty answer sends nothing";

    auto* input = h.page().inputs().java_path;
    input->setText("/typed");
    ASSERT_TRUE(h.click(id("java-browse-")));
    // The panel closes while the chooser is still waiting. The answer must reach the instance it
    // was opened for, without relying on the open panel or the selection.
    ASSERT_TRUE(h.click("close-instance-details"));
    // Holds a byte that is not valid UTF-8. The literal is split after the escape, because "\xffd"
    // would take the "d" as a further hex digit. The second path checks that just the first is
    // used.
    ASSERT_TRUE(chooser->answer(std::vector<std::filesystem::path>{std::string("/opt/j\xff"
                                                                               "dk/bin/java"),
                                                                   "/second/java"}));
    h.settle();
    auto r = h.requests();
    ASSERT_EQ(r.size(), 1U);
    const auto* set = r[0].get_if<rq::SetInstanceJavaPath>();
    EXPECT_EQ(set->handle, view.handle);
    // The bad byte has become the three bytes EF BF BD, the UTF-8 form of the replacement
    // character. The literal is split for the same reason as above.
    EXPECT_EQ(set->java_path,
              "/opt/j\xef\xbf\xbd"
              "dk/bin/java")
        << "the first file, made UTF-8";
    EXPECT_EQ(input->text_std(), "/typed") << "the input follows the next snapshot, not the answer";
}

TEST_F(Runtime, JavaWaitsForALocalInstanceToBeInstalled) {
    // The remote instance has the Java controls, which sets off what the local one lacks below.
    EXPECT_TRUE(shown(id("java-set-")));
    EXPECT_FALSE(shown("java-wait"));
    auto creating = instance("local:new", "New", S::Installing{tasks()});
    // Both the status and the flag describe a local instance that is still being created, so one
    // waiting line takes the place of the Java controls.
    creating.installed = false;
    list({view, creating});
    ASSERT_TRUE(h.click("settings-local:new"));
    EXPECT_EQ(text("java-wait"), "Wait for the local install to finish before configuring Java.");
    EXPECT_FALSE(shown("java-set-local:new"));
    EXPECT_FALSE(shown("java-required"));
}

}  // namespace
}  // namespace frontend::pages::instances
