/*
 * Checks the form that creates a local instance, first as plain functions over a hand-built
 * LocalCreateFormState, then through a window driven by UiHarness. The fixture opens the form in
 * SetUp; arrive() and loaders() play the backend's answers, while name(), confirm() and h.click()
 * play the user. Results are read from widgets, page state and queued requests. Reading the
 * requests empties the queue, so a count covers what was sent since the previous read. The
 * language is process-wide state, so a test that changes it must leave it on English.
 */
#include "frontend/pages/instances/create_local.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <algorithm>

#include "frontend/harness_test_support.hpp"
#include "i18n/text.hpp"

namespace frontend::pages::instances {
namespace {

namespace fe = msg::to_frontend;
namespace rq = msg::request;
using L = instance::loader::LoaderKind;
using Items = std::vector<std::string>;
using vantor::test::UiHarness;

// Builds the state left by an answered request: a list plus the game version and loader it belongs
// to. That pair matters, because the checks compare it with the user's choice before they use the
// list. Flags and errors keep their defaults, and the tests set them on copies.
entity::LocalCreateFormState form_with_loaders(std::string game, L loader, Items versions) {
    entity::LocalCreateFormState f;
    f.loader_versions_for = std::move(game);
    f.loader_kind = loader;
    f.loader_versions = msg::share(std::move(versions));
    return f;
}

// Several things can be wrong at once, and the earliest check decides the message. The first row
// has a blank name, no game version and a failed game list, yet the name is what gets reported.
TEST(CreateFormIssue, TheFirstFailingCheckIsShown) {
    auto loaded = form_with_loaders("1.21", L::Forge, {"54.0.1"});
    // A pending request has no list yet, so the copy sets the flag and also empties the list. The
    // pair stays 1.21 with Forge.
    auto loading = loaded;
    loading.loader_versions_loading = true;
    loading.loader_versions = msg::share(Items{});
    auto failed = loaded;
    failed.loader_error = msg::share(std::string("HTTP 502"));
    failed.loader_versions = msg::share(Items{});
    // The two game list states keep the good Forge list, so an issue in their rows cannot come
    // from the loader side.
    auto games_loading = loaded;
    games_loading.game_versions_loading = true;
    auto games_failed = loaded;
    games_failed.game_versions_error = msg::share(std::string("offline"));
    // Takes the form by value, so `loading` and `failed` stay Forge states and the same condition
    // can also be tried for Fabric.
    auto fabric = [](entity::LocalCreateFormState f) {
        f.loader_kind = L::Fabric;
        return f;
    };
    // `input` holds the name, game version, loader and loader version in that order. An absent
    // `issue` means that the form may be submitted.
    struct Case {
        std::string what;
        CreateFormInput input;
        entity::LocalCreateFormState form;
        std::optional<std::string> issue;
    };
    // Equals the game version stored by `loaded`, so rows with `v` match the pair of the list and
    // rows with "1.20" do not.
    const std::optional<std::string> v = "1.21";
    const std::optional<std::string> none;
    // Forge and NeoForge need a version from the list of exactly the chosen pair, so a pending or
    // foreign list gives the same "required" message as no choice. Fabric can go without a
    // version, so it is held up by a pending or failed list, and then only if that list is its
    // own: Fabric on 1.20 passes although the 1.21 list failed. Vanilla ignores the loader state.
    for (const auto& c : std::vector<Case>{
             {"blank name first",
              {" \t", none, L::Forge, none},
              games_failed,
              "Instance name cannot be empty"},
             {"no game version",
              {"A", none, L::Vanilla, none},
              games_loading,
              "Use Minecraft version"},
             {"game versions loading",
              {"A", v, L::Vanilla, none},
              games_loading,
              "Loading game versions..."},
             {"game versions failed",
              {"A", v, L::Vanilla, none},
              games_failed,
              "Failed to load game versions"},
             {"vanilla", {"A", v, L::Vanilla, "54.0.1"}, failed, none},
             {"forge without a version",
              {"A", v, L::Forge, none},
              loaded,
              "Loader version is required for Forge and NeoForge"},
             {"forge with a listed version", {"A", v, L::Forge, "54.0.1"}, loaded, none},
             {"forge with a version of another list",
              {"A", "1.20", L::Forge, "54.0.1"},
              loaded,
              "Loader version is required for Forge and NeoForge"},
             {"neoforge with the forge list",
              {"A", v, L::NeoForge, "54.0.1"},
              loaded,
              "Loader version is required for Forge and NeoForge"},
             {"forge while its list loads",
              {"A", v, L::Forge, none},
              loading,
              "Loader version is required for Forge and NeoForge"},
             {"fabric while its list loads",
              {"A", v, L::Fabric, none},
              fabric(loading),
              "Loading loader versions..."},
             {"fabric while another list loads", {"A", v, L::Fabric, none}, loading, none},
             {"fabric whose list failed",
              {"A", v, L::Fabric, none},
              fabric(failed),
              "Failed to load loader versions"},
             {"fabric, another pair failed", {"A", "1.20", L::Fabric, none}, fabric(failed), none},
             {"fabric with an empty list",
              {"A", v, L::Fabric, none},
              fabric(form_with_loaders("1.21", L::Fabric, {})),
              none},
         }) {
        EXPECT_EQ(create_local_form_issue(c.input, c.form), c.issue) << c.what;
    }
    // The message is made in the language current at the call. A plain TEST has no fixture
    // destructor to restore English, so the reset below must be reached; EXPECT_EQ lets the test
    // go on after a mismatch.
    i18n::text::set_lang(i18n::text::Lang::Russian);
    EXPECT_EQ(create_local_form_issue({"A", none, L::Vanilla, none}, loaded),
              "Выберите версию Minecraft");
    i18n::text::set_lang(i18n::text::Lang::English);
}

TEST(VersionRefill, ItemsChoicesAndWhenToAsk) {
    entity::LocalCreateFormState f;
    f.game_versions = msg::share(std::vector<std::pair<std::string, std::string>>{
        {"1.21", "release"}, {"24w01a", "snapshot"}, {"b1.7.3", "old_beta"}, {"x", "Snapshot"}});
    // The type decides what is hidden, by exact match: "24w01a" goes because its type is
    // "snapshot", while "x" with the capitalised "Snapshot" stays. Old betas are not snapshots.
    EXPECT_EQ(game_select_items(f, false), (Items{"1.21", "b1.7.3", "x"}));
    EXPECT_EQ(game_select_items(f, true), (Items{"1.21", "24w01a", "b1.7.3", "x"}));

    // The order of preference is the present selection, then the preferred value, then the first
    // item, and nothing for an empty list. With a, b, c: "b" is kept, "z" gives way to "c", and
    // "z" with an unlisted "y" ends at "a".
    const Items items{"a", "b", "c"};
    EXPECT_EQ(refill_choice(items, "b", "c"), "b");
    EXPECT_EQ(refill_choice(items, "z", "c"), "c");
    EXPECT_EQ(refill_choice(items, "z", "y"), "a");
    EXPECT_EQ(refill_choice(items, std::nullopt, std::nullopt), "a");
    EXPECT_EQ(refill_choice({}, "b", "c"), std::nullopt);

    // A filled list settles its own pair. A change of either the game version or the loader makes
    // it useless, so a new request is wanted.
    auto answered = form_with_loaders("1.21", L::Fabric, {"0.16"});
    EXPECT_FALSE(loader_versions_wanted(answered, "1.21", L::Fabric));
    EXPECT_TRUE(loader_versions_wanted(answered, "1.20", L::Fabric));
    EXPECT_TRUE(loader_versions_wanted(answered, "1.21", L::Forge));
    // An empty answer does not settle the pair, so it is asked for again unless a request is
    // pending or an error is stored.
    auto empty = form_with_loaders("1.21", L::Fabric, {});
    EXPECT_TRUE(loader_versions_wanted(empty, "1.21", L::Fabric)) << "an empty answer";
    empty.loader_versions_loading = true;
    EXPECT_FALSE(loader_versions_wanted(empty, "1.21", L::Fabric)) << "pending";
    empty.loader_versions_loading = false;
    // The error text is empty, yet it still counts as a failure: its presence decides, not its
    // length.
    empty.loader_error = msg::share(std::string());
    EXPECT_FALSE(loader_versions_wanted(empty, "1.21", L::Fabric)) << "failed";
    EXPECT_TRUE(loader_versions_wanted({}, "1.21", L::Fabric)) << "never asked";

    // A selected version counts only while the stored list belongs to the chosen pair and contains
    // it. The lines after the first break one condition at a time: unlisted version, other game
    // version, other loader, Vanilla, no game version.
    EXPECT_EQ(current_loader_version(answered, "1.21", L::Fabric, "0.16"), "0.16");
    EXPECT_EQ(current_loader_version(answered, "1.21", L::Fabric, "0.15"), std::nullopt);
    EXPECT_EQ(current_loader_version(answered, "1.20", L::Fabric, "0.16"), std::nullopt);
    EXPECT_EQ(current_loader_version(answered, "1.21", L::Forge, "0.16"), std::nullopt);
    EXPECT_EQ(current_loader_version(answered, "1.21", L::Vanilla, "0.16"), std::nullopt);
    EXPECT_EQ(current_loader_version(answered, std::nullopt, L::Fabric, "0.16"), std::nullopt);
}

// The default backend list. Tests rely on its contents: one snapshot among eight entries, so seven
// remain when snapshots are hidden, and "1.2.5" beside the 1.20 versions to catch a search that
// matches too much.
std::vector<std::pair<std::string, std::string>> versions() {
    return {{"1.21.4", "release"}, {"24w46a", "snapshot"}, {"1.21.3", "release"},
            {"1.20.2", "release"}, {"1.20.1", "release"},  {"1.20", "release"},
            {"1.2.5", "release"},  {"b1.7.3", "old_beta"}};
}

// The window with the create form open and its game list still outstanding. Tests call arrive()
// before they touch the game select.
struct CreateLocal : ::testing::Test {
    // Runs even when an assertion ends a test early, so a switch to Russian cannot leak into the
    // next test.
    ~CreateLocal() override { i18n::text::set_lang(i18n::text::Lang::English); }
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, which could not work without
        // the open form.
        ASSERT_TRUE(h.click("add-local-instance"));
        // Drops whatever opening the form has queued, so tests count from zero.
        h.requests();
    }
    // Carries no error, so a failed list has to be sent as its own message. `latest` is the
    // version to prefer when the present selection is not in the list.
    void arrive(std::string latest = "1.21.4",
                std::vector<std::pair<std::string, std::string>> list = versions()) {
        h.send(
            fe::LocalCreateVersions{std::move(latest), msg::share(std::move(list)), std::nullopt});
    }
    // The game version and loader must name the pair the form is waiting for, or the answer is
    // dropped.
    void loaders(std::string game, L loader, Items list) {
        h.send(
            fe::LoaderVersions{std::move(game), loader, msg::share(std::move(list)), std::nullopt});
    }
    // Looked up anew at each call, because the select is absent while its list loads or after it
    // failed. The result is null then, and callers that expect a select must have an answer in
    // place first.
    select::SearchableSelect* game() {
        return dynamic_cast<select::SearchableSelect*>(h.find("minecraft-version-select"));
    }
    select::SearchableSelect* loader() {
        return dynamic_cast<select::SearchableSelect*>(h.find("loader-version-select"));
    }
    // Picks `value` in the game select as the user does.
    void confirm(const std::string& value) {
        auto* s = game();
        ASSERT_NE(s, nullptr);
        s->open();
        // Rows are counted within the matched items, not within the full list, so the index is
        // taken from the same filtered list that confirm_row() works on.
        const auto& items = s->list().matched_items();
        auto it = std::find(items.begin(), items.end(), value);
        // A failed ASSERT leaves this helper but not the calling test, so the value is printed to
        // make later failures understandable.
        ASSERT_NE(it, items.end()) << value;
        s->confirm_row(static_cast<int>(it - items.begin()));
        h.settle();
    }
    void name(const std::string& text) {
        h.page().inputs().local_name->setText(QString::fromStdString(text));
        h.settle();
    }
    QString text(const std::string& id) {
        auto* l = h.find<QLabel>(id);
        return l == nullptr ? QString("<none>") : l->text();
    }
    // Empties the queue and keeps just the loader fetches; requests of other kinds are lost. Tests
    // also call it merely to discard what was sent so far.
    std::vector<rq::FetchLoaderVersions> loader_requests() {
        std::vector<rq::FetchLoaderVersions> out;
        for (auto& r : h.requests()) {
            if (const auto* f = r.get_if<rq::FetchLoaderVersions>()) {
                out.push_back(*f);
            }
        }
        return out;
    }
    // Creates and returns what was sent.
    std::optional<rq::StartCreateLocal> create() {
        // Clears older requests, so the count below belongs to this click.
        h.requests();
        // A missing or disabled button makes the click fail. That is returned without recording a
        // failure, so callers must assert on the result.
        if (!h.click("submit-create-local")) {
            return std::nullopt;
        }
        auto r = h.requests();
        // The ASSERT macros need a void function, so a wrong count or kind is recorded with
        // ADD_FAILURE and an empty result is returned.
        if (r.size() != 1 || !r[0].is<rq::StartCreateLocal>()) {
            ADD_FAILURE() << "one creation expected, " << r.size() << " requests";
            return std::nullopt;
        }
        return *r[0].get_if<rq::StartCreateLocal>();
    }

    UiHarness h;
};

TEST_F(CreateLocal, TheGameListLoadsThenFillsTheSelectWithoutSnapshots) {
    EXPECT_NE(h.find("local-create-versions-loading"), nullptr);
    EXPECT_EQ(game(), nullptr) << "a placeholder stands in for the select";
    EXPECT_FALSE(h.find<QAbstractButton>("submit-create-local")->isEnabled());
    EXPECT_EQ(text("create-local-issue"), "Instance name cannot be empty");
    // With the name given, the next check speaks: nothing is selected before the game list
    // arrives.
    name("World");
    EXPECT_EQ(text("create-local-issue"), "Use Minecraft version");
    arrive();
    ASSERT_NE(game(), nullptr);
    EXPECT_EQ(h.find("local-create-versions-loading"), nullptr);
    EXPECT_EQ(game()->list().items(),
              (Items{"1.21.4", "1.21.3", "1.20.2", "1.20.1", "1.20", "1.2.5", "b1.7.3"}));
    EXPECT_EQ(game()->selection(), "1.21.4");
    EXPECT_FALSE(h.find("create-local-issue"));
    EXPECT_TRUE(h.find<QAbstractButton>("submit-create-local")->isEnabled());
    EXPECT_TRUE(loader_requests().empty()) << "nothing to ask for Vanilla";
    EXPECT_EQ(h.find("loader-version-select"), nullptr);
    // The button of the current loader is disabled, which is how these tests recognise the choice.
    EXPECT_FALSE(h.find<QAbstractButton>("create-local-loader-vanilla")->isEnabled());

    game()->open();
    // "1.20" must not find "1.2.5", and "B1" finds "b1.7.3", so letter case does not matter.
    game()->search_field()->setText("1.20");
    EXPECT_EQ(game()->list().matched_items(), (Items{"1.20.2", "1.20.1", "1.20"}));
    game()->search_field()->setText("B1");
    EXPECT_EQ(game()->list().matched_items(), Items{"b1.7.3"});
    game()->close();
}

TEST_F(CreateLocal, SnapshotsComeAndGoAroundTheSelection) {
    // 1.21.3 is not the first entry, so its selection can only come from `latest`.
    arrive("1.21.3");
    EXPECT_EQ(game()->selection(), "1.21.3") << "the latest release";
    ASSERT_TRUE(h.click("show-local-create-snapshots"));
    EXPECT_TRUE(h.page().state().show_snapshots);
    EXPECT_EQ(game()->list().items().size(), 8U);
    EXPECT_EQ(game()->selection(), "1.21.3") << "kept while listed";
    confirm("24w46a");
    ASSERT_TRUE(h.click("show-local-create-snapshots"));
    EXPECT_EQ(game()->selection(), "1.21.3") << "a hidden snapshot gives way";

    // Neither the selected 1.21.3 nor the latest "9.9" is in the new list, so the choice falls
    // through to the first entry.
    arrive("9.9", {{"1.1", "release"}, {"1.0", "release"}});
    EXPECT_EQ(game()->selection(), "1.1") << "neither kept nor latest: the first";
    // refill_choice() yields nothing for an empty list, and the select then keeps its old value
    // instead of being cleared.
    arrive("", {});
    EXPECT_EQ(game()->selection(), "1.1") << "an empty list leaves the selection";
}

TEST_F(CreateLocal, ALoaderAsksOnceForItsVersionsAndSelectsTheFirst) {
    arrive();
    name("Fabric");
    ASSERT_TRUE(h.click("create-local-loader-fabric"));
    auto asked = loader_requests();
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_EQ(asked[0].loader, L::Fabric);
    EXPECT_EQ(asked[0].game_version, "1.21.4");
    EXPECT_NE(h.find("local-create-loader-loading"), nullptr);
    EXPECT_EQ(text("create-local-issue"), "Loading loader versions...");

    // The loader list is still pending here, so even a dirty page and a refilled game list must
    // not lead to a second request.
    h.page().mark_dirty();
    arrive();  // a game list refill while the answer is pending
    EXPECT_TRUE(loader_requests().empty()) << "a pending pair is not asked again";

    loaders("1.21.4", L::Fabric, {"0.16.9", "0.16.7"});
    ASSERT_NE(loader(), nullptr);
    EXPECT_EQ(loader()->list().items(), (Items{"0.16.9", "0.16.7"}));
    EXPECT_EQ(loader()->selection(), "0.16.9");
    // The user never picked a loader version; the one sent is the first of the list, selected when
    // the answer came.
    auto sent = create();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->name, "Fabric");
    EXPECT_EQ(sent->game_version, "1.21.4");
    EXPECT_EQ(sent->loader, L::Fabric);
    EXPECT_EQ(sent->loader_version, "0.16.9");
}

TEST_F(CreateLocal, EveryConfirmationOfAGameVersionAsksAgain) {
    arrive();
    confirm("1.20.1");
    EXPECT_TRUE(loader_requests().empty()) << "Vanilla asks nothing";
    ASSERT_TRUE(h.click("create-local-loader-forge"));
    EXPECT_EQ(loader_requests().size(), 1U);
    loaders("1.20.1", L::Forge, {"47.3.0"});
    // The 1.20.1 Forge list is already filled, so a refill would not ask. An explicit confirmation
    // asks anyway, and the second one does so while the first is still pending.
    confirm("1.20.1");
    confirm("1.20.1");
    auto asked = loader_requests();
    ASSERT_EQ(asked.size(), 2U);
    EXPECT_EQ(asked[1].loader, L::Forge);
    EXPECT_EQ(asked[1].game_version, "1.20.1");
}

TEST_F(CreateLocal, AnAnswerForAnotherGameVersionIsDropped) {
    arrive();
    name("Late");
    ASSERT_TRUE(h.click("create-local-loader-fabric"));
    // Moves the form from 1.21.4 to 1.20.1 with the first answer outstanding, hence two requests.
    confirm("1.20.1");
    EXPECT_EQ(loader_requests().size(), 2U);
    // The late answer is for 1.21.4. Taking it would end the loading state and offer versions for
    // the wrong game version.
    loaders("1.21.4", L::Fabric, {"0.16.9"});
    const auto& form = h.entities.local_create.read().form;
    EXPECT_TRUE(form.loader_versions_loading);
    EXPECT_EQ(form.loader_versions_for, "1.20.1");
    EXPECT_EQ(text("create-local-issue"), "Loading loader versions...");
    EXPECT_FALSE(h.click("submit-create-local"));
}

TEST_F(CreateLocal, AFailedLoaderListIsShownAndAskedForOnlyByTheUser) {
    arrive();
    name("Forge");
    ASSERT_TRUE(h.click("create-local-loader-forge"));
    loader_requests();
    // Sent by hand, since loaders() cannot carry an error.
    h.send(fe::LoaderVersions{"1.21.4", L::Forge, msg::share(Items{}),
                              msg::share(std::string("HTTP status 502"))});
    EXPECT_EQ(text("local-create-loader-error"), "HTTP status 502");
    EXPECT_EQ(loader(), nullptr);
    arrive();
    EXPECT_TRUE(loader_requests().empty()) << "a refill does not retry";
    EXPECT_FALSE(h.find<QAbstractButton>("create-local-loader-forge")->isEnabled());
    // The Forge button is disabled as the current choice, so a user retries by going to NeoForge
    // and back. Both clicks ask, which makes two requests.
    ASSERT_TRUE(h.click("create-local-loader-neoforge"));
    ASSERT_TRUE(h.click("create-local-loader-forge"));
    EXPECT_EQ(loader_requests().size(), 2U);

    // Answers the pending Forge request with an empty list; unlike the error above, this lets the
    // next refill ask again.
    loaders("1.21.4", L::Forge, {});
    EXPECT_EQ(text("create-local-issue"), "Loader version is required for Forge and NeoForge");
    arrive();
    EXPECT_EQ(loader_requests().size(), 1U) << "an empty answer is asked for again";
}

TEST_F(CreateLocal, ALoaderVersionOfAnotherChoiceIsNeverSent) {
    arrive();
    name("Mixed");
    ASSERT_TRUE(h.click("create-local-loader-fabric"));
    loaders("1.21.4", L::Fabric, {"0.16.9"});
    EXPECT_EQ(loader()->selection(), "0.16.9");
    // The Fabric list and its 0.16.9 are still in the form state, so the request must drop the
    // version because of the loader.
    ASSERT_TRUE(h.click("create-local-loader-vanilla"));
    auto vanilla = create();
    ASSERT_TRUE(vanilla);
    EXPECT_EQ(vanilla->loader, L::Vanilla);
    EXPECT_FALSE(vanilla->loader_version) << "the Fabric version stays with Fabric";

    // Creating closed the form, so it is reopened and given a fresh game list before the Forge
    // half.
    ASSERT_TRUE(h.click("add-local-instance"));
    arrive();
    ASSERT_TRUE(h.click("create-local-loader-forge"));
    loaders("1.21.4", L::Forge, {"54.0.1"});
    confirm("1.20.1");
    EXPECT_FALSE(loader()) << "loading for the new version";
    EXPECT_FALSE(h.page().state().loader_versions_dirty);
    // Even an empty answer brings the select back, now with no selection, so 54.0.1 from the
    // 1.21.4 list cannot be submitted.
    loaders("1.20.1", L::Forge, {});
    EXPECT_FALSE(loader()->selection()) << "an emptied list forgets the old version";
    EXPECT_EQ(text("create-local-issue"), "Loader version is required for Forge and NeoForge");
    EXPECT_FALSE(h.click("submit-create-local"));
}

TEST_F(CreateLocal, CreateSendsOnceClosesAndKeepsTheForm) {
    arrive();
    name("  My World  ");
    ASSERT_TRUE(h.click("show-local-create-snapshots"));
    ASSERT_TRUE(h.click("create-local-loader-fabric"));
    loaders("1.21.4", L::Fabric, {});
    EXPECT_FALSE(h.find("create-local-issue")) << "Fabric needs no version";
    auto sent = create();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->name, "My World");
    EXPECT_FALSE(sent->loader_version);
    EXPECT_FALSE(h.page().state().show_create_local);
    EXPECT_EQ(h.find("submit-create-local"), nullptr);

    // The typed name, spaces included, and the Fabric choice survive reopening. The name is
    // trimmed for the request, not in the input, and the snapshot switch goes back to off.
    ASSERT_TRUE(h.click("add-local-instance"));
    EXPECT_EQ(h.page().inputs().local_name->text_std(), "  My World  ");
    EXPECT_FALSE(h.find<QAbstractButton>("create-local-loader-fabric")->isEnabled());
    arrive();
    auto* snapshots = h.find<QAbstractButton>("show-local-create-snapshots");
    ASSERT_NE(snapshots, nullptr);
    EXPECT_FALSE(snapshots->isChecked());
    EXPECT_EQ(game()->selection(), "1.21.4");
}

TEST_F(CreateLocal, TheFolderNameFollowsTheNameRule) {
    auto taken = vantor::test::instance("local:1", "My World");
    // The folder "my-world" is taken by an existing instance, so the same name now yields
    // "my-world-2".
    taken.dir_name = msg::share(std::string("my-world"));
    h.send(vantor::test::instances_message({taken}));
    arrive();
    name("My World");
    EXPECT_EQ(text("local-folder-name"), "Folder name: my-world-2");
    // Cyrillic letters are transliterated, punctuation falls away and the space becomes a hyphen.
    name("Привет, мир!");
    EXPECT_EQ(text("local-folder-name"), "Folder name: privet-mir");
    name("   ");
    EXPECT_EQ(h.find("local-folder-name"), nullptr);
    EXPECT_EQ(text("create-local-issue"), "Instance name cannot be empty");
    h.send(vantor::test::settings_message("ru"));
    name("x");
    EXPECT_EQ(text("local-folder-name"), "Имя папки: x");
}

TEST_F(CreateLocal, AFailedGameListOffersReload) {
    name("Offline");
    arrive();
    auto* select = game();
    // Opens the popup so that the failure below arrives while it is showing.
    select->open();
    ASSERT_TRUE(select->is_open());
    h.send(fe::LocalCreateVersions{"",
                                   msg::share(std::vector<std::pair<std::string, std::string>>{}),
                                   msg::share(std::string("timed out"))});
    EXPECT_EQ(text("local-create-versions-error"), "timed out");
    EXPECT_EQ(game(), nullptr);
    // The pointer from before the failure is used again here, so the select must outlive its
    // removal from view.
    EXPECT_FALSE(select->is_open()) << "the popup goes with its select";
    EXPECT_FALSE(h.find<QAbstractButton>("submit-create-local")->isEnabled());
    EXPECT_EQ(text("create-local-issue"), "Failed to load game versions")
        << "the earlier selection stays";
    // Reloading switches the form to loading at once, before any answer, which also takes the
    // reload button away.
    ASSERT_TRUE(h.click("reload-local-create-versions"));
    auto r = h.requests();
    ASSERT_EQ(r.size(), 1U);
    EXPECT_TRUE(r[0].is<rq::FetchLocalCreateVersions>());
    EXPECT_TRUE(h.entities.local_create.read().form.game_versions_loading);
    EXPECT_EQ(h.find("reload-local-create-versions"), nullptr);
    EXPECT_NE(h.find("local-create-versions-loading"), nullptr);
}

TEST_F(CreateLocal, CancelClosesAndSendsNothing) {
    arrive();
    ASSERT_TRUE(h.click("cancel-create-local"));
    EXPECT_FALSE(h.page().state().show_create_local);
    // SetUp emptied the queue, so nothing was sent by the arriving list or by the cancel either.
    EXPECT_TRUE(h.requests().empty());
}

}  // namespace
}  // namespace frontend::pages::instances
