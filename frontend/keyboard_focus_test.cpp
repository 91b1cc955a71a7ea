// The window used by keyboard alone: Tab, Shift+Tab and Space sent as key
// events, as a user presses them.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "frontend/harness_test_support.hpp"
#include "frontend/ids.hpp"
#include "frontend/pages/instances/card.hpp"
#include "frontend/pages/instances/page.hpp"
#include "frontend/pages/instances/panel.hpp"
#include "i18n/text.hpp"

namespace frontend {
namespace {

namespace msg = bridge::message;
namespace fe = msg::to_frontend;
namespace rq = msg::request;
using vantor::test::UiHarness;
using S = msg::InstanceLiveStatus;

// Small enough that the cards and the details panel do not fit in height, which the scrolling test
// relies on.
const QSize SMALL{720, 420};
const QSize LARGE{1280, 800};
// Appears both in the backend message and in each remote instance; the two must match, or the
// cards would not be drawn.
const std::string PACKS = "https://packs.example.com/data/instance_manifest.json";

// The handle is the word remote, the backend and the index joined together, so remote(2) ends in
// #2.
std::string remote(int i) {
    return "remote:" + PACKS + "#" + std::to_string(i);
}

// A backend of five instances and two local ones.
std::vector<msg::InstanceView> world() {
    // The positions matter: the backend's instances are at 0 to 4 and the local ones at 5 and 6.
    // Tests below split, rotate and erase by these numbers. The mixed statuses give the cards
    // different main actions.
    std::vector<msg::InstanceView> list;
    list.push_back(vantor::test::instance(remote(0), "Survival Plus", S::Installed{}, PACKS));
    list.push_back(vantor::test::instance(remote(1), "Magic & Myths", S::Available{}, PACKS));
    list.push_back(vantor::test::instance(remote(2), "Skyblock", S::Outdated{}, PACKS));
    list.push_back(vantor::test::instance(remote(3), "Tech World", S::Installed{}, PACKS));
    list.push_back(vantor::test::instance(remote(4), "RPG Realm",
                                          S::Failed{msg::share("download failed")}, PACKS));
    list.push_back(vantor::test::instance("local:aa", "My Vanilla"));
    list.push_back(vantor::test::instance("local:bb", "Creative Test"));
    return list;
}

QWidget* focused() {
    return QApplication::focusWidget();
}

// Turns a widget into text for comparisons and failure messages. It accepts null and falls back to
// the class name in angle brackets for a widget without an id, so either case reads clearly
// instead of crashing.
std::string id_of(const QWidget* w) {
    if (w == nullptr) {
        return "<nothing>";
    }
    return w->objectName().isEmpty() ? std::string("<") + w->metaObject()->className() + ">"
                                     : w->objectName().toStdString();
}

// Keys go where the keyboard focus is, or to the window when it is nowhere.
QWidget* receiver(UiHarness& h) {
    return focused() != nullptr ? focused() : h.window.get();
}

void tab(UiHarness& h, bool back = false) {
    if (back) {
        vantor::test::press_shift_tab(receiver(h));
    } else {
        vantor::test::press_tab(receiver(h));
    }
    // Focus changes, scrolling and repaints must be done before the caller looks at the window.
    h.settle();
}

void space(UiHarness& h) {
    vantor::test::press_space(receiver(h));
    h.settle();
}

// Tabs until `id` has the focus; false when a whole round goes by first.
[[nodiscard]] bool tab_to(UiHarness& h, const std::string& id) {
    // The main window has 19 stops: two on each of seven cards, Add local and four in the command
    // bar. 300 presses therefore go well past a whole round, and the cap keeps a missing id from
    // looping forever.
    for (int i = 0; i < 300; ++i) {
        // Presses before it looks, so a control that already has the focus is found only after a
        // full round.
        tab(h);
        if (id_of(focused()) == id) {
            return true;
        }
    }
    return false;
}

// The stops of one round of Tab (or Shift+Tab) from the next one on, until
// the focus is back on the first of them.
std::vector<QWidget*> round(UiHarness& h, bool back = false) {
    // The current focus is not the start: one press comes first, and its stop opens the list. When
    // the round closes, the focus is on that first stop again. A press that leaves the focus
    // nowhere is kept as null for the caller to check.
    std::vector<QWidget*> stops;
    tab(h, back);
    QWidget* first = focused();
    stops.push_back(first);
    for (int i = 0; i < 300; ++i) {
        tab(h, back);
        if (focused() == first) {
            return stops;
        }
        stops.push_back(focused());
    }
    // Reports the broken round but still returns the stops, so the caller can go on and name them.
    ADD_FAILURE() << "the focus never came back to " << id_of(first);
    return stops;
}

// Names instead of pointers, so that orders can be compared across cards that were rebuilt or
// moved.
std::vector<std::string> ids(const std::vector<QWidget*>& stops) {
    std::vector<std::string> out;
    for (auto* w : stops) {
        out.push_back(id_of(w));
    }
    return out;
}

// A round told from the stop `first` on.
std::vector<std::string> from(std::vector<std::string> round, const std::string& first) {
    // Rounds start wherever the focus happened to be, so they are turned to a common start before
    // comparing: c, d, a, b told from a becomes a, b, c, d. If `first` is missing, the round stays
    // as it was and the comparison fails with both lists shown.
    std::rotate(round.begin(), std::find(round.begin(), round.end(), first), round.end());
    return round;
}

// Climbs from the widget itself to the nearest Modal around it; null means that it is not in a
// dialog.
QWidget* backdrop_of(QWidget* w) {
    for (; w != nullptr; w = w->parentWidget()) {
        if (dynamic_cast<pages::instances::Modal*>(w) != nullptr) {
            return w;
        }
    }
    return nullptr;
}

// A window filled with one backend, one offline account and the instances of world(), as most
// walks need it.
struct Window {
    explicit Window(QSize size = SMALL, const std::string& language = "en")
        : h(std::make_unique<UiHarness>(true, size)) {
        // The language goes first, so everything that arrives after it is laid out with the final
        // texts.
        h->send(vantor::test::settings_message(language));
        h->send(vantor::test::backends_message(
            {vantor::test::backend(PACKS, msg::FetchState::Loaded{5})}));
        h->send(vantor::test::accounts_message(
            {vantor::test::account("Alex", auth::providers::offline::OfflineAuthProvider{})}));
        h->send(vantor::test::instances_message(world()));
    }
    // Done in the destructor so that English is back even when a failed ASSERT leaves the test
    // early.
    ~Window() { i18n::text::set_lang(i18n::text::Lang::English); }
    std::unique_ptr<UiHarness> h;
};

// Plays the backend's answer to the version request, so that the create dialog has something to
// choose from and is not stuck loading.
void arrive_versions(UiHarness& h) {
    h.send(fe::LocalCreateVersions{"1.21.4",
                                   msg::share(std::vector<std::pair<std::string, std::string>>{
                                       {"1.21.4", "release"}, {"1.21.3", "release"}}),
                                   std::nullopt});
}

// This dialog is opened by a message and not by a control. The handle ties the prompt to one
// instance.
void sign_in_prompt(UiHarness& h, const std::string& handle) {
    h.send(fe::AuthPrompt{msg::AuthPromptContext::Instance{{handle}},
                          auth::flow::AuthMessage{auth::flow::AuthMessage::LinkCode{
                              "https://ms.example/link", "AB-CD"}}});
}

// What a click on each part of the window opens; the walks below press only
// Tab there.
struct Place {
    std::string name;
    std::function<void(UiHarness&)> open;
};

std::vector<Place> places() {
    auto click = [](std::vector<std::string> ids) {
        // The ids are copied into the returned function because it runs long after this call has
        // ended.
        return [ids](UiHarness& h) {
            for (const auto& id : ids) {
                // A failing ASSERT leaves only this function, so the remaining clicks are skipped
                // while the test itself goes on.
                ASSERT_TRUE(h.click(id)) << id;
            }
        };
    };
    return {
        {"main window", [](UiHarness&) {}},
        {"details", click({ids::settings("local:aa")})},
        {"backends", click({std::string(ids::OPEN_BACKENDS)})},
        {"accounts", click({std::string(ids::OPEN_ACCOUNTS)})},
        {"launcher settings", click({std::string(ids::OPEN_SETTINGS)})},
        {"create dialog",
         [](UiHarness& h) {
             ASSERT_TRUE(h.click(std::string(ids::ADD_LOCAL_INSTANCE)));
             arrive_versions(h);
         }},
        {"advanced accounts dialog",
         click({std::string(ids::OPEN_ACCOUNTS), std::string(ids::ADD_ACCOUNT_ADVANCED)})},
        {"sign-in dialog", [](UiHarness& h) { sign_in_prompt(h, remote(0)); }},
    };
}

// What the widget draws itself, without what it holds: a frame around a
// focused control would look changed too.
QImage own_pixels(QWidget* w) {
    QImage image(w->size(), QImage::Format_ARGB32);
    // A new QImage holds undefined pixels. Without the fill, two pictures of the same widget could
    // differ by chance.
    image.fill(Qt::transparent);
    // Empty flags switch off the default drawing of children and of the window background, leaving
    // only the widget's own painting.
    w->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// Every stop of a round shows the focus: it looks different once the focus
// has moved on. Both sizes and both languages, where the panels lay out
// differently.
TEST(KeyboardFocus, EveryTabStopIsAControlThatShowsTheFocus) {
    // Four windows for each place, and a fresh one every time, so nothing opened for one place is
    // left over in the next.
    for (const auto& [size, language] : {std::pair{SMALL, "en"}, std::pair{SMALL, "ru"},
                                         std::pair{LARGE, "en"}, std::pair{LARGE, "ru"}}) {
        for (const auto& place : places()) {
            SCOPED_TRACE(place.name + " " + language + " " + std::to_string(size.width()));
            Window w(size, language);
            auto& h = *w.h;
            place.open(h);
            auto stops = round(h);
            // The check below needs a second stop to move the focus to; with one alone, both
            // pictures would show it focused.
            ASSERT_GE(stops.size(), 2U);
            // Counted by index so that a failure can name the stop before the one that got lost.
            for (std::size_t i = 0; i < stops.size(); ++i) {
                QWidget* stop = stops[i];
                ASSERT_NE(stop, nullptr) << "a Tab left the focus nowhere after "
                                         << id_of(i > 0 ? stops[i - 1] : nullptr);
                // Settle on it again, look, move on and look again.
                while (focused() != stop) {
                    tab(h);
                }
                // The order is the point: one picture with the focus, a Tab away, then a picture
                // of the same widget without it.
                QImage with = own_pixels(stop);
                tab(h);
                QImage without = own_pixels(stop);
                EXPECT_TRUE(with != without) << id_of(stop) << " shows no focus";
            }
        }
    }
}

// At the smallest window, in both languages, every stop is whole in the
// visible part of each scroll area around it.
TEST(KeyboardFocus, ATabBringsTheFocusedControlIntoView) {
    for (const std::string language : {"en", "ru"}) {
        for (const auto& place : places()) {
            SCOPED_TRACE(place.name + " " + language);
            Window w(SMALL, language);
            auto& h = *w.h;
            place.open(h);
            // Counts how often a scroll area around a stop was found scrolled down, to prove that
            // the round needed scrolling at all.
            int scrolled = 0;
            for (QWidget* stop : round(h)) {
                ASSERT_NE(stop, nullptr);
                while (focused() != stop) {
                    tab(h);
                }
                // Goes through all ancestors, since scroll areas can be nested and the control has
                // to be visible in each.
                for (QWidget* p = stop->parentWidget(); p != nullptr; p = p->parentWidget()) {
                    auto* area = qobject_cast<QScrollArea*>(p);
                    if (area == nullptr) {
                        continue;
                    }
                    QWidget* view = area->viewport();
                    // In the viewport's coordinates, where the visible part starts at 0. In a view
                    // 400 high, a control 40 high at y 380 would end at 419 and count as cut off.
                    const QRect at(stop->mapTo(view, QPoint(0, 0)), stop->size());
                    // A control taller than the view can never be whole in it, so it is left out
                    // of the check.
                    if (at.height() <= view->height()) {
                        EXPECT_TRUE(view->rect().contains(at))
                            << id_of(stop) << " at y " << at.y() << ".." << at.bottom()
                            << " of a view " << view->height() << " high";
                    }
                    scrolled += area->verticalScrollBar()->value() > 0 ? 1 : 0;
                }
            }
            // Only these two are required to overflow the small window. If nothing ever scrolled
            // there, the visibility check above would pass without testing anything.
            if (place.name == "main window" || place.name == "details") {
                EXPECT_GT(scrolled, 0) << "the round reaches below the fold";
            }
        }
    }
}

// A request that only a control beneath a dialog sends.
bool from_beneath(const msg::MessageToBackend& r) {
    // The version request is not on the list: opening the create dialog sends it, and the walk
    // below may open that dialog again.
    return r.is<rq::Launch>() || r.is<rq::Install>() || r.is<rq::CancelInstall>() ||
           r.is<rq::KillLaunch>() || r.is<rq::RefreshAll>() || r.is<rq::RemoveAccount>() ||
           r.is<rq::RetryCreateLocal>();
}

// Which widgets the Space presses reached.
struct SpaceWatch : QObject {
    // A filter on the application sees each event before the widget it is meant for, whichever
    // window or dialog that widget belongs to.
    SpaceWatch() { QApplication::instance()->installEventFilter(this); }
    ~SpaceWatch() override { QApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The widget check makes the cast below valid. A press that a widget ignores is passed on
        // to its parent, so parents can show up in the list too.
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space && watched->isWidgetType()) {
            reached.push_back(static_cast<QWidget*>(watched));
        }
        // Lets the event through, so the press still does its work.
        return false;
    }
    std::vector<QWidget*> reached;
};

// One dialog with its ways in and out by keyboard. Sign-in is the exception, as its prompt comes
// and goes by message.
struct DialogCase {
    std::string name;
    // Opens the dialog by keyboard; returns what had the focus then.
    std::function<QWidget*(UiHarness&)> open;
    // The id of the control that takes the focus on opening. It is also used to find the dialog
    // and as the starting point of each walk.
    std::string first;
    std::function<void(UiHarness&)> close;
};

std::vector<DialogCase> dialog_cases() {
    return {
        {"create",
         [](UiHarness& h) -> QWidget* {
             // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns
             // nothing.
             EXPECT_TRUE(tab_to(h, std::string(ids::ADD_LOCAL_INSTANCE)));
             // Taken before Space, as opening the dialog moves the focus away.
             QWidget* opener = focused();
             space(h);
             // The versions come in with the dialog already open, so the test also covers that
             // their arrival leaves the focus on the name input.
             arrive_versions(h);
             return opener;
         },
         std::string(ids::LOCAL_NAME_INPUT),
         [](UiHarness& h) {
             EXPECT_TRUE(tab_to(h, "cancel-create-local"));
             space(h);
         }},
        {"advanced accounts",
         [](UiHarness& h) -> QWidget* {
             EXPECT_TRUE(tab_to(h, std::string(ids::OPEN_ACCOUNTS)));
             space(h);
             EXPECT_TRUE(tab_to(h, std::string(ids::ADD_ACCOUNT_ADVANCED)));
             // The opener sits in the accounts panel, not in the main window, and the focus has to
             // return there.
             QWidget* opener = focused();
             space(h);
             return opener;
         },
         std::string(ids::CLOSE_ADVANCED_ACCOUNTS),
         [](UiHarness& h) {
             // The Close button is also the first stop of this dialog, so the very first Space of
             // the walk below closes it.
             EXPECT_TRUE(tab_to(h, std::string(ids::CLOSE_ADVANCED_ACCOUNTS)));
             space(h);
         }},
        {"sign-in",
         [](UiHarness& h) -> QWidget* {
             EXPECT_TRUE(tab_to(h, ids::settings(remote(2))));
             // Nobody presses this button here; it just happens to have the focus when the prompt
             // arrives, and gets it back when the prompt is cleared.
             QWidget* opener = focused();
             sign_in_prompt(h, remote(2));
             return opener;
         },
         "auth-open-link", [](UiHarness& h) { h.send(fe::AuthPromptCleared{}); }},
    };
}

TEST(KeyboardFocus, ADialogHoldsTheFocusFromOpeningToClosing) {
    for (const auto& c : dialog_cases()) {
        SCOPED_TRACE(c.name);
        Window w;
        auto& h = *w.h;
        QWidget* opener = c.open(h);
        ASSERT_NE(opener, nullptr);
        // The first control serves as the way to the dialog: its nearest Modal is what must
        // contain every stop.
        QWidget* dialog = backdrop_of(h.find(c.first));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(id_of(focused()), c.first) << "the focus moves into the dialog";

        auto forward = round(h);
        auto backward = round(h, true);
        for (const auto* stops : {&forward, &backward}) {
            for (auto* stop : *stops) {
                // The null test comes first, since a focus that went nowhere has also left the
                // dialog.
                EXPECT_TRUE(stop != nullptr && dialog->isAncestorOf(stop)) << id_of(stop);
            }
        }
        EXPECT_GE(forward.size(), 2U);
        // The two rounds run in opposite directions and may start at different stops, so they are
        // compared as sets and not as lists.
        auto as_set = [](const std::vector<QWidget*>& v) {
            return std::set<QWidget*>(v.begin(), v.end());
        };
        EXPECT_EQ(as_set(forward), as_set(backward)) << "Shift+Tab visits the same controls";

        // Space at each stop: only the dialog hears it, and nothing beneath
        // acts. A control that closes the dialog gives the focus back to its
        // opener, where Space opens it again.
        h.requests();
        // Set up only now, after the rounds, and removed at the end of this case.
        SpaceWatch watch;
        // One pass for each stop: walk to the first control, then k more Tabs. With k at 2, Space
        // lands on the third control. Starting over each time is needed because the previous Space
        // may have moved the focus or closed the dialog.
        for (std::size_t k = 0; k < forward.size(); ++k) {
            if (!dialog->isVisible()) {
                // Had the focus gone anywhere else, the Space below would press some other
                // control.
                ASSERT_EQ(focused(), opener);
                space(h);
                ASSERT_TRUE(dialog->isVisible());
            }
            while (focused() == nullptr || id_of(focused()) != c.first) {
                tab(h);
            }
            for (std::size_t i = 0; i < k; ++i) {
                tab(h);
            }
            ASSERT_TRUE(dialog->isAncestorOf(focused())) << id_of(focused());
            // Drops the Space that may have reopened the dialog above; it went to the opener,
            // which lies outside the dialog.
            watch.reached.clear();
            space(h);
            for (auto* reached : watch.reached) {
                EXPECT_TRUE(dialog->isAncestorOf(reached)) << id_of(reached);
            }
            // Space on a select opens its list as a popup. It has to be closed, or it would take
            // the keys of the next pass.
            if (auto* popup = QApplication::activePopupWidget()) {
                popup->close();
                h.settle();
            }
            // A selection would mean that Space had pressed a settings button on a card beneath.
            EXPECT_FALSE(h.page().state().selected_instance.has_value());
            for (const auto& r : h.requests()) {
                EXPECT_FALSE(from_beneath(r));
            }
        }

        // The last control of the walk may have closed the dialog. The focus is then on the
        // opener, so Space opens it once more for the closing check.
        if (!dialog->isVisible()) {
            space(h);
        }
        ASSERT_TRUE(dialog->isVisible());
        c.close(h);
        EXPECT_FALSE(dialog->isVisible());
        // The same widget and not merely the same id: the opener has to have outlived the dialog.
        EXPECT_EQ(focused(), opener) << id_of(focused());
    }
}

TEST(KeyboardFocus, ADialogWhoseOpenerIsGoneGivesTheFocusToThePagesFirstControl) {
    Window w;
    auto& h = *w.h;
    ASSERT_TRUE(tab_to(h, ids::settings(remote(2))));
    sign_in_prompt(h, remote(2));
    ASSERT_EQ(id_of(focused()), "auth-open-link");
    auto list = world();
    // Index 2 is remote(2), whose settings button had the focus when the prompt came. Its card
    // goes away while the dialog is still open.
    list.erase(list.begin() + 2);
    h.send(vantor::test::instances_message(list));
    h.send(fe::AuthPromptCleared{});
    // The list now starts with remote(0), so its main button is the first control on the page.
    EXPECT_EQ(id_of(focused()), pages::instances::primary_action(list.front()).id);
}

// Each card's controls, then the next card's, in the order shown.
std::vector<std::string> card_stops(const std::vector<msg::InstanceView>& list) {
    // The id of the first button depends on the instance's status, so it is asked from the same
    // function the cards use.
    std::vector<std::string> out;
    for (const auto& v : list) {
        out.push_back(pages::instances::primary_action(v).id);
        out.push_back(ids::settings(v.handle.as_str()));
    }
    return out;
}

// The expected round of the main window without panels. It relies on the layout of world(), five
// instances of the backend and then the local ones.
std::vector<std::string> window_order(const std::vector<msg::InstanceView>& list) {
    std::vector<msg::InstanceView> remote(list.begin(), list.begin() + 5);
    std::vector<msg::InstanceView> local(list.begin() + 5, list.end());
    auto out = card_stops(remote);
    // Add local stands at the head of the local section, so it comes after the remote cards and
    // before the local ones.
    out.emplace_back(ids::ADD_LOCAL_INSTANCE);
    for (auto& s : card_stops(local)) {
        out.push_back(s);
    }
    // The command bar comes last, with Refresh as the final stop.
    for (auto id : {ids::OPEN_SETTINGS, ids::OPEN_BACKENDS, ids::OPEN_ACCOUNTS, ids::REFRESH}) {
        out.emplace_back(id);
    }
    return out;
}

TEST(KeyboardFocus, TabFollowsTheCardsAsTheyAreShownAlsoAfterTheyMove) {
    for (QSize size : {SMALL, LARGE}) {
        SCOPED_TRACE(size.width());
        Window w(size);
        auto& h = *w.h;
        auto order = window_order(world());
        // From a fresh start the first Tab goes to the first card.
        tab(h);
        EXPECT_EQ(id_of(focused()), order.front());
        // The focus is already on the first card, so the round starts at the stop after it and has
        // to be turned back.
        EXPECT_EQ(from(ids(round(h)), order.front()), order);

        // A refresh brings the backend's instances in another order.
        auto moved = world();
        // The backend's five go from 0, 1, 2, 3, 4 to 3, 4, 0, 1, 2, and the two local ones change
        // places. The handles stay the same, so only the order can make a difference.
        std::rotate(moved.begin(), moved.begin() + 3, moved.begin() + 5);
        std::swap(moved[5], moved[6]);
        h.send(vantor::test::instances_message(moved));
        order = window_order(moved);
        // Tab has to follow the new places on the screen, not the order in which the cards were
        // first made.
        EXPECT_EQ(from(ids(round(h)), order.front()), order);

        // Shift+Tab goes the same way back.
        auto back = ids(round(h, true));
        // A backward round read from its end is a forward one, so the same expected order serves
        // for both directions.
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(from(back, order.front()), order);
    }
}

// A panel, the control that opens it, and what has to hold about the order inside it.
struct PanelCase {
    std::string name;
    std::string opener;
    std::string close;
    // Pairs of a field and a button that acts on it.
    std::vector<std::pair<std::string, std::string>> field_before_button;
};

TEST(KeyboardFocus, APanelComesAfterTheListItsCloseFirstThenItsContentTopToBottom) {
    const std::string h1 = "local:aa";
    const std::vector<PanelCase> cases = {
        {"details",
         ids::settings(h1),
         std::string(ids::CLOSE_INSTANCE_DETAILS),
         {{std::string(ids::MEMORY_INPUT), ids::save_memory(h1)},
          {std::string(ids::MEMORY_INPUT), ids::clear_memory(h1)},
          {"jvm-options-input", ids::save_jvm_opts(h1)},
          {"java-path-input", ids::java_set(h1)},
          {"java-path-input", ids::java_browse(h1)}}},
        {"backends",
         std::string(ids::OPEN_BACKENDS),
         std::string(ids::CLOSE_BACKEND_SETTINGS),
         {{std::string(ids::BACKEND_URL_INPUT), std::string(ids::BACKEND_PANEL_ADD)},
          {std::string(ids::BACKEND_URL_INPUT), ids::backend_panel_remove(PACKS)}}},
        {"accounts",
         std::string(ids::OPEN_ACCOUNTS),
         std::string(ids::CLOSE_ACCOUNTS),
         {{std::string(ids::OFFLINE_NICKNAME_INPUT), std::string(ids::ADD_OFFLINE)}}},
        {"launcher settings",
         std::string(ids::OPEN_SETTINGS),
         std::string(ids::CLOSE_GLOBAL_SETTINGS),
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        auto& h = *w.h;
        // Something typed, so that the buttons on the fields can be pressed.
        const auto& inputs = h.page().inputs();
        // Typed before the panel opens, which works because the page owns these inputs. A disabled
        // button is no Tab stop, and would be missing from the round.
        inputs.memory->set_text("1024");
        inputs.jvm_options->set_text("-Xss4M");
        inputs.offline_nickname->set_text("Steve");
        inputs.backend_url->set_text("https://more.example.com/m.json");
        ASSERT_TRUE(h.click(c.opener));
        auto order = ids(round(h));
        // The position of an id in the round. A missing one is reported and counts as the end, so
        // the comparisons after it still run.
        auto at = [&](const std::string& id) {
            auto it = std::find(order.begin(), order.end(), id);
            EXPECT_NE(it, order.end()) << id;
            return it - order.begin();
        };
        // The list, then the panel from its Close on, then the command bar.
        const auto list = card_stops(world());
        // Directly after the last control of the last card, with no stop in between.
        EXPECT_EQ(at(c.close), at(list.back()) + 1);
        EXPECT_LT(at(c.close), at(std::string(ids::OPEN_SETTINGS)));
        // With Refresh at the end, the round began at the top of the list, so the positions can be
        // compared without wrapping around.
        EXPECT_EQ(order.back(), std::string(ids::REFRESH));
        for (const auto& [field, button] : c.field_before_button) {
            EXPECT_LT(at(field), at(button)) << field << " before " << button;
            // Close comes first in the panel, so a keyboard user can leave it without passing
            // through its fields.
            EXPECT_GT(at(field), at(c.close)) << field;
            EXPECT_LT(at(button), at(std::string(ids::OPEN_SETTINGS))) << button;
        }
    }
}

// A way for the focused control to disappear, and the control that should have the focus
// afterwards.
struct GoneCase {
    std::string name;
    // Puts the focus on a control and makes it go; returns the neighbour
    // the focus should move to.
    std::function<std::string(UiHarness&)> run;
};

TEST(KeyboardFocus, WhenTheFocusedControlGoesItsNeighbourTakesTheFocus) {
    const std::vector<GoneCase> cases = {
        {"dismissed notifications",
         [](UiHarness& h) {
             for (auto& notice : vantor::test::showcase_notices()) {
                 h.send(std::move(notice));
             }
             // Reads the list anew on each call, as it gets shorter with every dismissal.
             auto entries = [&] { return h.entities.notifications.read().entries; };
             EXPECT_TRUE(tab_to(h, ids::dismiss_notification(entries()[1].id)));
             // Fetched before the dismissal: afterwards the list has moved up and index 2 no
             // longer means this entry.
             const auto third = ids::dismiss_notification(entries()[2].id);
             space(h);  // the middle one: the one below takes its place
             EXPECT_EQ(id_of(focused()), third);
             space(h);  // the last one: the one above
             return ids::dismiss_notification(entries()[0].id);
         }},
        {"a disabled Refresh",
         [](UiHarness& h) {
             EXPECT_TRUE(tab_to(h, std::string(ids::REFRESH)));
             space(h);
             // Refresh is disabled while a backend is loading, and a disabled control cannot keep
             // the focus.
             h.send(vantor::test::backends_message(
                 {vantor::test::backend(PACKS, msg::FetchState::Loading{})}));
             // Refresh is the last stop of the window, so there is no neighbour after it and the
             // one before takes over.
             return std::string(ids::OPEN_ACCOUNTS);
         }},
        {"a closed details panel",
         [](UiHarness& h) {
             EXPECT_TRUE(tab_to(h, ids::settings("local:bb")));
             space(h);
             EXPECT_TRUE(tab_to(h, std::string(ids::CLOSE_INSTANCE_DETAILS)));
             space(h);
             // Close was the panel's first stop, and everything in the panel goes with it. The
             // next control still there is the first of the command bar, so the focus does not
             // return to the card that opened the panel.
             return std::string(ids::OPEN_SETTINGS);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        auto& h = *w.h;
        // Runs first, since the expected id may depend on what is left once the control is gone.
        auto expected = c.run(h);
        EXPECT_EQ(id_of(focused()), expected);
    }
}

}  // namespace
}  // namespace frontend
