/*
 * Builds the shots of the instance details panel and of the dialog that creates a local instance.
 * A details shot fills the window from an extended showcase, clicks the settings button of the
 * instance at a given index, and may then run one more step. A create shot opens the dialog and
 * plays the clicks and answers that lead to its state. The shots are only recipes: their functions
 * hold copies of what they need and run when the caller invokes setup and then, if there is one,
 * capture.
 */
#include "frontend/screenshots_test_support.hpp"

#include <QPainter>

#include "frontend/pages/instances/create_local.hpp"
#include "frontend/select.hpp"

namespace vantor::test {

namespace {

namespace fe = msg::to_frontend;
using S = msg::InstanceLiveStatus;

// Tall enough for the whole details panel.
constexpr QSize TALL = {1280, 1640};

// The showcase with a few details only the panel shows.
Showcase details_showcase() {
    auto s = showcase();
    // Points into the vector, so its last use has to come before the push_back below, which may
    // move the elements.
    auto& survival = s.instances[0];
    survival.optional_mod_sets = msg::share(std::vector<msg::OptionalModSetView>{
        {msg::share("shaders"), msg::share("Shaders (Iris)"), true, true},
        {msg::share("minimap"), msg::share("Minimap"), false, false}});
    survival.java_version = "21";
    survival.default_xmx_mb = 6144;
    survival.effective_xmx_mb = 8192;
    survival.jvm_gc_opts = instance::user_settings::JvmGcOpts::Zgc;
    survival.java_path = msg::share(std::string("/usr/lib/jvm/java-21/bin/java"));
    // Appended, so it takes the index after the showcase's own instances; the creating shot below
    // counts on that being 12.
    auto creating = instance("local:44dd", "New World",
                             S::Installing{msg::share(std::vector{task("Generating", 1, 3)})});
    creating.installed = false;
    s.instances.push_back(creating);
    for (auto& v : s.instances) {
        // Only instances with a source URL and no version yet are given one. The first instance
        // keeps the "21" set above, and those without a URL stay without a version.
        if (!v.java_version && v.source_url) {
            v.java_version = "17";
        }
    }
    return s;
}

// The details panel alone, at its full height.
QImage panel_only(UiHarness& h) {
    auto* panel = h.find("instance-details");
    // Falls back to the window when the panel is not found, so the picture then shows what was on
    // screen instead.
    return panel != nullptr ? panel->grab().toImage() : h.window->grab().toImage();
}

// The index counts in details_showcase, so reordering the fixture changes which instance a shot
// shows. The optional step runs last, with the panel open, and gets the same data the window was
// filled from.
Shot details(std::string name, std::size_t index, bool russian = false,
             std::function<void(UiHarness&, const Showcase&)> then = {}) {
    // Read before the name is moved into the shot below; afterwards the comparison would see a
    // moved-from string.
    bool whole_window = name == "details-installed";
    return {std::move(name), russian,
            [index, then](UiHarness& h) {
                // Built when the shot runs, so the shot itself stores no more than the index and
                // the step.
                auto s = details_showcase();
                fill(h, s);
                static_cast<void>(h.click("settings-" + s.instances[index].handle.as_str()));
                if (then) {
                    then(h, s);
                }
            },
            TALL, whole_window ? std::function<QImage(UiHarness&)>{} : panel_only};
}

// The failed instance of the showcase, failed on a file's hashes.
void failed_with_hashes(UiHarness& h, const Showcase& s) {
    // The message carries the whole list, so a copy is changed at one place and sent in full.
    // Index 4 is also the instance whose panel these shots open.
    auto list = s.instances;
    list[4].status = S::Failed{msg::share(hash_failure())};
    h.send(instances_message(std::move(list)));
}

// The whole window at its usual size.
Shot in_window(Shot shot) {
    // Undoes the tall size and the panel-only capture that details gives; an empty capture means
    // the whole window.
    shot.size = {1280, 800};
    shot.capture = {};
    return shot;
}

// Twelve releases, one snapshot and one old beta. Even the releases alone exceed the eight rows
// the select shows at once, so its list has to scroll.
std::vector<std::pair<std::string, std::string>> game_versions() {
    return {{"1.21.4", "release"}, {"24w46a", "snapshot"}, {"1.21.3", "release"},
            {"1.21.1", "release"}, {"1.21", "release"},    {"1.20.6", "release"},
            {"1.20.4", "release"}, {"1.20.2", "release"},  {"1.20.1", "release"},
            {"1.20", "release"},   {"1.19.4", "release"},  {"1.16.5", "release"},
            {"1.12.2", "release"}, {"b1.7.3", "old_beta"}};
}

// Sends no versions, which leaves the dialog waiting for them. The answer is a step of its own, so
// a shot can show the dialog before it arrives.
void open_create(UiHarness& h) {
    fill(h, showcase());
    static_cast<void>(h.click("add-local-instance"));
}

void versions_arrive(UiHarness& h) {
    h.send(fe::LocalCreateVersions{"1.21.4", msg::share(game_versions()), std::nullopt});
}

// Writes into the field directly instead of pressing keys, then settles so the dialog has taken in
// the name before the next step.
void type_name(UiHarness& h, const std::string& name) {
    h.page().inputs().local_name->setText(QString::fromStdString(name));
    h.settle();
}

// Chooses `loader` and answers its request with `versions`.
void loader_answer(UiHarness& h, instance::loader::LoaderKind loader, const std::string& key,
                   std::vector<std::string> versions) {
    // The click comes first, as the message plays the answer to the request it makes. The answer
    // is for 1.21.4, the version that versions_arrive puts first, so these shots run that step
    // before this one.
    static_cast<void>(h.click("create-local-loader-" + key));
    h.send(fe::LoaderVersions{"1.21.4", loader, msg::share(std::move(versions)), std::nullopt});
}

// A side panel opened and closed again while the dialog is open.
void after_panel(UiHarness& h) {
    versions_arrive(h);
    type_name(h, "My World");
    static_cast<void>(h.click("open-settings"));
    static_cast<void>(h.click("close-global-settings"));
}

// Keeps the default size and capture, so the whole window is saved and the dialog is seen in its
// place.
Shot create(std::string name, bool russian, std::function<void(UiHarness&)> setup) {
    return {std::move(name), russian, [setup](UiHarness& h) {
                open_create(h);
                setup(h);
            }};
}

// The window with the select's popup drawn where it opens.
QImage with_popup(UiHarness& h) {
    // The popup is a top-level window and so is missing from this picture. It is drawn in
    // afterwards, with its place taken through screen coordinates as the two windows share no
    // others.
    auto image = h.window->grab().toImage();
    auto* select =
        dynamic_cast<frontend::select::SearchableSelect*>(h.find("minecraft-version-select"));
    // If the select is not found, is of another type or is closed, the window is returned as it
    // is.
    if (select != nullptr && select->is_open()) {
        QPainter p(&image);
        auto at = h.window->mapFromGlobal(select->popup()->mapToGlobal(QPoint(0, 0)));
        p.drawPixmap(at, select->popup()->grab());
    }
    return image;
}

}  // namespace

std::vector<Shot> details_shots() {
    using L = instance::loader::LoaderKind;
    std::vector<Shot> shots = {
        details("details-installed", 0),
        details("details-installed-ru", 0, true),
        details("details-installing", 1),
        details("details-available", 2),
        details("details-outdated", 3),
        details("details-failed", 4),
        details("details-orphaned", 5),
        details("details-running", 6),
        details("details-needs-account", 7),
        details("details-local", 8),
        details("details-local-launching", 9),
        details("details-local-launch-message", 10, true),
        details("details-local-failed", 11),
        in_window(details("details-failed-hash", 4, false, failed_with_hashes)),
        in_window(details("details-failed-hash-ru", 4, true, failed_with_hashes)),
        details("details-local-creating", 12),
        details("details-delete-armed", 0, false,
                [](UiHarness& h, const Showcase& s) {
                    // The button's id holds the handle, so this index has to be the one the shot
                    // was opened with.
                    static_cast<void>(h.click("detail-delete-" + s.instances[0].handle.as_str()));
                }),
        details("details-java-resolving", 3, false,
                [](UiHarness& h, const Showcase& s) {
                    // The memory text is changed and the Java search started in the same shot, so
                    // one picture shows both.
                    h.page().inputs().memory->setText("256");
                    static_cast<void>(h.click("java-find-" + s.instances[3].handle.as_str()));
                }),
        details("details-no-accounts", 8, false,
                [](UiHarness& h, const Showcase&) { h.send(accounts_message({})); }),

        create("create-vanilla", false,
               [](UiHarness& h) {
                   versions_arrive(h);
                   type_name(h, "My World");
               }),
        create("create-fabric", false,
               [](UiHarness& h) {
                   versions_arrive(h);
                   type_name(h, "Fabric Fun");
                   loader_answer(h, L::Fabric, "fabric", {"0.16.9", "0.16.7", "0.15.11"});
               }),
        create("create-forge-ru", true,
               [](UiHarness& h) {
                   versions_arrive(h);
                   type_name(h, "Мир с модами");
                   loader_answer(h, L::Forge, "forge", {"54.0.12", "54.0.6"});
               }),
        create("create-neoforge", false,
               [](UiHarness& h) {
                   versions_arrive(h);
                   type_name(h, "Neo");
                   loader_answer(h, L::NeoForge, "neoforge", {"21.4.10-beta", "21.4.3-beta"});
               }),
        {"create-select-search",
         false,
         [](UiHarness& h) {
             open_create(h);
             versions_arrive(h);
             type_name(h, "Search");
             auto* select = dynamic_cast<frontend::select::SearchableSelect*>(
                 h.find("minecraft-version-select"));
             select->open();
             // Comes after open(), which clears the search field. The query leaves five versions:
             // 1.20.6, 1.20.4, 1.20.2, 1.20.1 and 1.20.
             select->search_field()->setText("1.20");
             h.settle();
         },
         {1280, 800},
         with_popup},
        create("create-after-panel", false, after_panel),
        create("create-after-panel-ru", true, after_panel),
        create("create-beside-panel", false,
               [](UiHarness& h) {
                   versions_arrive(h);
                   type_name(h, "My World");
                   static_cast<void>(h.click("open-settings"));
               }),
        create("create-issue-name", false, [](UiHarness& h) { versions_arrive(h); }),
        create("create-issue-no-version", false,
               [](UiHarness& h) {
                   type_name(h, "Empty");
                   // An empty list without an error, as opposed to the failed shot below, which
                   // sends the same empty list together with an error text.
                   h.send(fe::LocalCreateVersions{
                       "", msg::share(std::vector<std::pair<std::string, std::string>>{}),
                       std::nullopt});
               }),
        create("create-issue-loading", false, [](UiHarness& h) { type_name(h, "Waiting"); }),
        create("create-issue-failed", false,
               [](UiHarness& h) {
                   type_name(h, "Offline");
                   h.send(fe::LocalCreateVersions{
                       "", msg::share(std::vector<std::pair<std::string, std::string>>{}),
                       msg::share(std::string("failed to fetch the version manifest: timed out"))});
               }),
        create("create-issue-loader-required", false,
               [](UiHarness& h) {
                   versions_arrive(h);
                   type_name(h, "Forge pack");
                   // The loader's request is answered, but with no versions to choose from.
                   loader_answer(h, L::Forge, "forge", {});
               }),
        create("create-issue-loader-loading", false,
               [](UiHarness& h) {
                   versions_arrive(h);
                   type_name(h, "Fabric pack");
                   // Clicked without an answer, so the dialog stays at waiting for the loader's
                   // versions.
                   static_cast<void>(h.click("create-local-loader-fabric"));
               }),
        create("create-issue-loader-failed-ru", true,
               [](UiHarness& h) {
                   versions_arrive(h);
                   type_name(h, "Fabric pack");
                   static_cast<void>(h.click("create-local-loader-fabric"));
                   // Answers the click with an empty list and an error text, which sets this apart
                   // from the empty answer of the loader-required shot.
                   h.send(fe::LoaderVersions{
                       "1.21.4", L::Fabric, msg::share(std::vector<std::string>{}),
                       msg::share(std::string("HTTP status 502 Bad Gateway"))});
               }),
    };
    return shots;
}

}  // namespace vantor::test
