#pragma once

// Test helpers of the window: the application, a stand-in backend that
// plays its side of the two queues, fixtures of instances, backends and
// accounts, and element lookups by id. Used by the tests, the screenshots and
// the benchmark.

#include <QApplication>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "bridge/handle.hpp"
#include "bridge/message.hpp"
#include "frontend/entity.hpp"
#include "frontend/frontend.hpp"
#include "frontend/timers_test_support.hpp"
#include "utils/system/opener_test_support.hpp"

namespace vantor::test {

namespace msg = bridge::message;

// The one application of the process, made on first use (offscreen unless
// the environment says otherwise).
QApplication& ui_application();

// The backend's side of the queues: what it sends reaches the window's pump;
// what the window sends is kept for the test.
class BackendDouble {
  public:
    BackendDouble();
    void send(msg::MessageToFrontend message) const;
    // Every request sent since the last call, oldest first.
    std::vector<msg::MessageToBackend> requests();
    // Drops the backend's sending end: the pump sees the queue close.
    void close();

    bridge::handle::BackendSender backend_sender;
    bridge::handle::FrontendReceiver frontend_receiver;

  private:
    explicit BackendDouble(bridge::handle::Queues queues);
    std::optional<bridge::handle::FrontendSender> frontend_sender_;
    bridge::handle::BackendReceiver backend_receiver_;
};

// A main window over the double, with a test clock and a recording opener;
// the update check is already over unless `skip_update` is false.
struct UiHarness {
    explicit UiHarness(
        bool skip_update = true, QSize size = {1280, 820},
        std::optional<frontend::pages::instances::Extensions> extensions = std::nullopt);
    ~UiHarness();

    // Renders and delivers until nothing is pending.
    void settle();
    // Sends from the backend and settles.
    void send(msg::MessageToFrontend message);
    // The first visible widget with that element id, or null.
    template <class W = QWidget>
    W* find(const std::string& id) const {
        for (auto* w : window->findChildren<W*>(QString::fromStdString(id))) {
            if (w->isVisible()) {
                return w;
            }
        }
        return nullptr;
    }
    // Clicks the visible, enabled button or checkbox with that id and
    // settles; false when there is none.
    [[nodiscard]] bool click(const std::string& id);
    std::vector<msg::MessageToBackend> requests() { return backend.requests(); }
    frontend::pages::instances::InstancesPage& page() const;
    void save(const std::string& path);

    BackendDouble backend;
    std::shared_ptr<ManualTimers> clock;
    std::shared_ptr<RecordingOpener> opener;
    frontend::entity::DataEntities entities;
    int quits = 0;
    std::unique_ptr<frontend::MessagePump> pump;
    std::unique_ptr<frontend::MainWindow> window;
};

// A Tab key press sent to `receiver`.
void press_tab(QWidget* receiver);
// Shift+Tab as the toolkit reports it.
void press_shift_tab(QWidget* receiver);
// A press and a release of Space.
void press_space(QWidget* receiver);
// Gives `control` the focus as the keyboard moves it: a Tab press marks its
// window as one the keyboard moves through, as the user's first one does.
void focus_by_keyboard(QWidget* control);

// Fixtures.
msg::InstanceView instance(const std::string& handle, const std::string& name,
                           msg::InstanceLiveStatus status = msg::InstanceLiveStatus::Installed{},
                           std::optional<std::string> backend_url = std::nullopt);
msg::InstanceTaskView task(const std::string& label, std::uint64_t current, std::uint64_t total,
                           bool bytes = false, bool finished = false);
msg::BackendStatus backend(const std::string& url, msg::FetchState state, bool in_settings = true,
                           bool used = false);
msg::AccountView account(const std::string& name, auth::providers::AuthProviderConfig provider,
                         std::uint8_t id_byte = 1);
utils::url::Url url(const std::string& text);

msg::MessageToFrontend instances_message(std::vector<msg::InstanceView> list);
msg::MessageToFrontend backends_message(std::vector<msg::BackendStatus> list);
msg::MessageToFrontend accounts_message(std::vector<msg::AccountView> list);
msg::MessageToFrontend update_message(const msg::UpdateState& state);
msg::MessageToFrontend settings_message(std::string language, bool hide_after = false,
                                        bool hide_names = false);

// A full fixture: several backends with instances in every status, local
// instances and accounts.
struct Showcase {
    std::vector<msg::BackendStatus> backends;
    std::vector<msg::InstanceView> instances;
    std::vector<msg::AccountView> accounts;
};
Showcase showcase();
// Sends the showcase's backends, accounts and instances.
void fill(UiHarness& h, const Showcase& s);
// Notices of each level as the backend words them.
std::vector<msg::MessageToFrontend> showcase_notices();
// The failure of a file whose bytes are not the expected ones: two hashes of
// 40 digits, each one word wider than a line of the details panel.
std::string hash_failure();

}  // namespace vantor::test
