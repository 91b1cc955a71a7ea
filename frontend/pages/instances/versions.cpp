/*
 * Fills the game and loader version selects from the local-create form and asks the backend for
 * loader versions when the form has no usable answer. A confirmed game version, or a refill of the
 * game select that finds its pair unanswered, leads to request_loader_versions, which sends the
 * request and then marks the form as loading for that pair. The form records which game version
 * and loader its list belongs to; loader_versions_wanted and current_loader_version compare with
 * that record before they rely on the list.
 */
#include "frontend/pages/instances/versions.hpp"

#include <QPointer>
#include <algorithm>

#include "frontend/ids.hpp"
#include "frontend/pages/instances/page.hpp"
#include "i18n/text.hpp"

namespace frontend::pages::instances {

namespace {

using i18n::text::Text;
namespace rq = msg::request;

namespace texts {
constexpr Text CHOOSE{"Select a version", "Выберите версию"};
constexpr Text SEARCH{"Search versions", "Поиск версий"};
constexpr Text NO_MATCH{"No matching versions", "Нет подходящих версий"};
}  // namespace texts

bool listed(const std::vector<std::string>& items, const std::string& value) {
    return std::find(items.begin(), items.end(), value) != items.end();
}

// Replaces the list, then selects `value` when there is one.
void refill(select::SearchableSelect& select, std::vector<std::string> items,
            const std::optional<std::string>& value) {
    // The list goes in first, so the value is chosen among the new items. Without a value no
    // selection call is made here, which is why update_loader_version_dropdown clears the
    // selection itself beforehand.
    select.set_list(select::VersionList(std::move(items)));
    if (value) {
        select.set_selection(*value);
    }
}

// The cast checks nothing, so local_loader must hold a value numbered as in LoaderKind.
instance::loader::LoaderKind page_loader(const InstancesPage& page) {
    return static_cast<instance::loader::LoaderKind>(page.state().local_loader);
}

}  // namespace

std::vector<std::string> game_select_items(const entity::LocalCreateFormState& form,
                                           bool show_snapshots) {
    std::vector<std::string> items;
    // No version list in the form yet gives the same result as an empty one.
    if (!form.game_versions) {
        return items;
    }
    items.reserve(form.game_versions->size());
    for (const auto& [id, type] : *form.game_versions) {
        if (show_snapshots || type != "snapshot") {
            items.push_back(id);
        }
    }
    return items;
}

std::optional<std::string> refill_choice(const std::vector<std::string>& items,
                                         const std::optional<std::string>& current,
                                         const std::optional<std::string>& preferred) {
    // With items 1.21, 1.20 and a current value of 1.19, a preferred 1.20 is chosen; were 1.20 not
    // listed either, the front item 1.21 would be.
    if (current && listed(items, *current)) {
        return current;
    }
    if (preferred && listed(items, *preferred)) {
        return preferred;
    }
    if (!items.empty()) {
        return items.front();
    }
    return std::nullopt;
}

bool loader_versions_wanted(const entity::LocalCreateFormState& form,
                            const std::string& game_version, instance::loader::LoaderKind loader) {
    // A filled list for 1.20.1 answers a second question about 1.20.1 with the same loader, but
    // not one about 1.21, where same_pair is false. An empty list that is neither loading nor
    // failed leaves answered false, so even the same pair is wanted again.
    bool same_pair = form.loader_versions_for == game_version && form.loader_kind == loader;
    bool answered = form.loader_versions_loading ||
                    (form.loader_versions && !form.loader_versions->empty()) ||
                    form.loader_error.has_value();
    return !(same_pair && answered);
}

std::optional<std::string> current_loader_version(const entity::LocalCreateFormState& form,
                                                  const std::optional<std::string>& game_version,
                                                  instance::loader::LoaderKind loader,
                                                  const std::optional<std::string>& selection) {
    if (!selection || !game_version || loader == instance::loader::LoaderKind::Vanilla) {
        return std::nullopt;
    }
    // The pair is checked as well as the list, because the same version string could also occur in
    // the answer for another pair.
    if (form.loader_versions_for != *game_version || form.loader_kind != loader ||
        form.loader_versions_loading || !form.loader_versions ||
        !listed(*form.loader_versions, *selection)) {
        return std::nullopt;
    }
    return selection;
}

void request_loader_versions(InstancesPage& page, const std::string& game_version) {
    auto loader = page_loader(page);
    if (loader == instance::loader::LoaderKind::Vanilla) {
        return;
    }
    // Sent before the list is marked loading, both in this handler, so no
    // answer can be applied in between.
    page.entities().backend_sender.send(rq::FetchLoaderVersions{loader, game_version});
    page.entities().local_create.update(
        [&](entity::LocalCreateEntries& v, model::Model<entity::LocalCreateEntries>::Context& cx) {
            auto& f = v.form;
            f.loader_versions_loading = true;
            f.loader_error.reset();
            f.loader_versions_for = game_version;
            f.loader_kind = loader;
            // The former pair's versions go at once, so the next refill of the loader select finds
            // nothing to keep and clears its selection while the request is pending.
            f.loader_versions = msg::share(std::vector<std::string>{});
            cx.publish(entity::LoaderVersionsUpdatedEvent{});
        });
}

VersionSelects::VersionSelects(InstancesPage& page, QWidget* parent)
    : game_(new select::SearchableSelect(parent)), loader_(new select::SearchableSelect(parent)) {
    widgets::set_id(game_, ids::MINECRAFT_VERSION_SELECT);
    widgets::set_id(loader_, ids::LOADER_VERSION_SELECT);
    // The callback is stored in the select, so it holds a weak pointer that turns null if the page
    // is destroyed first.
    QPointer<InstancesPage> weak(&page);
    // Every confirmation asks again, also of the version already chosen.
    game_->on_confirm([weak](const std::optional<std::string>& value) {
        if (weak && value) {
            request_loader_versions(*weak, *value);
        }
    });
    set_texts();
}

void VersionSelects::set_texts() {
    for (auto* s : {game_, loader_}) {
        s->set_texts(texts::CHOOSE.get(), texts::SEARCH.get(), texts::NO_MATCH.get());
    }
}

void VersionSelects::update_minecraft_version_dropdown(InstancesPage& page) {
    auto form = page.entities().local_create.read().form.clone();
    auto items = game_select_items(form, page.state().show_snapshots);
    auto value = refill_choice(items, game_->selection(), form.latest_release);
    refill(*game_, std::move(items), value);
    auto loader = page_loader(page);
    // Read back from the select after the refill, so the request is for the version the select
    // really holds.
    const auto& selected = game_->selection();
    if (selected && loader != instance::loader::LoaderKind::Vanilla &&
        loader_versions_wanted(form, *selected, loader)) {
        request_loader_versions(page, *selected);
    }
}

void VersionSelects::update_loader_version_dropdown(InstancesPage& page) {
    const auto& form = page.entities().local_create.read().form;
    std::vector<std::string> items;
    if (form.loader_versions) {
        items = *form.loader_versions;
    }
    // There is no preferred loader version: a selection that is no longer listed gives way to the
    // first item.
    auto value = refill_choice(items, loader_->selection(), std::nullopt);
    if (!value) {
        // A list emptied for a new request: the old version belongs to
        // another game version or loader.
        loader_->set_selection(std::nullopt);
    }
    refill(*loader_, std::move(items), value);
}

}  // namespace frontend::pages::instances
