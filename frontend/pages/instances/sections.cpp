/*
 * Builds the list of instances as sections of cards, one for each backend worth showing and a
 * local one at the end, and keeps it current without rebuilding what is unchanged. Each render
 * groups the instances by source, then takes existing entries and cards over by key, creates what
 * is new and drops what was not claimed. An entry shows either cards or a notice about its
 * backend's fetch state. Layouts are refilled only when the order differs from the one remembered
 * in `order_`, so that list and the map beside it must be updated together.
 */
#include "frontend/pages/instances/sections.hpp"

#include <fmt/format.h>

#include <QBoxLayout>

#include "frontend/ids.hpp"
#include "frontend/pages/instances/card.hpp"
#include "frontend/pages/instances/page.hpp"
#include "frontend/theme.hpp"
#include "i18n/text.hpp"

namespace frontend::pages::instances {

namespace {

using i18n::text::Format;
using i18n::text::Text;
using F = msg::FetchState;

namespace texts {
constexpr Text NOT_FETCHED{"not fetched", "не загружено"};
constexpr Text LOADING{"Refreshing...", "Обновление..."};
// English takes two forms and Russian three, picked by the count: "1 инстанс", "3 инстанса", "5
// инстансов".
constexpr i18n::text::Plural LOADED{"{} instance", "{} instances", "{} инстанс", "{} инстанса",
                                    "{} инстансов"};
constexpr Text OFFLINE{"offline", "офлайн"};
constexpr Format<std::string> NOT_FETCHED_FIRST{"{} has not been fetched", "{} ещё не загружался"};
constexpr Text NOT_FETCHED_SECOND{"Use Refresh to try fetching this backend.",
                                  "Нажмите «Обновить», чтобы попробовать загрузить этот бэкенд."};
constexpr Format<std::string> LOADING_FIRST{"Refreshing {}", "Обновление {}"};
constexpr Text LOADING_SECOND{"The backend has not returned an instance list yet.",
                              "Бэкенд ещё не вернул список инстансов."};
constexpr Format<std::string> OFFLINE_FIRST{"{} is offline", "{} недоступен"};
constexpr Text OFFLINE_SECOND{
    "Installed instances from this backend will appear here when known locally.",
    "Установленные инстансы с этого бэкенда появятся здесь, если они есть локально."};
constexpr Format<std::string> FAILED_FIRST{"Failed to fetch {}", "Не удалось загрузить {}"};
constexpr Text LOCAL{"Local", "Локальные"};
constexpr Text LOCAL_EMPTY{
    "No local instances yet. Use Add local to create one.",
    "Локальных инстансов пока нет. Нажмите «Добавить локальный», чтобы создать."};
constexpr Text ADD_LOCAL{"Add local", "Добавить локальный"};
}  // namespace texts

// Shares one map with the backends' URL texts, so it has to stay different from any of them.
const std::string LOCAL_KEY = "local";

// A null text gives an empty string, so a failure without a message yields an empty label.
std::string text_of(const msg::SharedText& t) {
    return t ? *t : std::string();
}

}  // namespace

// The last line takes whatever is left to be Failed and dereferences it unchecked. A new fetch
// state therefore needs its own branch above that line.
std::string fetch_state_label(const msg::FetchState& state) {
    if (state.is<F::NotFetched>()) {
        return texts::NOT_FETCHED.str();
    }
    if (state.is<F::Loading>()) {
        return texts::LOADING.str();
    }
    if (const auto* loaded = state.get_if<F::Loaded>()) {
        return texts::LOADED(loaded->count);
    }
    if (state.is<F::Offline>()) {
        return texts::OFFLINE.str();
    }
    return text_of(state.get_if<F::Failed>()->error);
}

// Offline and Failed share the danger colour of the last line, and so would a state that has no
// branch of its own.
QColor fetch_state_colour(const msg::FetchState& state) {
    const auto& t = theme::palette();
    if (state.is<F::NotFetched>()) {
        return t.muted_text;
    }
    if (state.is<F::Loading>()) {
        return t.warning;
    }
    if (state.is<F::Loaded>()) {
        return t.loaded;
    }
    return t.danger;
}

// With the path, host "h" and path "/packs/" give "h/packs". A path of nothing but slashes is
// stripped to empty and then written as "/", so the root backend of a shared host still reads
// differently from the bare host name. User info is left out in both forms.
std::string backend_display_name(const utils::url::Url& url, bool with_path) {
    auto host = url.host();
    if (!host) {
        return url.without_userinfo();
    }
    std::string name(*host);
    if (with_path) {
        auto path = url.path();
        while (!path.empty() && path.back() == '/') {
            path.pop_back();
        }
        name += path.empty() ? "/" : path;
    }
    return name;
}

// Works in two passes, because whether a name needs its path depends on all the backends. The
// first counts the entries per host and the second adds the path where the count is 2 or more:
// "a/x", "a/y" and "b/z" become "a/x", "a/y" and "b". Entries without a host are not counted.
std::map<std::string, std::string> backend_display_names(
    const std::vector<msg::BackendStatus>& backends) {
    std::map<std::string, int> hosts;
    for (const auto& b : backends) {
        if (auto host = b.url.host()) {
            ++hosts[std::string(*host)];
        }
    }
    std::map<std::string, std::string> names;
    for (const auto& b : backends) {
        auto host = b.url.host();
        bool with_path = host && hosts[std::string(*host)] >= 2;
        names.emplace(b.url.as_str(), backend_display_name(b.url, with_path));
    }
    return names;
}

// The groups hold pointers into `instances`, so they are valid only while that vector lives and is
// not resized. Within a group the input order is kept. `local_instances` stays unset until a local
// instance is met, so when it is set it has at least one element.
InstanceGroups group_instances(const std::vector<msg::InstanceView>& instances) {
    InstanceGroups groups;
    for (const auto& v : instances) {
        if (!v.source_url) {
            if (!groups.local_instances) {
                groups.local_instances.emplace();
            }
            groups.local_instances->push_back(&v);
        } else {
            groups.by_backend_url[v.source_url->as_str()].push_back(&v);
        }
    }
    return groups;
}

// One entry of the list: a section of cards, or the notice of a backend that
// has none.
class SectionEntry final : public QWidget {
  public:
    explicit SectionEntry(QWidget* parent) : QWidget(parent) {
        auto* layout = widgets::column(this, 0, theme::rem(0.75));
        // The title on the left, the action and the state on the right; on
        // a narrow list the right part moves below the title.
        auto* header = new QWidget(this);
        title_ = new widgets::ElidingLabel(header, widgets::title(), Qt::ElideMiddle);
        auto* controls = new QWidget(header);
        auto* end = widgets::row(controls, 0, theme::rem(0.5));
        action_ = new widgets::Button(controls);
        action_->hide();
        end->addWidget(action_);
        state_ = new widgets::ElidingLabel(controls, widgets::small_muted());
        end->addWidget(state_);
        new widgets::HeaderLayout(header, title_, controls, theme::rem(0.5));
        layout->addWidget(header);

        cards_area_ = new QWidget(this);
        flow_ = new widgets::FlowLayout(cards_area_, theme::rem(0.75), true);
        layout->addWidget(cards_area_);
        empty_ = widgets::wrapping(this, widgets::small_muted());
        layout->addWidget(empty_);
        notice_ = new widgets::Box(this);
        auto* notice_layout = widgets::column(notice_, theme::rem(0.75), theme::rem(0.25));
        first_ = widgets::wrapping(notice_, {theme::TEXT_BODY, 600, theme::palette().foreground});
        second_ = widgets::wrapping(notice_, widgets::small_muted());
        notice_layout->addWidget(first_);
        notice_layout->addWidget(second_);
        layout->addWidget(notice_);
    }

    // Called on every render before the cards or the notice are set. A null `backend` means the
    // local section, which has no fetch state to show.
    void set_header(const std::string& title, const msg::BackendStatus* backend, bool add_local,
                    InstancesPage& page) {
        if (backend != nullptr) {
            // The URL goes in without its user info, so a login written into it does not reach the
            // widget.
            title_->set(title, backend->url.without_userinfo());
        } else {
            title_->set(title);
        }
        if (backend != nullptr) {
            state_->set(fetch_state_label(backend->state));
            widgets::set_colour(state_, fetch_state_colour(backend->state));
            state_->show();
        } else {
            state_->hide();
        }
        action_->setVisible(add_local);
        if (add_local) {
            widgets::set_id(action_, ids::ADD_LOCAL_INSTANCE);
            action_->set_label(texts::ADD_LOCAL.get());
            // The handler can outlive the page, so it holds a guarded pointer that turns null when
            // the page is destroyed.
            QPointer<InstancesPage> weak(&page);
            action_->on_click([weak] {
                if (weak) {
                    weak->open_create_local();
                }
            });
        }
    }

    // Claims the cards to keep out of `cards_` by handle, so what remains there afterwards belongs
    // to instances no longer in this section. With cards a, b and views b, c, card b is reused, c
    // is created and a is dropped. `empty_text` is shown only when there are no views; without it
    // an empty section shows nothing below its header.
    void set_cards(const std::vector<const msg::InstanceView*>& views,
                   const std::optional<std::string>& empty_text, bool hide_usernames,
                   InstancesPage& page) {
        notice_->hide();
        std::map<std::string, InstanceCard*> kept;
        std::vector<InstanceCard*> order;
        const auto& sender = page.entities().backend_sender;
        QPointer<InstancesPage> weak(&page);
        for (const auto* v : views) {
            auto it = cards_.find(v->handle.as_str());
            InstanceCard* card = nullptr;
            if (it != cards_.end()) {
                card = it->second;
                // Removing the claimed card is what protects it from the clean-up loop below.
                cards_.erase(it);
            } else {
                card = new InstanceCard(cards_area_);
            }
            // New and reused cards alike get the current view here, so a change of content alone
            // needs no work on the layout.
            card->set(*v, hide_usernames, sender, weak);
            kept.emplace(v->handle.as_str(), card);
            order.push_back(card);
        }
        for (auto& [handle, card] : cards_) {
            // Deletion waits for the event loop, which keeps a card alive if its own click led to
            // this call. Until then it would still be drawn, hence the hide.
            card->hide();
            card->deleteLater();
        }
        cards_ = std::move(kept);
        // Comparing pointers is enough: dropped cards still exist at this point, so a new card
        // cannot have the address of an old one.
        if (order != order_) {
            while (auto* item = flow_->takeAt(0)) {
                // Deletes only the layout item, which the caller owns after takeAt; the card
                // itself stays a child of the area.
                delete item;
            }
            for (auto* card : order) {
                flow_->addWidget(card);
                card->show();
            }
            order_ = std::move(order);
        }
        cards_area_->setVisible(!order_.empty());
        empty_->setVisible(order_.empty() && empty_text.has_value());
        if (empty_text) {
            widgets::set_text(empty_, *empty_text);
        }
    }

    // The counterpart of set_cards: the cards and the empty text go away first, so the notice
    // stands alone under the header. `error` changes only the border colour.
    void set_notice(const std::string& first, const std::string& second, bool error) {
        drop_cards();
        notice_->show();
        widgets::set_text(first_, first);
        widgets::set_text(second_, second);
        const auto& t = theme::palette();
        notice_->set_colours(t.card, error ? t.danger : t.border);
    }

    // Null when this section has no card for the handle, which lets update_card try the sections
    // one after another.
    InstanceCard* card(const std::string& handle) const {
        auto it = cards_.find(handle);
        return it == cards_.end() ? nullptr : it->second;
    }
    const std::vector<InstanceCard*>& ordered_cards() const { return order_; }

    Sections::EntryText text() const {
        Sections::EntryText t;
        t.title = title_->text();
        // isVisibleTo asks whether the label would show if this entry did, so the answer is right
        // even while the page is not on screen.
        t.state_label = state_->isVisibleTo(this) ? state_->text() : QString();
        t.notice = notice_->isVisibleTo(this);
        if (t.notice) {
            t.notice_first = first_->text();
            t.notice_second = second_->text();
            t.notice_border = notice_->border_colour();
        }
        t.empty_text = empty_->isVisibleTo(this) ? empty_->text() : QString();
        return t;
    }

  private:
    // Has to clear `order_` along with the map. Otherwise ordered_cards would hand out cards
    // already due for deletion.
    void drop_cards() {
        while (auto* item = flow_->takeAt(0)) {
            delete item;
        }
        for (auto& [handle, card] : cards_) {
            card->hide();
            card->deleteLater();
        }
        cards_.clear();
        order_.clear();
        cards_area_->hide();
        empty_->hide();
    }

    widgets::ElidingLabel* title_;
    widgets::Button* action_;
    widgets::ElidingLabel* state_;
    QWidget* cards_area_;
    widgets::FlowLayout* flow_;
    QLabel* empty_;
    widgets::Box* notice_;
    QLabel* first_;
    QLabel* second_;
    // The cards by instance handle, for reuse; the widgets are owned by `cards_area_`.
    std::map<std::string, InstanceCard*> cards_;
    // The same cards in the order in which they were last put into the layout.
    std::vector<InstanceCard*> order_;
};

Sections::Sections(QWidget* parent) : QWidget(parent) {
    auto* layout = widgets::column(this, 0, theme::rem(1));
    // The trailing stretch keeps the sections at the top when they do not fill the height. render
    // takes it out with the other items and has to add it again.
    layout->addStretch(1);
}

// Goes through the backends in the given order and ends with the local section, which is present
// even when empty. A backend with instances gets cards whatever its fetch state, so known
// instances stay visible while it is loading or offline; the header then tells the state. Only a
// backend without instances gets a notice.
void Sections::render(InstancesPage& page, const std::vector<msg::InstanceView>& instances,
                      const std::vector<msg::BackendStatus>& backends,
                      const std::map<std::string, std::string>& names, bool hide_usernames) {
    auto groups = group_instances(instances);
    std::vector<std::string> order;
    std::map<std::string, SectionEntry*> kept;
    // Moves the entry for a key from `entries_` to `kept`, or creates it, and notes its place. It
    // must run at most once per key: a second call would create a widget that `kept` does not take
    // in.
    auto entry_for = [&](const std::string& key) {
        auto it = entries_.find(key);
        SectionEntry* entry = nullptr;
        if (it != entries_.end()) {
            entry = it->second;
            entries_.erase(it);
        } else {
            entry = new SectionEntry(this);
        }
        kept.emplace(key, entry);
        order.push_back(key);
        return entry;
    };

    for (const auto& b : backends) {
        const auto& key = b.url.as_str();
        // A URL listed twice gets one section, from its first entry that is shown.
        if (kept.contains(key)) {
            continue;
        }
        auto name_it = names.find(key);
        std::string title =
            name_it != names.end() ? name_it->second : backend_display_name(b.url, false);
        auto group = groups.by_backend_url.find(key);
        if (group != groups.by_backend_url.end() && !group->second.empty()) {
            auto* entry = entry_for(key);
            entry->set_header(title, &b, false, page);
            entry->set_cards(group->second, std::nullopt, hide_usernames, page);
            continue;
        }
        // Fetched successfully but without instances: there is nothing to report, so the backend
        // has no section at all.
        if (b.state.is<F::Loaded>()) {
            continue;
        }
        auto* entry = entry_for(key);
        entry->set_header(title, &b, false, page);
        if (b.state.is<F::NotFetched>()) {
            entry->set_notice(texts::NOT_FETCHED_FIRST(title), texts::NOT_FETCHED_SECOND.str(),
                              false);
        } else if (b.state.is<F::Loading>()) {
            entry->set_notice(texts::LOADING_FIRST(title), texts::LOADING_SECOND.str(), false);
        } else if (b.state.is<F::Offline>()) {
            entry->set_notice(texts::OFFLINE_FIRST(title), texts::OFFLINE_SECOND.str(), true);
        } else {
            // What is left is Failed, and its label is the error text itself.
            entry->set_notice(texts::FAILED_FIRST(title), fetch_state_label(b.state), true);
        }
    }
    auto* local = entry_for(LOCAL_KEY);
    local->set_header(texts::LOCAL.str(), nullptr, true, page);
    local->set_cards(
        groups.local_instances ? *groups.local_instances : std::vector<const msg::InstanceView*>{},
        texts::LOCAL_EMPTY.str(), hide_usernames, page);

    // The entries no backend claimed in this render; as with cards, they are hidden now and
    // deleted later.
    for (auto& [key, entry] : entries_) {
        entry->hide();
        entry->deleteLater();
    }
    entries_ = std::move(kept);
    // Comparing keys is enough, since an entry is created only for a key that was missing before,
    // and that changes the order list too.
    if (order != order_) {
        auto* layout = static_cast<QVBoxLayout*>(this->layout());
        while (auto* item = layout->takeAt(0)) {
            delete item;
        }
        for (auto* r : rules_) {
            // The rules can go at once: their layout items were removed just above, so the layout
            // no longer refers to them.
            delete r;
        }
        rules_.clear();
        for (std::size_t i = 0; i < order.size(); ++i) {
            // A rule goes before each section but the first, so three sections have two rules.
            if (i > 0) {
                auto* r = widgets::rule(this);
                rules_.push_back(r);
                layout->addWidget(r);
            }
            // Looks in `entries_`, so `kept` must have been moved there already.
            auto* entry = entries_.at(order[i]);
            layout->addWidget(entry);
            entry->show();
        }
        layout->addStretch(1);
        order_ = std::move(order);
    }
}

// Updates a single card without a render. It does not move the card, so an instance whose source
// or position changed needs render; a handle without a card is ignored.
void Sections::update_card(const msg::InstanceView& view, bool hide_usernames,
                           InstancesPage& page) {
    for (const auto& [key, entry] : entries_) {
        if (auto* card = entry->card(view.handle.as_str())) {
            card->set(view, hide_usernames, page.entities().backend_sender,
                      QPointer<InstancesPage>(&page));
            return;
        }
    }
}

// `order_` and `entries_` hold the same keys between renders, which is why `at` finds every one.
std::vector<InstanceCard*> Sections::cards() const {
    std::vector<InstanceCard*> out;
    for (const auto& key : order_) {
        const auto& cards = entries_.at(key)->ordered_cards();
        out.insert(out.end(), cards.begin(), cards.end());
    }
    return out;
}

std::optional<Sections::EntryText> Sections::entry_text(const std::string& key) const {
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        return std::nullopt;
    }
    return it->second->text();
}

}  // namespace frontend::pages::instances
