#pragma once

// The list of the instances page: one section per backend, in the backend
// list's order, and the Local section last, with the names and fetch states
// of the backends.

#include <QPointer>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bridge/handle.hpp"
#include "bridge/message.hpp"
#include "frontend/widgets.hpp"

namespace frontend::pages::instances {

namespace msg = bridge::message;
class InstancesPage;
class InstanceCard;

// "not fetched", "Refreshing...", "3 instances", "offline", or the error.
std::string fetch_state_label(const msg::FetchState& state);
QColor fetch_state_colour(const msg::FetchState& state);

// The host, or the host and the path without trailing "/" when `with_path`;
// the whole URL text when it has no host.
std::string backend_display_name(const utils::url::Url& url, bool with_path);
// URL text to display name; backends that share a host are told apart by
// their paths.
std::map<std::string, std::string> backend_display_names(
    const std::vector<msg::BackendStatus>& backends);

struct InstanceGroups {
    std::optional<std::vector<const msg::InstanceView*>> local_instances;
    std::map<std::string, std::vector<const msg::InstanceView*>> by_backend_url;
};
InstanceGroups group_instances(const std::vector<msg::InstanceView>& instances);

class SectionEntry;

// The section entries, updated in place: cards are kept by handle and only
// told the new view.
class Sections final : public QWidget {
  public:
    explicit Sections(QWidget* parent);
    void render(InstancesPage& page, const std::vector<msg::InstanceView>& instances,
                const std::vector<msg::BackendStatus>& backends,
                const std::map<std::string, std::string>& names, bool hide_usernames);
    // Tells the card of `view`, if one is shown, its new state.
    void update_card(const msg::InstanceView& view, bool hide_usernames, InstancesPage& page);
    // Every card now shown, in page order.
    std::vector<InstanceCard*> cards() const;
    // The entries' keys in order: backend URL texts and "local".
    std::vector<std::string> keys() const { return order_; }
    // The title and the notice lines of an entry, for tests.
    struct EntryText {
        QString title;
        QString state_label;
        QString notice_first;
        QString notice_second;
        QString empty_text;
        bool notice = false;
        QColor notice_border;
    };
    std::optional<EntryText> entry_text(const std::string& key) const;
    int rule_count() const { return static_cast<int>(rules_.size()); }

  private:
    std::map<std::string, SectionEntry*> entries_;
    std::vector<std::string> order_;
    std::vector<QWidget*> rules_;
};

}  // namespace frontend::pages::instances
