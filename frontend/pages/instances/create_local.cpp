/*
 * Builds and runs a modal form that collects a name, a game version, a loader and a loader
 * version, then sends them to the backend as one creation request. The constructor lays the
 * widgets out once and wires their clicks. From then on each render pass reads the page state, the
 * backend's form state and the two version selects, and derives texts, visibility and enabled
 * states from them. One validation function decides both what the render pass shows as the
 * blocking issue and whether a submit goes through, so the two cannot disagree on the same input.
 * Clicks change the page state or ask the backend for lists.
 */
#include "frontend/pages/instances/create_local.hpp"

#include <QBoxLayout>
#include <QPointer>
#include <unordered_set>

#include "frontend/ids.hpp"
#include "frontend/pages/instances/texts.hpp"
#include "frontend/theme.hpp"
#include "i18n/text.hpp"
#include "instance/storage.hpp"
#include "utils/text/text.hpp"

namespace frontend::pages::instances {

namespace {

using i18n::text::Format;
using i18n::text::Text;
namespace rq = msg::request;
using L = instance::loader::LoaderKind;

namespace texts {
constexpr Text TITLE{"Create local instance", "Создать локальный инстанс"};
constexpr Text NAME{"Instance name", "Имя инстанса"};
// The placeholder takes the folder name that the allocator returns, which need not equal the typed
// name.
constexpr Format<std::string> FOLDER_NAME{"Folder name: {}", "Имя папки: {}"};
constexpr Text GAME_VERSION{"Minecraft version", "Версия Minecraft"};
constexpr Text RELOAD{"Reload", "Повторить"};
constexpr Text SHOW_SNAPSHOTS{"Show snapshots", "Показывать снимки"};
constexpr Text LOADER{"Loader", "Загрузчик"};
constexpr Text LOADER_VERSION{"Loader version", "Версия загрузчика"};
constexpr Text CREATE{"Create", "Создать"};
constexpr Text NAME_EMPTY{"Instance name cannot be empty", "Имя инстанса не может быть пустым"};
constexpr Text CHOOSE_GAME_VERSION{"Use Minecraft version", "Выберите версию Minecraft"};
constexpr Text GAME_VERSIONS_LOADING{"Loading game versions...", "Загрузка версий игры..."};
constexpr Text GAME_VERSIONS_FAILED{"Failed to load game versions",
                                    "Не удалось загрузить версии игры"};
// Fabric is left out of the wording because the form accepts it without a loader version.
constexpr Text LOADER_REQUIRED{"Loader version is required for Forge and NeoForge",
                               "Для Forge и NeoForge нужна версия загрузчика"};
constexpr Text LOADER_VERSIONS_LOADING{"Loading loader versions...",
                                       "Загрузка версий загрузчика..."};
constexpr Text LOADER_VERSIONS_FAILED{"Failed to load loader versions",
                                      "Не удалось загрузить версии загрузчика"};
}  // namespace texts

// The order here is the order of the buttons on screen. The array must not grow past four entries
// unless loader_buttons_ grows with it, since the constructor and the render pass index that
// member with positions in this array.
constexpr L LOADERS[] = {L::Vanilla, L::Fabric, L::Forge, L::NeoForge};

// Display names are plain strings rather than translated texts, so the constructor can set them
// once and no render has to refresh them.
std::string_view loader_name(L kind) {
    switch (kind) {
        case L::Vanilla:
            return "Vanilla";
        case L::Fabric:
            return "Fabric";
        case L::Forge:
            return "Forge";
        case L::NeoForge:
            return "NeoForge";
    }
    // Reached for a value outside the four enumerators, which is possible because the loader is
    // kept in the page state as a byte and cast back.
    return "Vanilla";
}

// Uses the same trimming as the empty-name check, so a name that passed the check is still not
// empty when it is sent.
std::string trimmed(std::string_view text) {
    return std::string(utils::text::trim_white_space(text));
}

QLabel* small(QWidget* parent, const QColor& colour) {
    return widgets::wrapping(parent, {theme::TEXT_SMALL, 400, colour});
}

QLabel* field_label(QWidget* parent) {
    return widgets::label(parent, {theme::rem(0.875), 400, theme::palette().foreground});
}

// Stands where a list is still loading.
QWidget* skeleton(QWidget* parent, std::string_view id) {
    auto* box = new widgets::Box(parent);
    box->set_colours(theme::palette().muted, theme::palette().muted);
    box->setFixedHeight(28);
    widgets::set_id(box, id);
    return box;
}

// Tells whether the form's loader state belongs to the game version and loader chosen now. If the
// state was loaded for 1.20.1 with Fabric and the user has moved on to Forge, the kinds differ and
// the result is false, so an old answer does not block the new choice. With no game version chosen
// it is false as well.
bool answers_pair(const entity::LocalCreateFormState& form, const CreateFormInput& input) {
    return input.game_version && form.loader_versions_for == *input.game_version &&
           form.loader_kind == input.loader;
}

}  // namespace

// These keys go into the ids of the loader buttons, so changing one changes the id by which that
// button is found.
std::string_view loader_key(instance::loader::LoaderKind kind) {
    switch (kind) {
        case L::Vanilla:
            return "vanilla";
        case L::Fabric:
            return "fabric";
        case L::Forge:
            return "forge";
        case L::NeoForge:
            return "neoforge";
    }
    return "vanilla";
}

// The checks run from the most basic to the most specific and stop at the first that fails, so the
// user sees one reason at a time. An empty result means that Create may go ahead.
std::optional<std::string> create_local_form_issue(const CreateFormInput& input,
                                                   const entity::LocalCreateFormState& form) {
    // A name made of spaces alone trims to nothing and counts as empty.
    if (utils::text::trim_white_space(input.name).empty()) {
        return texts::NAME_EMPTY.str();
    }
    if (!input.game_version) {
        return texts::CHOOSE_GAME_VERSION.str();
    }
    if (form.game_versions_loading) {
        return texts::GAME_VERSIONS_LOADING.str();
    }
    if (form.game_versions_error) {
        return texts::GAME_VERSIONS_FAILED.str();
    }
    // Vanilla has no loader version, so the state of the loader list cannot block it.
    if (input.loader == L::Vanilla) {
        return std::nullopt;
    }
    // Forge and NeoForge cannot go ahead without a version, while Fabric may pass with none. This
    // test stands before the loading test, so Forge with nothing selected reports the missing
    // version even while its list is still loading; Fabric in the same position reports the
    // loading.
    bool needs_version = input.loader == L::Forge || input.loader == L::NeoForge;
    if (needs_version &&
        !current_loader_version(form, input.game_version, input.loader, input.loader_version)) {
        return texts::LOADER_REQUIRED.str();
    }
    // Loading and failure count only when they concern the chosen pair.
    if (form.loader_versions_loading && answers_pair(form, input)) {
        return texts::LOADER_VERSIONS_LOADING.str();
    }
    if (form.loader_error && answers_pair(form, input)) {
        return texts::LOADER_VERSIONS_FAILED.str();
    }
    return std::nullopt;
}

// Used by the Reload button. The form is marked as loading at once instead of waiting for the
// backend, so the next render can already show the skeleton.
void request_game_versions(InstancesPage& page) {
    page.entities().backend_sender.send(rq::FetchLocalCreateVersions{});
    page.entities().local_create.update(
        [](entity::LocalCreateEntries& v, model::Model<entity::LocalCreateEntries>::Context& cx) {
            v.form.game_versions_loading = true;
            // The old error has to go, because the render pass lets an error win over loading:
            // with it left in place the error text would stay up and the skeleton would stay
            // hidden.
            v.form.game_versions_error.reset();
            cx.publish(entity::LocalCreateVersionsUpdatedEvent{});
        });
}

// Creates the widgets without their translated texts; render_dialog fills those in on each pass,
// so they follow the current language. The handlers hold the page through a QPointer and do
// nothing once it is gone.
CreateLocalModal::CreateLocalModal(InstancesPage& page, QWidget* parent)
    : CreateLocalDialog(parent), selects_(page, this) {
    auto* outer = widgets::column(this, 0, 0);
    modal_ = new Modal(this);
    outer->addWidget(modal_);
    auto* card = modal_->card_box();
    auto* layout = modal_->card();

    title_ = widgets::label(card, {theme::rem(1.125), 600, theme::palette().foreground});
    layout->addWidget(title_);

    auto* name_block = new QVBoxLayout;
    name_block->setSpacing(theme::rem(0.25));
    name_label_ = field_label(card);
    // The name field comes from the page's inputs and is moved into this card. Qt hides a widget
    // when its parent changes, hence the explicit show.
    name_ = page.inputs().local_name;
    name_->setParent(card);
    name_->show();
    widgets::set_id(name_, ids::LOCAL_NAME_INPUT);
    folder_ = small(card, theme::palette().muted_text);
    widgets::set_id(folder_, ids::LOCAL_FOLDER_NAME);
    name_block->addWidget(name_label_);
    name_block->addWidget(name_);
    name_block->addWidget(folder_);
    layout->addLayout(name_block);

    auto* game_block = new QVBoxLayout;
    game_block->setSpacing(theme::rem(0.25));
    game_label_ = field_label(card);
    game_error_ = small(card, theme::palette().danger);
    widgets::set_id(game_error_, ids::GAME_VERSIONS_ERROR);
    reload_ = new widgets::Button(card);
    widgets::set_id(reload_, ids::RELOAD_LOCAL_CREATE_VERSIONS);
    game_skeleton_ = skeleton(card, ids::GAME_VERSIONS_LOADING);
    // The select is made by selects_ and only placed here. Changing its parent hides it until a
    // render decides its visibility.
    selects_.game()->setParent(card);
    snapshots_ = new widgets::CheckBox(card);
    widgets::set_id(snapshots_, ids::SHOW_LOCAL_CREATE_SNAPSHOTS);
    game_block->addWidget(game_label_);
    game_block->addWidget(game_error_);
    auto* reload_row = new QHBoxLayout;
    reload_row->addWidget(reload_);
    reload_row->addStretch(1);
    game_block->addLayout(reload_row);
    game_block->addWidget(game_skeleton_);
    game_block->addWidget(selects_.game());
    game_block->addWidget(snapshots_);
    layout->addLayout(game_block);

    auto* loader_row_block = new QVBoxLayout;
    loader_row_block->setSpacing(theme::rem(0.25));
    loader_label_ = field_label(card);
    loader_row_block->addWidget(loader_label_);
    auto* loaders = new QHBoxLayout;
    loaders->setSpacing(theme::rem(0.25));
    for (std::size_t i = 0; i < std::size(LOADERS); ++i) {
        auto* b = new widgets::Button(card);
        widgets::set_id(b, ids::create_local_loader(loader_key(LOADERS[i])));
        b->set_label(loader_name(LOADERS[i]));
        loader_buttons_[i] = b;
        loaders->addWidget(b);
    }
    loaders->addStretch(1);
    loader_row_block->addLayout(loaders);
    layout->addLayout(loader_row_block);

    // Everything about the loader version sits in one container, so hiding it for Vanilla hides
    // the label, error, skeleton and select together.
    loader_block_ = new QWidget(card);
    auto* lv = widgets::column(loader_block_, 0, theme::rem(0.25));
    loader_version_label_ = field_label(loader_block_);
    loader_error_ = small(loader_block_, theme::palette().danger);
    widgets::set_id(loader_error_, ids::LOADER_VERSIONS_ERROR);
    loader_skeleton_ = skeleton(loader_block_, ids::LOADER_VERSIONS_LOADING);
    selects_.loader()->setParent(loader_block_);
    lv->addWidget(loader_version_label_);
    lv->addWidget(loader_error_);
    lv->addWidget(loader_skeleton_);
    lv->addWidget(selects_.loader());
    layout->addWidget(loader_block_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(theme::rem(0.5));
    buttons->addStretch(1);
    cancel_ = new widgets::Button(card);
    widgets::set_id(cancel_, ids::CANCEL_CREATE_LOCAL);
    submit_ = new widgets::Button(card);
    widgets::set_id(submit_, ids::SUBMIT_CREATE_LOCAL);
    buttons->addWidget(cancel_);
    buttons->addWidget(submit_);
    layout->addLayout(buttons);
    issue_ = small(card, theme::palette().danger);
    widgets::set_id(issue_, ids::CREATE_LOCAL_ISSUE);
    layout->addWidget(issue_);

    QPointer<InstancesPage> weak(&page);
    // The preview and the blocking issue follow the typing.
    connect(name_, &QLineEdit::textChanged, this, [weak] {
        if (weak) {
            weak->mark_dirty();
        }
    });
    reload_->on_click([weak] {
        if (weak) {
            request_game_versions(*weak);
            weak->mark_dirty();
        }
    });
    snapshots_->on_click([this, weak] {
        if (!weak) {
            return;
        }
        bool checked = snapshots_->isChecked();
        // The choice is stored before the dropdown is refreshed, so the refresh is handed a page
        // that already holds the new value.
        weak->change([checked](PageState& s) { s.show_snapshots = checked; });
        selects_.update_minecraft_version_dropdown(*weak);
    });
    for (std::size_t i = 0; i < std::size(LOADERS); ++i) {
        loader_buttons_[i]->on_click([this, weak, kind = LOADERS[i]] {
            if (!weak) {
                return;
            }
            weak->change(
                [kind](PageState& s) { s.local_loader = static_cast<std::uint8_t>(kind); });
            // Loader versions depend on the game version, so without a selected one there is
            // nothing to ask for yet. The loader is stored first, so the request sees the new kind
            // in the page state.
            if (const auto& game = selects_.game()->selection()) {
                request_loader_versions(*weak, *game);
            }
        });
    }
    cancel_->on_click([weak] {
        if (weak) {
            weak->change([](PageState& s) { s.show_create_local = false; });
        }
    });
    submit_->on_click([this, weak] {
        if (weak) {
            create(*weak);
        }
    });
}

// The result keeps a view of the name, not a copy, so the caller's string must outlive it. Both
// callers hold the text in a local variable for that reason.
CreateFormInput CreateLocalModal::form_input(const InstancesPage& page,
                                             std::string_view name) const {
    return {name, selects_.game()->selection(), static_cast<L>(page.state().local_loader),
            selects_.loader()->selection()};
}

void CreateLocalModal::create(InstancesPage& page) {
    auto text = name_->text_std();
    auto input = form_input(page, text);
    const auto& form = page.entities().local_create.read().form;
    // The form is checked again at the click rather than relying on the button state from the last
    // render. The second test guards the dereference of the game version below.
    if (create_local_form_issue(input, form) || !input.game_version) {
        return;
    }
    // Resolved by the same call as in the check, so the version that is sent is the one that was
    // validated.
    auto loader_version =
        current_loader_version(form, input.game_version, input.loader, input.loader_version);
    page.entities().backend_sender.send(
        rq::StartCreateLocal{trimmed(text), *input.game_version, input.loader, loader_version});
    // The dialog closes as soon as the request is sent and does not wait for an answer.
    page.change([](PageState& s) { s.show_create_local = false; });
}

// The order matters: pending dropdown refreshes come first, then the form input is read from the
// selects, then the issue is worked out from it. Reading the input earlier would judge selections
// that the refresh may be about to replace.
void CreateLocalModal::render_dialog(InstancesPage& page) {
    auto& state = page.state_in_render();
    if (state.game_versions_dirty) {
        state.game_versions_dirty = false;
        selects_.update_minecraft_version_dropdown(page);
    }
    if (state.loader_versions_dirty) {
        // The flag is cleared for Vanilla too, though no refresh follows, since Vanilla has no
        // loader list to show.
        state.loader_versions_dirty = false;
        if (static_cast<L>(state.local_loader) != L::Vanilla) {
            selects_.update_loader_version_dropdown(page);
        }
    }
    auto form = page.entities().local_create.read().form.clone();
    auto text = name_->text_std();
    auto input = form_input(page, text);
    auto issue = create_local_form_issue(input, form);

    widgets::set_text(title_, texts::TITLE.get());
    widgets::set_text(name_label_, texts::NAME.get());
    auto name = trimmed(text);
    folder_->setVisible(!name.empty());
    if (!name.empty()) {
        // Collects the folder names in use, for the allocator to take into account. Instances that
        // have no folder name yet are skipped.
        std::unordered_set<std::string> taken;
        for (const auto& v : page.entities().instances.read().instances) {
            if (v.dir_name) {
                taken.insert(*v.dir_name);
            }
        }
        widgets::set_text(
            folder_, texts::FOLDER_NAME(instance::storage::allocate_local_dir_name(taken, name)));
    }

    widgets::set_text(game_label_, texts::GAME_VERSION.get());
    bool game_failed = form.game_versions_error.has_value();
    // Failure, loading and the select exclude each other: an error beats loading, and the select
    // appears when neither holds.
    bool game_loading = !game_failed && form.game_versions_loading;
    game_error_->setVisible(game_failed);
    reload_->setVisible(game_failed);
    if (game_failed) {
        // There are two levels here: the outer optional says that loading failed, the inner value
        // may carry no message. In that case the label is shown with empty text.
        const auto& error = *form.game_versions_error;
        widgets::set_text(game_error_, error ? *error : std::string());
    }
    reload_->set_label(texts::RELOAD.get());
    game_skeleton_->setVisible(game_loading);
    bool game_select = !game_failed && !game_loading;
    if (!game_select) {
        selects_.game()->close();  // no popup outlives its select
    }
    selects_.game()->setVisible(game_select);
    snapshots_->setVisible(game_select);
    snapshots_->set_label(texts::SHOW_SNAPSHOTS.get());
    snapshots_->setChecked(page.state().show_snapshots);
    selects_.set_texts();

    widgets::set_text(loader_label_, texts::LOADER.get());
    for (std::size_t i = 0; i < std::size(LOADERS); ++i) {
        // The current loader's button is marked and disabled, so a click can only switch to
        // another one. With Fabric chosen, Fabric is off and the other three are on.
        loader_buttons_[i]->setEnabled(LOADERS[i] != input.loader);
        loader_buttons_[i]->set_selected(LOADERS[i] == input.loader);
    }
    loader_block_->setVisible(input.loader != L::Vanilla);
    widgets::set_text(loader_version_label_, texts::LOADER_VERSION.get());
    bool loader_failed = form.loader_error.has_value();
    bool loader_loading = !loader_failed && form.loader_versions_loading;
    loader_error_->setVisible(loader_failed);
    if (loader_failed) {
        const auto& error = *form.loader_error;
        widgets::set_text(loader_error_, error ? *error : std::string());
    }
    loader_skeleton_->setVisible(loader_loading);
    // Vanilla is part of this test so that switching to it also closes an open loader popup. The
    // visibility below needs no such test, because the whole block is hidden for Vanilla.
    bool loader_select = input.loader != L::Vanilla && !loader_failed && !loader_loading;
    if (!loader_select) {
        selects_.loader()->close();
    }
    selects_.loader()->setVisible(!loader_failed && !loader_loading);

    cancel_->set_label(common_texts::CANCEL.get());
    submit_->set_label(texts::CREATE.get());
    bool can_create = !issue && !form.game_versions_loading && !game_failed;
    submit_->setEnabled(can_create);
    submit_->set_primary(can_create);  // a blocked Create does not invite a click
    issue_->setVisible(issue.has_value());
    widgets::set_text(issue_, issue.value_or(std::string()));
}

}  // namespace frontend::pages::instances
