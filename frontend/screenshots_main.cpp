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
#include "frontend/screenshots_test_support.hpp"
#include "frontend/theme.hpp"
#include "frontend/widgets.hpp"
#include "i18n/text.hpp"

namespace {

namespace msg = bridge::message;
namespace fe = msg::to_frontend;
using vantor::test::Shot;
using vantor::test::UiHarness;

void fill(UiHarness& h) {
    vantor::test::fill(h, vantor::test::showcase());
}

void notify(UiHarness& h) {
    for (auto& notice : vantor::test::showcase_notices()) {
        h.send(std::move(notice));
    }
}

template <class State>
void update(UiHarness& h, State state) {
    h.send(fe::UpdateState{msg::UpdateState{state}});
}

// Buttons and checkboxes in each of their looks, enabled and disabled, on a
// panel's background.
QImage control_states(UiHarness& h) {
    namespace w = frontend::widgets;
    namespace theme = frontend::theme;
    auto* sheet = new w::Box(h.window.get());
    sheet->set_colours(theme::palette().panel, theme::palette().border);
    auto* grid = new QGridLayout(sheet);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setSpacing(10);
    grid->addWidget(w::label(sheet, w::small_muted(), "enabled"), 0, 1);
    grid->addWidget(w::label(sheet, w::small_muted(), "disabled"), 0, 2);
    const char* kinds[] = {"plain", "primary", "danger", "selected"};
    for (int row = 0; row < 4; ++row) {
        grid->addWidget(w::label(sheet, w::small_muted(), kinds[row]), row + 1, 0);
        for (int column = 0; column < 2; ++column) {
            auto* b = new w::Button(sheet);
            b->set_label(row == 2 ? "Delete" : row == 3 ? "Fabric" : "Create");
            b->set_primary(row == 1);
            b->set_danger(row == 2);
            b->set_selected(row == 3);
            b->setEnabled(column == 0);
            grid->addWidget(b, row + 1, column + 1);
        }
    }
    for (int column = 0; column < 2; ++column) {
        for (int checked = 0; checked < 2; ++checked) {
            auto* c = new w::CheckBox(sheet);
            c->set_label(checked != 0 ? "Checked" : "Show snapshots");
            c->setChecked(checked != 0);
            c->setEnabled(column == 0);
            grid->addWidget(c, 5 + checked, column + 1);
        }
    }
    grid->addWidget(w::label(sheet, w::small_muted(), "checkbox"), 5, 0);
    auto* card = new w::Box(sheet);
    card->setFixedSize(280, 2 * frontend::component::TASK_ROW_HEIGHT + 24);
    grid->addWidget(w::label(sheet, w::small_muted(), "task rows"), 7, 0);
    grid->addWidget(card, 7, 1, 1, 2);
    sheet->adjustSize();
    sheet->show();
    h.settle();
    QImage image = sheet->grab().toImage();
    QPainter p(&image);
    auto at = card->geometry().topLeft() + QPoint(10, 8);
    frontend::component::paint_task_row(
        p, QRect(at, QSize(260, frontend::component::TASK_ROW_HEIGHT)), "Downloading", 0.45F);
    at.ry() += frontend::component::TASK_ROW_HEIGHT + 6;
    frontend::component::paint_task_row(
        p, QRect(at, QSize(260, frontend::component::TASK_ROW_HEIGHT)), "Checking", 0.8F);
    return image;
}

// Panels and dialogs are also drawn at the window's minimum size, in both
// languages, into "min-en" and "min-ru".
bool drawn_at_minimum(const std::string& name) {
    for (const char* prefix :
         {"update-", "empty", "instances", "panel-", "dialog-", "details-", "create-"}) {
        if (name.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path dir = argc > 1 ? argv[1] : "build/screenshots";
    std::filesystem::create_directories(dir);
    using U = msg::UpdateState;
    std::vector<Shot> shots = {
        {"update-checking", false, [](UiHarness& h) { update(h, U::Checking{}); }},
        {"update-downloading", false,
         [](UiHarness& h) {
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
             fill(h);
             for (auto* bar : h.window->findChildren<QScrollBar*>()) {
                 bar->setValue(bar->maximum());
             }
         }},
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
    shots.push_back({"controls", false, [](UiHarness&) {}, {1280, 820}, control_states});
    const auto count = shots.size();
    std::set<std::string> small_names;
    for (std::size_t i = 0; i < count; ++i) {
        std::string base = shots[i].name;
        if (base.ends_with("-ru")) {
            base.resize(base.size() - 3);
        }
        if (!drawn_at_minimum(base) || !small_names.insert(base).second) {
            continue;
        }
        for (bool russian : {false, true}) {
            Shot small = shots[i];
            small.name = (russian ? "min-ru/" : "min-en/") + base;
            small.russian = russian;
            small.size = {720, 420};
            if (!small.name.ends_with("-search")) {
                small.capture = {};
            }
            shots.push_back(std::move(small));
        }
    }
    std::filesystem::create_directories(dir / "min-en");
    std::filesystem::create_directories(dir / "min-ru");
    for (const auto& shot : shots) {
        i18n::text::set_lang(shot.russian ? i18n::text::Lang::Russian : i18n::text::Lang::English);
        UiHarness h(shot.name.rfind("update-", 0) != 0, shot.size);
        h.send(vantor::test::settings_message(shot.russian ? "ru" : "en"));
        shot.setup(h);
        auto path = dir / (shot.name + ".png");
        if (shot.capture) {
            h.settle();
            shot.capture(h).save(QString::fromStdString(path.string()));
        } else {
            h.save(path.string());
        }
        fmt::print("{}\n", path.string());
    }
    return 0;
}
