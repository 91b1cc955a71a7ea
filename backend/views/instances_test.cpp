/*
 * Exercises how instance records, published manifests, running jobs, errors, settings and accounts
 * are merged into one list of views, plus two helpers that pick an account and parse a memory
 * text. Most tests fill a Sources, call its build() and look a view up by handle with view_of().
 * Remote records and published entries meet through the handle made from BACKEND and an id, so
 * both must use the same pair. Several tests change the same Sources and build again, so what an
 * earlier step put in stays in force until the test clears or replaces it.
 */
#include "backend/views/instances.hpp"

#include <gtest/gtest.h>

#include "auth/providers/base.hpp"

using auth::providers::AuthProviderConfig;
using auth::storage::AccountKey;
using bridge::message::AccountView;
using bridge::message::InstanceTaskView;
using bridge::message::InstanceView;
using bridge::message::SharedList;
using bridge::message::SharedText;
using instance::handle::InstanceHandle;

namespace backend::instances {
namespace {

using bridge::message::InstanceLiveStatus;
using bridge::message::share;
using instance::manifest::InstanceManifest;
using instance::manifest::InstanceManifestEntry;
using instance::storage::InstanceState;
using instance::storage::LocalInstance;
using instance::storage::RemoteSource;

// Dereferenced without a check, so the text must parse. Its ending also matters:
// SectionsSortLocalFirstThenByBackendText relies on "b.json" sorting after "a.json".
const auto BACKEND = *utils::url::parse("http://127.0.0.1:1/b.json");
const AuthProviderConfig OFFLINE = auth::providers::offline::OfflineAuthProvider{};
const AuthProviderConfig MICROSOFT = auth::providers::microsoft::MicrosoftAuthProvider{};

// The default sha1 is the one that counts as up to date: a record synced at "s1" matches it, one
// synced at "s0" does not. No auth backend is set here, so a test that needs a required account
// sets it on the result.
InstanceManifestEntry entry(std::string id, std::string sha1 = "s1") {
    InstanceManifestEntry e;
    e.id = std::move(id);
    e.sha1 = std::move(sha1);
    e.required_java_version = "17";
    e.minecraft_version = "1.20.1";
    return e;
}

// An empty `synced` stands for a record that has no synced sha1 yet. The id doubles as the
// directory name, which lets tests read ids back from dir_name.
LocalInstance remote_record(std::string id, std::optional<std::string> synced,
                            InstanceState state = InstanceState::Installed) {
    // The handle and the source are built from the same backend and id; if they differed, the
    // record and its manifest entry would show up as two instances.
    return LocalInstance{InstanceHandle::remote(BACKEND.as_str(), id), state,
                         RemoteSource{BACKEND, id}, std::move(synced), id};
}

// The parts of the backend state the views borrow, owned here, and the
// rest of the inputs.
struct Sources {
    std::vector<LocalInstance> records;
    state::Catalog catalog;
    ByHandle<state::Activity> activities;
    ByHandle<SharedText> pending_local_creates;
    ByHandle<SharedText> install_errors;
    ByHandle<SharedText> launch_errors;
    ByHandle<bool> launch_after_install;
    std::vector<AccountView> accounts;
    // Metadata, settings and the language are written here directly by the tests; the borrowed
    // pointers are filled in by build().
    InstanceViewInputs inputs;

    // Sets the pointers anew on each call, so they refer to this object's own members even after a
    // copy, and changes made to the containers between two calls are seen by the next one. The
    // pointers stay valid only as long as this Sources lives.
    std::vector<InstanceView> build() {
        inputs.records = &records;
        inputs.catalog = &catalog;
        inputs.activities = &activities;
        inputs.pending_local_creates = &pending_local_creates;
        inputs.install_errors = &install_errors;
        inputs.launch_errors = &launch_errors;
        inputs.launch_after_install = &launch_after_install;
        inputs.accounts = &accounts;
        return build_instance_views(inputs);
    }
};

// Replaces the whole manifest of BACKEND: a second call drops the entries of the first instead of
// adding to them.
void publish(Sources& sources, std::vector<InstanceManifestEntry> entries) {
    state::BackendCatalogEntry catalog_entry;
    catalog_entry.manifest = std::make_shared<const InstanceManifest>(InstanceManifest{entries});
    sources.catalog.insert_or_assign(BACKEND, std::move(catalog_entry));
}

state::Activity activity_of(state::ActivityKind kind, SharedList<InstanceTaskView> tasks) {
    state::Activity activity;
    activity.kind = kind;
    activity.tasks = std::move(tasks);
    return activity;
}

// The result refers into `views`. When a temporary is passed, as in view_of(sources.build(),
// handle), the caller must copy the view in the same statement or it dangles. A missing handle
// throws, so the test fails with the handle named.
const InstanceView& view_of(const std::vector<InstanceView>& views, const std::string& handle) {
    for (const auto& v : views) {
        if (v.handle.text == handle) {
            return v;
        }
    }
    throw std::runtime_error("no view " + handle);
}

// Each call draws a new uuid, so two accounts of the same name still have different keys. The name
// goes into both the key and the user info, where the tests read it back as username.
AccountView account(std::string name, AuthProviderConfig provider) {
    AccountView view{{utils::uuid::new_v4(), name}, std::move(provider), {{}, name}};
    return view;
}

// The published sha1 is "s1" throughout. "same" was synced at s1 and is current; "changed" (s0)
// and "never" (no sha1) differ from it and are outdated; "gone" has no entry and is orphaned.
// "pending" has a record but is not installed, so it is offered just like "fresh", which has no
// record.
TEST(InstanceViews, StatusesOfRecordsAgainstTheirBackend) {
    Sources sources;
    sources.records = {remote_record("same", "s1"), remote_record("changed", "s0"),
                       remote_record("never", std::nullopt), remote_record("gone", "s1"),
                       remote_record("pending", std::nullopt, InstanceState::PendingRemote)};
    publish(sources,
            {entry("same"), entry("changed"), entry("never"), entry("pending"), entry("fresh")});
    auto views = sources.build();
    // Compares the tag, which tells the kind of status and leaves out any data it carries.
    auto status = [&](const std::string& id) {
        return view_of(views, InstanceHandle::remote(BACKEND.as_str(), id).text).status.tag();
    };
    EXPECT_EQ(status("same"), InstanceLiveStatus(InstanceLiveStatus::Installed{}).tag());
    EXPECT_EQ(status("changed"), InstanceLiveStatus(InstanceLiveStatus::Outdated{}).tag());
    EXPECT_EQ(status("never"), InstanceLiveStatus(InstanceLiveStatus::Outdated{}).tag());
    EXPECT_EQ(status("gone"), InstanceLiveStatus(InstanceLiveStatus::Orphaned{}).tag());
    EXPECT_EQ(status("pending"), InstanceLiveStatus(InstanceLiveStatus::Available{}).tag());
    EXPECT_EQ(status("fresh"), InstanceLiveStatus(InstanceLiveStatus::Available{}).tag());
    // A pending record with a published entry is listed once.
    EXPECT_EQ(views.size(), 6u);
    // Installed, then not installed, then no longer listed.
    std::vector<std::string> order;
    for (const auto& v : views) {
        order.push_back(*v.dir_name);
    }
    // Outdated records count as installed, and names are sorted within each group: changed, never,
    // same; then fresh, pending; then gone. "fresh" has no record, yet its view still has a
    // dir_name, equal to its id.
    EXPECT_EQ(order,
              (std::vector<std::string>{"changed", "never", "same", "fresh", "pending", "gone"}));
    EXPECT_TRUE(
        view_of(views, InstanceHandle::remote(BACKEND.as_str(), "gone").text).missing_from_backend);
}

// With no manifest there is nothing to compare with, so a missing synced sha1 must not read as
// outdated, nor a missing entry as orphaned. The same kind of record is Outdated in the test
// above, where a manifest is published.
TEST(InstanceViews, WithoutAManifestInstalledRecordsStayInstalled) {
    Sources sources;
    sources.records = {remote_record("a", std::nullopt)};
    auto views = sources.build();
    // Stops the test here on a wrong count, since views[0] of an empty vector is undefined.
    ASSERT_EQ(views.size(), 1u);
    EXPECT_TRUE(views[0].status.is<InstanceLiveStatus::Installed>());
    EXPECT_EQ(*views[0].display_name, "a");
}

// Builds three times, adding a stronger input each time without removing the weaker ones. This
// shows the precedence: a running activity beats an install error, which beats a launch error,
// which beats the base status.
TEST(InstanceViews, JobsAndErrorsOverrideTheBaseStatus) {
    Sources sources;
    // No remote source and no synced sha1: this record belongs to no backend.
    LocalInstance local{{"local:x"}, InstanceState::Installed, std::nullopt, std::nullopt, "x"};
    sources.records = {local};
    publish(sources, {entry("pub")});
    auto pub = InstanceHandle::remote(BACKEND.as_str(), "pub");
    auto tasks = share(std::vector<bridge::message::InstanceTaskView>{{share("Checking Java")}});

    sources.launch_errors[pub] = share("Launch failed: x");
    sources.launch_errors[local.handle] = share("Minecraft exited with code 1");
    auto views = sources.build();
    EXPECT_TRUE(view_of(views, pub.text).status.is<InstanceLiveStatus::Available>())
        << "published instances ignore launch errors";
    EXPECT_TRUE(view_of(views, "local:x").status.is<InstanceLiveStatus::LaunchMessage>());

    // Unlike a launch error, an install error also shows on an instance that is published but has
    // no record.
    sources.install_errors[pub] = share("Install failed");
    sources.install_errors[local.handle] = share("Install failed");
    views = sources.build();
    EXPECT_TRUE(view_of(views, pub.text).status.is<InstanceLiveStatus::Failed>());
    EXPECT_TRUE(view_of(views, "local:x").status.is<InstanceLiveStatus::Failed>());

    // The errors set above are still in their maps, so these statuses prove that an activity hides
    // them.
    sources.activities[local.handle] = activity_of(state::ActivityKind::Installing, tasks);
    sources.launch_after_install[local.handle] = true;
    sources.activities[pub] = activity_of(state::ActivityKind::Running, tasks);
    views = sources.build();
    // Points into `views`, so it must not be used after the next assignment to that vector.
    const auto* installing =
        view_of(views, "local:x").status.get_if<InstanceLiveStatus::Installing>();
    ASSERT_NE(installing, nullptr);
    EXPECT_EQ(installing->tasks, tasks) << "shared, not copied";
    EXPECT_EQ(view_of(views, "local:x").launch_after_install, true);
    EXPECT_TRUE(view_of(views, pub.text).status.is<InstanceLiveStatus::Running>());
    EXPECT_FALSE(view_of(views, pub.text).launch_after_install);
}

// A creation in progress has no record or metadata, so the requested name serves as both display
// and directory name. The task list is empty rather than null, and an account counts as compatible
// even with no accounts at all, because nothing is required.
TEST(InstanceViews, PendingCreationsShowTheRequestedNameUntilTheirRecordExists) {
    Sources sources;
    InstanceHandle pending{"local:new"};
    sources.pending_local_creates[pending] = share("My Pack");
    auto views = sources.build();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(*views[0].display_name, "My Pack");
    EXPECT_EQ(*views[0].dir_name, "My Pack");
    const auto* installing = views[0].status.get_if<InstanceLiveStatus::Installing>();
    ASSERT_NE(installing, nullptr);
    EXPECT_TRUE(installing->tasks->empty());
    EXPECT_TRUE(views[0].has_compatible_account);

    // The pending entry is left in place under the same handle. The record must win and the
    // instance be listed once, now with its real directory "my-pack" instead of "My Pack".
    sources.records = {LocalInstance{pending, InstanceState::Installed, {}, {}, "my-pack"}};
    views = sources.build();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(*views[0].dir_name, "my-pack");
}

TEST(InstanceViews, MetadataNamesVersionsMemoryAndOptionalSets) {
    Sources sources;
    LocalInstance local{{"local:m"}, InstanceState::Installed, {}, {}, "m"};
    sources.records = {local};
    LocalMetadataView metadata;
    metadata.display_name = instance::localized::LocalizedString(
        instance::localized::LanguageMap{{"en", "Pack"}, {"ru", "Сборка"}});
    metadata.default_xmx_mb = 4096;
    metadata.game_version = "1.20.1";
    metadata.loader = "Fabric";
    metadata.java_version = "17";
    instance::mod_sync::OptionalModSet shaders{"shaders", std::string("Shaders"), false, {}};
    // The name is a single space, not missing: blank text must fall back to the id too.
    instance::mod_sync::OptionalModSet maps{"maps", std::string(" "), true, {}};
    metadata.optional_sets = {shaders, maps};
    sources.inputs.metadata[local.handle] = metadata;
    InstanceUserSettingsView settings;
    // "unknown" is not among the sets in the metadata, so it must not add a third row. "maps" has
    // no choice here and keeps its default of true, while "shaders" goes from false to true.
    settings.optional_mod_sets = {{"shaders", true}, {"unknown", true}};
    // Lower than the default of 4096: the user's value wins as it is, without taking the larger of
    // the two.
    settings.xmx_mb = 2048;
    sources.inputs.settings[local.handle] = settings;
    sources.inputs.language = "ru";

    auto views = sources.build();
    ASSERT_EQ(views.size(), 1u);
    const auto& v = views[0];
    EXPECT_EQ(*v.display_name, "Сборка");
    EXPECT_EQ(v.default_xmx_mb, 4096u);
    EXPECT_EQ(v.effective_xmx_mb, 2048u);
    EXPECT_EQ(*v.game_version.value(), "1.20.1");
    EXPECT_EQ(*v.loader.value(), "Fabric");
    ASSERT_EQ(v.optional_mod_sets->size(), 2u);
    EXPECT_EQ(*(*v.optional_mod_sets)[0].id, "shaders");
    EXPECT_TRUE((*v.optional_mod_sets)[0].enabled) << "the user's choice";
    EXPECT_FALSE((*v.optional_mod_sets)[0].enabled_by_default);
    EXPECT_EQ(*(*v.optional_mod_sets)[1].display_name, "maps") << "a blank name falls back";
    EXPECT_TRUE((*v.optional_mod_sets)[1].enabled) << "its default";
}

// An override decides alone: it ignores the required provider, and if its account is missing the
// result is none, with no fallback. A selection is weaker: if it is missing or of another
// provider, the first account that fits is taken. So with OFFLINE required and the Microsoft
// account selected, the result is "Offliner".
TEST(InstanceViews, EffectiveAccounts) {
    auto ms = account("Microsoftie", MICROSOFT);
    auto off = account("Offliner", OFFLINE);
    // The order matters: the cases that fall back to the first account expect the Microsoft one.
    std::vector<AccountView> accounts = {ms, off};
    struct Case {
        std::string name;
        std::optional<AuthProviderConfig> required;
        std::optional<AccountKey> selected;
        std::optional<AccountKey> override_account;
        std::optional<std::string> effective;
    };
    AccountKey missing{utils::uuid::new_v4(), "Ghost"};
    const std::vector<Case> cases = {
        {"nothing required: the first account", std::nullopt, std::nullopt, std::nullopt,
         "Microsoftie"},
        {"nothing required: the selected one", std::nullopt, off.key, std::nullopt, "Offliner"},
        {"nothing required: a missing selection", std::nullopt, missing, std::nullopt,
         "Microsoftie"},
        {"the override, provider unchecked", OFFLINE, std::nullopt, ms.key, "Microsoftie"},
        {"an override of a missing account", std::nullopt, off.key, missing, std::nullopt},
        {"a selection of another provider", OFFLINE, ms.key, std::nullopt, "Offliner"},
        {"no account of the provider",
         AuthProviderConfig(auth::providers::telegram::TGAuthProvider{}), std::nullopt,
         std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Null means no account, which is turned into an empty optional to compare with the
        // expected name.
        const auto* found = effective_account(c.required, c.selected, c.override_account, accounts);
        EXPECT_EQ(found ? std::optional(found->user_info.username) : std::nullopt, c.effective)
            << c.name;
    }
    EXPECT_EQ(effective_account(std::nullopt, std::nullopt, std::nullopt, {}), nullptr);
}

// Goes through three states of an instance that requires a provider: no accounts, an override
// naming a missing account, and a fitting account.
TEST(InstanceViews, TheAccountHintAsksForAnAccountOnlyWhenNoneFits) {
    Sources sources;
    auto e = entry("pub");
    e.auth_backend = MICROSOFT;
    publish(sources, {e});
    auto handle = InstanceHandle::remote(BACKEND.as_str(), "pub").text;

    auto view = view_of(sources.build(), handle);
    EXPECT_FALSE(view.has_compatible_account);
    EXPECT_TRUE(view.account_hint.has_value());
    EXPECT_FALSE(view.effective_account_name);

    InstanceUserSettingsView settings;
    settings.account_override = AccountKey{utils::uuid::new_v4(), "Ghost"};
    // There is still no usable account, but the user has made a choice, so the hint must go away.
    sources.inputs.settings[InstanceHandle{handle}] = settings;
    view = view_of(sources.build(), handle);
    EXPECT_FALSE(view.account_hint) << "an override was chosen";

    // Without this the override of the missing account would still apply and the fitting account
    // added next would not be picked.
    sources.inputs.settings.clear();
    sources.accounts = {account("Microsoftie", MICROSOFT)};
    view = view_of(sources.build(), handle);
    EXPECT_TRUE(view.has_compatible_account);
    EXPECT_FALSE(view.account_hint);
    EXPECT_EQ(*view.effective_account_name.value(), "Microsoftie");
}

// Records are given out of order on purpose. Local ones come first, by name and then by handle, so
// the two named "a" are settled as a1 before a2. The remote ones follow by backend URL: "o" from
// a.json precedes "z" from b.json, although b.json is the one with a manifest.
TEST(InstanceViews, SectionsSortLocalFirstThenByBackendText) {
    Sources sources;
    auto other = *utils::url::parse("http://127.0.0.1:1/a.json");
    sources.records = {
        LocalInstance{{"local:b"}, InstanceState::Installed, {}, {}, "b"},
        LocalInstance{{"local:a2"}, InstanceState::Installed, {}, {}, "a"},
        LocalInstance{{"local:a1"}, InstanceState::Installed, {}, {}, "a"},
        LocalInstance{{"remote:o"}, InstanceState::Installed, RemoteSource{other, "o"}, {}, "o"},
    };
    publish(sources, {entry("z")});
    auto views = sources.build();
    std::vector<std::string> handles;
    for (const auto& v : views) {
        handles.push_back(v.handle.text);
    }
    EXPECT_EQ(handles,
              (std::vector<std::string>{"local:a1", "local:a2", "local:b", "remote:o",
                                        InstanceHandle::remote(BACKEND.as_str(), "z").text}));
    // The empty backend is what puts local instances first, since an empty optional orders before
    // any string.
    EXPECT_EQ(section_key(views[0]), (std::pair<std::optional<std::string>, int>{std::nullopt, 0}));
}

// None of the pointers that Sources::build() fills are set here, so absent inputs must be accepted
// as empty ones.
TEST(InstanceViews, NothingGivesNoViews) {
    EXPECT_TRUE(build_instance_views(InstanceViewInputs{}).empty());
}

// A bare number or M means megabytes and G multiplies by 1024, so "4G" gives 4096. Either letter
// case, a leading plus and spaces around or before the unit are accepted. Signs or units without
// digits, negatives, fractions and longer units such as "MB" give nothing. 18446744073709551616 is
// 2^64, one more than 64 bits hold, and must be refused rather than wrap to 0.
TEST(ParseXmx, Texts) {
    struct Case {
        std::optional<std::string> text;
        std::optional<std::uint64_t> mb;
    };
    const std::vector<Case> cases = {
        {"4G", 4096},           {" 2048 m ", 2048},
        {"1024", 1024},         {"+512M", 512},
        {"1 g", 1024},          {"G", std::nullopt},
        {"-1G", std::nullopt},  {"4096MB", std::nullopt},
        {"   ", std::nullopt},  {std::nullopt, std::nullopt},
        {"+", std::nullopt},    {"18446744073709551616", std::nullopt},
        {"1.5G", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_xmx_mb(c.text), c.mb) << c.text.value_or("<none>");
    }
}

}  // namespace
}  // namespace backend::instances
