/*
 * Checks typed backend URLs and runs the panel that adds, lists and removes backends. The input
 * field belongs to the page's inputs, and the constructor moves it into this panel. Typing marks
 * the page dirty, render judges the text to set the button and the hint, and a click parses it
 * again before the request is sent. The rows are rebuilt from the backends entity on each render,
 * so neither adding nor removing touches the list directly.
 */
#include "frontend/pages/instances/backends.hpp"

#include <QPointer>

#include "frontend/ids.hpp"
#include "frontend/pages/instances/page.hpp"
#include "frontend/pages/instances/sections.hpp"
#include "frontend/pages/instances/texts.hpp"
#include "frontend/theme.hpp"
#include "i18n/text.hpp"
#include "utils/text/text.hpp"

namespace frontend::pages::instances {

namespace {

using i18n::text::Text;
namespace rq = msg::request;
using F = msg::FetchState;

namespace texts {
constexpr Text BACKENDS{"Backends", "Бэкенды"};
constexpr Text ADD_BACKEND{"Add Backend", "Добавить бэкенд"};
constexpr Text HINT{"Enter an http(s) manifest URL", "Введите URL манифеста (http или https)"};
constexpr Text CONFIGURED_BACKENDS{"Configured Backends", "Настроенные бэкенды"};
constexpr Text NONE{"No backends configured yet.", "Бэкенды ещё не настроены."};
constexpr Text REMOVE{"Remove", "Удалить"};
constexpr Text CONFIGURED{"Configured", "Настроен"};
constexpr Text USED{"Used by installed instances", "Используется установленными инстансами"};
constexpr Text DISCOVERED{"Discovered", "Обнаружен"};
}  // namespace texts

}  // namespace

std::optional<utils::url::Url> backend_url_from_input(std::string_view text) {
    auto trimmed = utils::text::trim_white_space(text);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    auto url = utils::url::parse(trimmed);
    // Credentials in a manifest URL would be stored and shown in the clear.
    if (!url || !url->is_http() || !url->username().empty() || !url->password().empty()) {
        return std::nullopt;
    }
    return std::move(*url);
}

BackendsPanel::BackendsPanel(InstancesPage& page, QWidget* parent)
    : SidePanel(parent, ids::CLOSE_BACKEND_SETTINGS) {
    // A QPointer turns null when the page is destroyed, so the handlers below do nothing if they
    // run after that.
    QPointer<InstancesPage> weak(&page);
    on_close([weak] {
        if (weak) {
            weak->change([](PageState& s) { s.show_backends = false; });
        }
    });
    add_ = new DetailSection(this);
    auto* input = page.inputs().backend_url;
    input->setParent(add_);
    // Changing the parent hides a widget in Qt, so the field has to be shown again.
    input->show();
    widgets::set_id(input, ids::BACKEND_URL_INPUT);
    add_->body()->addWidget(input);
    add_button_ = new widgets::Button(add_);
    widgets::set_id(add_button_, ids::BACKEND_PANEL_ADD);
    add_->body()->addWidget(add_button_);
    hint_ = widgets::wrapping(add_, {theme::TEXT_SMALL, 400, theme::palette().danger});
    add_->body()->addWidget(hint_);
    body()->addWidget(add_);

    list_ = new DetailSection(this);
    empty_ = widgets::label(list_, widgets::small_muted());
    list_->body()->addWidget(empty_);
    rows_ = new QWidget(list_);
    widgets::column(rows_, 0, theme::rem(0.5));
    list_->body()->addWidget(rows_);
    body()->addWidget(list_);
    body()->addStretch(1);

    auto sender = page.entities().backend_sender;
    add_button_->on_click([sender, input] {
        // Parses the text as it is at the click and does not rely on the button state from the
        // last render. Rejected text stays in the field for correction.
        auto url = backend_url_from_input(input->text_std());
        if (!url) {
            return;
        }
        sender.send(rq::AddBackendUrl{std::move(*url)});
        // Clearing emits textChanged, which marks the page dirty, so the button and hint can
        // follow the now empty field.
        input->clear();
    });
    connect(input, &QLineEdit::textChanged, this, [weak] {
        if (weak) {
            weak->mark_dirty();
        }
    });
}

void BackendsPanel::render(InstancesPage& page, const std::map<std::string, std::string>& names) {
    const auto& t = theme::palette();
    set_header(texts::BACKENDS.get());
    add_->set_title(texts::ADD_BACKEND.get());
    list_->set_title(texts::CONFIGURED_BACKENDS.get());
    add_button_->set_label(texts::ADD_BACKEND.get());
    auto text = page.inputs().backend_url->text_std();
    bool valid = backend_url_from_input(text).has_value();
    add_button_->setEnabled(valid);
    widgets::set_text(hint_, texts::HINT.get());
    // An empty or blank field disables the button without a complaint; the hint appears only for
    // text that is there but not acceptable.
    hint_->setVisible(!valid && !utils::text::trim_white_space(text).empty());

    const auto& backends = page.entities().backends.read().backends;
    widgets::set_text(empty_, texts::NONE.get());
    empty_->setVisible(backends.empty());
    rows_->setVisible(!backends.empty());
    // Without this, each render would add another set of cards below the previous one.
    widgets::clear_layout(rows_->layout());
    auto sender = page.entities().backend_sender;
    for (const auto& b : backends) {
        bool bad = b.state.is<F::Offline>() || b.state.is<F::Failed>();
        auto* card = new widgets::Box(rows_);
        card->set_colours(t.card, bad ? t.danger : t.border);
        auto* col = widgets::column(card, theme::rem(0.75), theme::rem(0.25));
        // The key is the full URL string, user info included, whereas the ids and labels below
        // leave that part out. A map keyed by the shortened form would not match such URLs.
        auto name_it = names.find(b.url.as_str());
        auto* name =
            new widgets::ElidingLabel(card, {theme::TEXT_BODY, 600, t.foreground}, Qt::ElideMiddle);
        name->set(name_it != names.end() ? name_it->second : backend_display_name(b.url, false),
                  b.url.without_userinfo());
        auto* remove = new widgets::Button(card);
        widgets::set_id(remove, ids::backend_panel_remove(b.url.without_userinfo()));
        remove->set_label(texts::REMOVE.get());
        // A backend known only through instances or discovery is not in the settings, so its
        // button is shown but disabled.
        remove->setEnabled(b.in_settings);
        // The handler keeps its own copy of the full URL, because b belongs to the snapshot being
        // read and the click comes later.
        remove->on_click([sender, url = b.url] { sender.send(rq::RemoveBackendUrl{url}); });
        col->addLayout(header_row(name, remove));
        auto* full = new widgets::ElidingLabel(card, widgets::small_muted(), Qt::ElideMiddle);
        full->set(b.url.without_userinfo_and_query());
        col->addWidget(full);
        // A long state (an error) wraps, and the origin then goes below it.
        auto* state_row = new QWidget(card);
        auto* state =
            widgets::wrapping(state_row, {theme::TEXT_BODY - 1, 400, fetch_state_colour(b.state)},
                              fetch_state_label(b.state));
        // The first match wins: a backend that is both in the settings and used by instances reads
        // "Configured", and "Discovered" is left for one that is neither.
        auto* origin = widgets::label(state_row, widgets::small_muted(),
                                      b.in_settings         ? texts::CONFIGURED.get()
                                      : b.used_by_instances ? texts::USED.get()
                                                            : texts::DISCOVERED.get());
        new widgets::HeaderLayout(state_row, state, origin, theme::rem(0.5));
        col->addWidget(state_row);
        rows_->layout()->addWidget(card);
    }
}

}  // namespace frontend::pages::instances
