// Writes a PNG of each screen state of the window, drawn offscreen from the
// test fixtures, into the folder given (default build/screenshots).

#include <fmt/format.h>

#include <QScrollBar>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "frontend/harness.hpp"
#include "frontend/screenshots.hpp"
#include "i18n/text.hpp"

namespace {

namespace msg = bridge::message;
namespace fe = msg::to_frontend;
using vantor::test::Shot;
using vantor::test::UiHarness;

void fill(UiHarness& h) {
    auto s = vantor::test::showcase();
    h.send(vantor::test::backends_message(s.backends));
    h.send(vantor::test::accounts_message(s.accounts));
    h.send(vantor::test::instances_message(s.instances));
}

void notify(UiHarness& h) {
    h.send(
        fe::Notification{msg::share("Installed Survival Plus"), msg::NotificationLevel::Success});
    h.send(fe::Notification{msg::share("Launch failed: the game could not start: Java not found"),
                            msg::NotificationLevel::Error});
}

template <class State>
void update(UiHarness& h, State state) {
    h.send(fe::UpdateState{msg::UpdateState{state}});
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
                                   msg::AuthMessage{msg::AuthMessage::LinkCode{
                                       "https://www.microsoft.com/link", "ABCD-EFGH"}}});
         }},
        {"dialog-sign-in-ru", true,
         [](UiHarness& h) {
             fill(h);
             h.send(fe::AuthPrompt{msg::AuthPromptContext::AddAccount{},
                                   msg::AuthMessage{msg::AuthMessage::Link{
                                       "https://account.ely.by/oauth2/v1?client_id=vantor"}}});
         }},
    };
    for (auto& shot : vantor::test::details_shots()) {
        shots.push_back(std::move(shot));
    }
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
