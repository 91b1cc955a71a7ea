/*
 * Builds the card for one notification in the constructor: a top row with the level's name and a
 * Dismiss button, and the wrapped message beneath it. The level picks both the name and its
 * colour. The card itself holds no click logic, since Dismiss goes to the shared model.
 */
#include "frontend/component/notification.hpp"

#include <QBoxLayout>

#include "frontend/ids.hpp"
#include "frontend/theme.hpp"
#include "i18n/text.hpp"

namespace frontend::component {

namespace {
using i18n::text::Text;
namespace texts {
constexpr Text INFO{"Info", "Информация"};
constexpr Text SUCCESS{"Success", "Успех"};
constexpr Text WARNING{"Warning", "Предупреждение"};
constexpr Text ERROR{"Error", "Ошибка"};
constexpr Text DISMISS{"Dismiss", "Закрыть"};
}  // namespace texts
}  // namespace

std::string_view level_label(bridge::message::NotificationLevel level) {
    using L = bridge::message::NotificationLevel;
    switch (level) {
        case L::Info:
            return texts::INFO.get();
        case L::Success:
            return texts::SUCCESS.get();
        case L::Warning:
            return texts::WARNING.get();
        case L::Error:
            return texts::ERROR.get();
    }
    // Reached only by a value outside the four enumerators; without it such a value would run off
    // the end of a non-void function, which is undefined behaviour.
    return texts::INFO.get();
}

NotificationCard::NotificationCard(entity::NotificationEntry entry,
                                   model::Model<entity::NotificationEntries> model, QWidget* parent)
    : Box(parent), entry_(std::move(entry)) {
    // Read `entry_` from here on, not `entry`: the initializer list has already moved from the
    // parameter.
    set_colours(theme::palette().panel, theme::level_colour(entry_.level));
    set_shadow(true);
    setFixedWidth(360);
    auto* layout = widgets::column(this, theme::rem(0.75), theme::rem(0.25));
    layout->setContentsMargins(theme::rem(0.75), theme::rem(0.6), theme::rem(0.75),
                               theme::rem(0.75));
    auto* top = new QHBoxLayout;
    top->setSpacing(theme::rem(0.5));
    auto* level = widgets::label(this, {theme::TEXT_BODY, 600, theme::level_colour(entry_.level)},
                                 level_label(entry_.level));
    top->addWidget(level);
    top->addStretch(1);
    auto* dismiss = new widgets::Button(this);
    widgets::set_id(dismiss, ids::dismiss_notification(entry_.id));
    dismiss->set_label(texts::DISMISS.get());
    // Captures its own model and id rather than `this`, so the handler doesn't reach into the
    // card; `mutable` lets it pass the captured model as non-const.
    dismiss->on_click(
        [model, id = entry_.id]() mutable { entity::dismiss_notification(model, id); });
    top->addWidget(dismiss);
    layout->addLayout(top);
    auto* text = widgets::wrapping(this, {theme::TEXT_SMALL, 400, theme::palette().foreground},
                                   entry_.message);
    layout->addWidget(text);
}

}  // namespace frontend::component
