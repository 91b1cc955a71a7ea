#pragma once

// One notification as a card with its level and a Dismiss button.

#include "frontend/entity.hpp"
#include "frontend/widgets.hpp"

namespace frontend::component {

class NotificationCard final : public widgets::Box {
  public:
    NotificationCard(entity::NotificationEntry entry,
                     model::Model<entity::NotificationEntries> model, QWidget* parent);
    const entity::NotificationEntry& entry() const { return entry_; }

  private:
    entity::NotificationEntry entry_;
};

// "Info", "Success"...
std::string_view level_label(bridge::message::NotificationLevel level);

}  // namespace frontend::component
