// Writes a PNG of each screen state of the window, drawn offscreen from the
// test fixtures, into the folder given (default build/screenshots).

#include <fmt/format.h>

#include <QGridLayout>
#include <QPainter>
#include <QScrollBar>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "frontend/component/progress.hpp"
#include "frontend/harness_test_support.hpp"
#include "frontend/pages/instances/card.hpp"
#include "frontend/screenshots_test_support.hpp"
#include "frontend/select.hpp"
#include "frontend/theme.hpp"
#include "frontend/widgets.hpp"
#include "i18n/text.hpp"

namespace {

namespace msg = bridge::message;
namespace fe = msg::to_frontend;
using vantor::test::Shot;
using vantor::test::UiHarness;

// Ties the harness fill to the showcase fixture, which gives it the one-argument shape a Shot's
// setup takes, so the table in main can name it directly.
void fill(UiHarness& h) {
    vantor::test::fill(h, vantor::test::showcase());
}

// Needs no instances of its own, so a shot can use it with or without fill; each notice is moved
// into a message of its own.
void notify(UiHarness& h) {
    for (auto& notice : vantor::test::showcase_notices()) {
        h.send(std::move(notice));
    }
}

// Presses Tab until the keyboard focus is on the first control whose id
// starts with `prefix`, as a user finds it.
void tab_to(UiHarness& h, const std::string& prefix) {
    // The cap ends the search when no control matches, since Tab would otherwise go round the
    // focus chain without end. The focus then stays where the last press left it.
    for (int i = 0; i < 200; ++i) {
        auto* at = QApplication::focusWidget();
        if (at != nullptr && at->objectName().startsWith(QString::fromStdString(prefix))) {
            return;
        }
        // With nothing focused yet, the first Tab goes to the window itself. The focus is read
        // again only after settling, so the check sees where this press led.
        vantor::test::press_tab(at != nullptr ? at : h.window.get());
        h.settle();
    }
}

// The keyboard focus on a card's primary Install button.
void focus_install(UiHarness& h) {
    // The cards have to exist before Tab can reach a button on one of them.
    fill(h);
    tab_to(h, "install-");
}

// Space on the control with the keyboard focus.
void press_space(UiHarness& h) {
    // Without a focused control nothing is pressed, and the call only settles the window.
    if (auto* at = QApplication::focusWidget()) {
        vantor::test::press_space(at);
    }
    h.settle();
}

// The create dialog opened by keyboard, the focus moved on to the version
// select.
void focus_in_create(UiHarness& h) {
    fill(h);
    tab_to(h, "add-local-instance");
    press_space(h);
    // Sent once the dialog is open, as the answer it waits for: 1.21.4 leads, two releases are on
    // offer and the last field carries no error. The Tab presses that follow then start from
    // inside the dialog.
    h.send(fe::LocalCreateVersions{"1.21.4",
                                   msg::share(std::vector<std::pair<std::string, std::string>>{
                                       {"1.21.4", "release"}, {"1.21.3", "release"}}),
                                   std::nullopt});
    tab_to(h, "minecraft-version-select");
}

// The sign-in prompt over a card whose Settings had the focus.
void focus_in_sign_in(UiHarness& h) {
    fill(h);
    // A second showcase, read only for the handle. This relies on the fixture giving the same
    // handles on each call, as the cards came from the one inside fill.
    auto s = vantor::test::showcase();
    tab_to(h, "settings-" + s.instances[0].handle.as_str());
    // Sent last, while the card's Settings still has the focus; sent earlier, the Tab presses
    // would start with the prompt already open.
    h.send(fe::AuthPrompt{msg::AuthPromptContext::Instance{s.instances[0].handle},
                          auth::flow::AuthMessage{auth::flow::AuthMessage::LinkCode{
                              "https://www.microsoft.com/link", "ABCD-EFGH"}}});
}

// The details panel opened by keyboard, the focus Tabbed on to the first
// Save below the Memory field.
void focus_in_details(UiHarness& h) {
    fill(h);
    // The id is "settings-" followed by an instance's handle, written out here, so it has to
    // change along with the fixture's handle.
    tab_to(h, "settings-local:7d1b2c3a");
    press_space(h);
    // Leaves out the handle that ends the id, as tab_to compares only the start.
    tab_to(h, "save-memory-");
}

// Wraps a bare state first in msg::UpdateState and then in the message, so a shot names only the
// state it wants to show.
template <class State>
void update(UiHarness& h, State state) {
    h.send(fe::UpdateState{msg::UpdateState{state}});
}

// Buttons in each role and state, checkboxes enabled and disabled, text
// inputs and selects in each state, each with the keyboard focus where it can
// hold it, and task rows of one line, two lines and a shortened label, on a
// panel's background.
QImage control_states(UiHarness& h) {
    namespace w = frontend::widgets;
    namespace theme = frontend::theme;
    using S = theme::ButtonState;
    // A child of the window, which owns it from here on; the controls below are in turn owned by
    // the sheet.
    auto* sheet = new w::Box(h.window.get());
    sheet->set_colours(theme::palette().panel, theme::palette().border);
    auto* grid = new QGridLayout(sheet);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setSpacing(10);
    // Drawn one at a time with the keyboard focus, into the sheet's picture.
    std::vector<QWidget*> focused;
    // The first four names follow the order of theme::BUTTON_STATES, as the same column number
    // picks both the heading and the state. The fifth has no entry there and is handled apart.
    const char* states[] = {"normal", "hover", "pressed", "disabled", "focused"};
    for (int column = 0; column < 5; ++column) {
        grid->addWidget(w::label(sheet, w::small_muted(), states[column]), 0, column + 1);
    }
    const char* kinds[] = {"plain", "primary", "danger"};
    for (int row = 0; row < 3; ++row) {
        grid->addWidget(w::label(sheet, w::small_muted(), kinds[row]), row + 1, 0);
        for (int column = 0; column < 5; ++column) {
            auto* b = new w::Button(sheet);
            b->set_label(row == 2 ? "Delete" : "Create");
            b->set_primary(row == 1);
            b->set_danger(row == 2);
            // Columns 0 to 3 force the look through the button's own flags. Column 4 keeps a plain
            // enabled button and only queues it, because a single control at a time can hold the
            // focus.
            if (column < 4) {
                b->setEnabled(theme::BUTTON_STATES[column] != S::Disabled);
                // Qt sets this attribute when the pointer is over a widget; setting it by hand
                // gives the hover look with no pointer there.
                b->setAttribute(Qt::WA_UnderMouse, theme::BUTTON_STATES[column] == S::Hover);
                b->setDown(theme::BUTTON_STATES[column] == S::Pressed);
            } else {
                focused.push_back(b);
            }
            grid->addWidget(b, row + 1, column + 1);
        }
    }
    // The current choice is disabled so it cannot be chosen again; a
    // disabled group around it dims it.
    grid->addWidget(w::label(sheet, w::small_muted(), "selected"), 4, 0);
    // Column 0 has an enabled group and lands in grid column 1, under "normal"; column 1 has a
    // disabled group and lands in grid column 4, under "disabled". The button itself is disabled
    // in both.
    for (int column = 0; column < 2; ++column) {
        auto* group = new QWidget(sheet);
        auto* b = new w::Button(group);
        b->set_label("Fabric");
        b->set_selected(true);
        b->setEnabled(false);
        // The group has no layout, so the button is placed by hand and the group is fixed to the
        // same 110 by 28.
        b->setGeometry(0, 0, 110, 28);
        group->setFixedSize(110, 28);
        group->setEnabled(column == 0);
        grid->addWidget(group, 4, column == 0 ? 1 : 4);
    }
    grid->addWidget(w::label(sheet, w::small_muted(), "checkbox"), 5, 0);
    for (int column = 0; column < 5; ++column) {
        auto* c = new w::CheckBox(sheet);
        // Odd columns are checked and columns 2 and 3 disabled: enabled unchecked, enabled
        // checked, disabled unchecked, disabled checked, then an enabled unchecked box for the
        // focus.
        bool checked = column % 2 == 1;
        c->set_label(checked ? "Checked" : "Show snapshots");
        c->setChecked(checked);
        c->setEnabled(column < 2 || column == 4);
        if (column == 4) {
            focused.push_back(c);
        }
        grid->addWidget(c, 5, column + 1);
    }
    const char* field_states[] = {"empty", "typed", "focused", "disabled"};
    for (int column = 0; column < 4; ++column) {
        grid->addWidget(w::label(sheet, w::small_muted(), field_states[column]), 6, column + 1);
    }
    grid->addWidget(w::label(sheet, w::small_muted(), "input"), 7, 0);
    grid->addWidget(w::label(sheet, w::small_muted(), "select"), 8, 0);
    for (int column = 0; column < 4; ++column) {
        auto* input = new w::TextInput(sheet);
        input->set_placeholder("Instance name");
        auto* select = new frontend::select::SearchableSelect(sheet);
        select->set_texts("Select version", "Search versions", "No versions");
        // Column 0 stays without a value and so shows the placeholders; the typed, focused and
        // disabled columns hold one.
        if (column > 0) {
            input->set_text("My World");
            select->set_selection("1.21.4");
        }
        // The casts give both pointers one type, which the braced list needs to be looped over.
        for (QWidget* field : {static_cast<QWidget*>(input), static_cast<QWidget*>(select)}) {
            field->setEnabled(column != 3);
            if (column == 2) {
                focused.push_back(field);
            }
        }
        grid->addWidget(input, 7, column + 1);
        grid->addWidget(select, 8, column + 1);
    }
    const QString rows[] = {
        QString::fromUtf8("Проверка файлов установки \u00b7 12/40"),
        QString::fromUtf8("Загрузка файлов установки \u00b7 1.5 / 10.0 МБ"),
        QString::fromUtf8("Загрузка очень длинного списка файлов установки с сервера сборки "
                          "\u00b7 1.5 / 10.0 МБ")};
    const float fractions[] = {0.3F, 0.15F, 0.6F};
    constexpr int ROW_WIDTH = frontend::pages::instances::CARD_INNER_WIDTH;
    int rows_height = 0;
    for (const auto& text : rows) {
        // Each row is measured at the width it is later painted at, with a gap of 6 after it.
        rows_height += frontend::component::task_row_height(text, ROW_WIDTH) + 6;
    }
    // An empty box that only reserves the space; the rows are painted over it in the finished
    // picture. Painting starts 10 in and 8 down, so the extra 20 and 12 leave 10 at each side, 8
    // above and, with the last gap of 6, 10 below.
    auto* card = new w::Box(sheet);
    card->setFixedSize(ROW_WIDTH + 20, rows_height + 12);
    grid->addWidget(w::label(sheet, w::small_muted(), "task rows"), 9, 0);
    grid->addWidget(card, 9, 1, 1, 4);
    // The sheet is in no layout of the window, so it takes its size from its grid here. The
    // control positions used below are final only after this and the settling.
    sheet->adjustSize();
    sheet->show();
    h.settle();
    // Showing the sheet may leave a control focused, and its ring would then stay in the base
    // picture.
    if (auto* any = QApplication::focusWidget()) {
        any->clearFocus();
    }
    QImage image = sheet->grab().toImage();
    QPainter p(&image);
    // Gives each queued control the focus in turn and copies just its patch over the base picture,
    // so rings that cannot exist together appear side by side.
    for (auto* control : focused) {
        vantor::test::focus_by_keyboard(control);
        h.settle();
        // Four pixels more on each side take in a ring drawn around the control and stay clear of
        // the neighbours, which are 10 apart. The queued controls are direct children of the
        // sheet, so their geometry is already in the sheet's coordinates.
        const QRect place = control->geometry().adjusted(-4, -4, 4, 4);
        p.drawImage(place.topLeft(), sheet->grab(place).toImage());
    }
    auto at = card->geometry().topLeft() + QPoint(10, 8);
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        // The painted row's return value moves the next one down, so it has to agree with
        // task_row_height for the rows to fit the card.
        at.ry() += frontend::component::paint_task_row(p, at, ROW_WIDTH, rows[i], fractions[i]) + 6;
    }
    return image;
}

// The backends panel with long failing states on a long and a short URL.
void backends_failing(UiHarness& h) {
    auto failed = [] {
        return msg::FetchState::Failed{msg::share("HTTP status 503 Service Unavailable")};
    };
    // No instances are filled in: the panel is drawn over an empty window, with two failed
    // backends above two loaded ones.
    h.send(vantor::test::backends_message({
        vantor::test::backend(
            "https://a-very-long-mirror-host-name-for-testing.modpacks.example.com/"
            "releases/stable/channel/instance_manifest.json",
            failed()),
        vantor::test::backend("https://broken.example.net/m.json", failed()),
        vantor::test::backend("https://mods.example.org/a.json", msg::FetchState::Loaded{1}),
        vantor::test::backend("https://mods.example.org/b/", msg::FetchState::Loaded{22}, false,
                              true),
    }));
    static_cast<void>(h.click("open-backends"));
}

// Panels and dialogs are also drawn at the window's minimum size, in both
// languages, into "min-en" and "min-ru".
bool drawn_at_minimum(const std::string& name) {
    // "empty" and "instances" have no dash, so they match the bare names as well as longer ones
    // such as "instances-end". The control sheet matches none of these and is drawn once.
    for (const char* prefix :
         {"update-", "empty", "instances", "panel-", "dialog-", "details-", "create-"}) {
        if (name.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Collects the shots first, adds the small copies, and only then draws, so the table is complete
// before any window exists.
int main(int argc, char** argv) {
    std::filesystem::path dir = argc > 1 ? argv[1] : "build/screenshots";
    std::filesystem::create_directories(dir);
    using U = msg::UpdateState;
    std::vector<Shot> shots = {
        {"update-checking", false, [](UiHarness& h) { update(h, U::Checking{}); }},
        {"update-downloading", false,
         [](UiHarness& h) {
             // These are 1.5 and 10 times 1048576, so the bar stands at 15 percent.
             update(h, U::Downloading{1572864, 10485760});
         }},
        {"update-applying", true, [](UiHarness& h) { update(h, U::Applying{}); }},
        {"update-failed", false,
         [](UiHarness& h) {
             update(h, U::Failed{false, msg::share("checksum mismatch")});
             notify(h);
         }},
        {"update-failed-network", true,
         [](UiHarness& h) {
             update(h, U::Failed{true, msg::share("")});
         }},
        {"update-read-only", false, [](UiHarness& h) { update(h, U::ReadOnlyFilesystem{}); }},
        {"empty", false, [](UiHarness&) {}},
        {"empty-ru", true, [](UiHarness&) {}},
        {"instances", false, fill},
        {"instances-ru", true, fill},
        {"instances-end", false,
         [](UiHarness& h) {
             // The scroll bars have a range only once the cards are there; before that their
             // maximum would leave the list at the top.
             fill(h);
             for (auto* bar : h.window->findChildren<QScrollBar*>()) {
                 bar->setValue(bar->maximum());
             }
         }},
        {"instances-focus", false, focus_install},
        {"instances-focus-ru", true, focus_install},
        {"instances-notifications", false,
         [](UiHarness& h) {
             fill(h);
             notify(h);
         }},
        {"panel-backends", false,
         [](UiHarness& h) {
             fill(h);
             static_cast<void>(h.click("open-backends"));
         }},
        {"panel-backends-failing", false, backends_failing},
        {"panel-backends-failing-ru", true, backends_failing},
        {"panel-accounts-empty", false,
         [](UiHarness& h) { static_cast<void>(h.click("open-accounts")); }},
        {"panel-accounts-empty-ru", true,
         [](UiHarness& h) { static_cast<void>(h.click("open-accounts")); }},
        {"panel-accounts", true,
         [](UiHarness& h) {
             fill(h);
             static_cast<void>(h.click("open-accounts"));
         }},
        {"panel-settings", false,
         [](UiHarness& h) {
             fill(h);
             static_cast<void>(h.click("open-settings"));
             static_cast<void>(h.click("delete-all-launcher-data"));
         }},
        {"dialog-advanced-accounts", false,
         [](UiHarness& h) {
             fill(h);
             static_cast<void>(h.click("open-accounts"));
             static_cast<void>(h.click("settings-add-account-advanced"));
         }},
        {"dialog-sign-in", false,
         [](UiHarness& h) {
             fill(h);
             auto s = vantor::test::showcase();
             h.send(fe::AuthPrompt{msg::AuthPromptContext::Instance{s.instances[0].handle},
                                   auth::flow::AuthMessage{auth::flow::AuthMessage::LinkCode{
                                       "https://www.microsoft.com/link", "ABCD-EFGH"}}});
         }},
        {"dialog-create-focus", false, focus_in_create},
        {"dialog-sign-in-focus", false, focus_in_sign_in},
        {"panel-details-focus", false, focus_in_details},
        {"dialog-sign-in-ru", true,
         [](UiHarness& h) {
             fill(h);
             h.send(fe::AuthPrompt{msg::AuthPromptContext::AddAccount{},
                                   auth::flow::AuthMessage{auth::flow::AuthMessage::Link{
                                       "https://account.ely.by/oauth2/v1?client_id=vantor"}}});
         }},
    };
    for (auto& shot : vantor::test::details_shots()) {
        shots.push_back(std::move(shot));
    }
    shots.push_back({"controls", false, [](UiHarness&) {}, {1280, 800}, control_states});
    // Taken before the loop, which appends to the same vector, so the small copies are not visited
    // themselves.
    const auto count = shots.size();
    std::set<std::string> small_names;
    for (std::size_t i = 0; i < count; ++i) {
        // A copy and not a reference, because push_back may move the vector's elements.
        std::string base = shots[i].name;
        if (base.ends_with("-ru")) {
            base.resize(base.size() - 3);
        }
        // The name is recorded only if it passes the first test. "instances" and "instances-ru"
        // both give "instances", so the second is skipped and one pair of small shots is made.
        if (!drawn_at_minimum(base) || !small_names.insert(base).second) {
            continue;
        }
        // Both languages come from whichever shot was met first, so a screen listed in one
        // language still gets both small pictures.
        for (bool russian : {false, true}) {
            Shot small = shots[i];
            small.name = (russian ? "min-ru/" : "min-en/") + base;
            small.russian = russian;
            small.size = {720, 420};
            // Without a capture the whole window is saved, which is what the minimum size is meant
            // to show. A search shot keeps its own, as the popup is a separate window that a plain
            // picture of the main one would miss.
            if (!small.name.ends_with("-search")) {
                small.capture = {};
            }
            shots.push_back(std::move(small));
        }
    }
    // The small shots carry the folder in their name, so the folders must exist before the first
    // save.
    std::filesystem::create_directories(dir / "min-en");
    std::filesystem::create_directories(dir / "min-ru");
    // Each shot gets a harness of its own, so focus, panels and messages do not carry over. The
    // language is set outside the harness, and therefore again for each shot.
    for (const auto& shot : shots) {
        i18n::text::set_lang(shot.russian ? i18n::text::Lang::Russian : i18n::text::Lang::English);
        UiHarness h(shot.name.rfind("update-", 0) != 0, shot.size);
        // Gives the settings the same language as the one just set, so the two do not disagree.
        h.send(vantor::test::settings_message(shot.russian ? "ru" : "en"));
        shot.setup(h);
        auto path = dir / (shot.name + ".png");
        if (shot.capture) {
            // The capture takes its picture at once, so pending work has to be done first.
            h.settle();
            shot.capture(h).save(QString::fromStdString(path.string()));
        } else {
            h.save(path.string());
        }
        fmt::print("{}\n", path.string());
    }
    return 0;
}
