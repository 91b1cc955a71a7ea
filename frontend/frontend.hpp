#pragma once

// The user interface's entry, and the pieces it is built from: the main
// window, the message pump and the window's bounds.

#include <QMainWindow>
#include <QObject>
#include <QRectF>
#include <filesystem>
#include <memory>
#include <optional>

#include "bridge/handle.hpp"
#include "frontend/entity.hpp"
#include "frontend/focus.hpp"
#include "frontend/pages/instances/page.hpp"
#include "frontend/processor.hpp"
#include "frontend/root.hpp"

namespace frontend {

// Opens the application and its main window and runs the event loop on the
// calling thread, which must be the process's main thread. Returns when the
// loop ends: the window was closed, Ctrl+Q was pressed, a quit signal came
// (see `quit_signals`), or the backend sent `QuitApp`. Messages from the
// backend are applied on this thread: those already queued at once, then
// each as it arrives, one per turn of the event loop. `argc` and `argv` carry
// the toolkit's own command-line options and must outlive the call.
void start(const std::filesystem::path& data_dir, bridge::handle::BackendSender backend,
           bridge::handle::FrontendReceiver messages, int& argc, char** argv);

// The primary display's full and visible areas.
struct Display {
    QRectF full;
    QRectF visible;
};

// Where the window opens: 86 % of the display but 96 px short of it at most,
// within 720x420 to 1280x820, centred on the visible area and no larger
// than it. 1180x760 at the origin without a display.
QRectF window_bounds(const std::optional<Display>& display);

// The dark theme on the whole application.
void apply_theme();

// Applies backend messages to the models: first every message queued now
// (`drain`), then, once started, each message as it arrives, one per turn of
// the event loop and in queue order. It stops when the queue is closed and
// empty; it never quits the application by itself.
class MessagePump final : public QObject {
  public:
    MessagePump(entity::DataEntities entities, bridge::handle::FrontendReceiver messages,
                processor::App app);
    ~MessagePump() override;
    // Applies what is queued now; returns how many messages it applied.
    std::size_t drain();
    void start();
    bool finished() const { return finished_; }

  private:
    void schedule();
    void step();

    entity::DataEntities entities_;
    bridge::handle::FrontendReceiver messages_;
    processor::App app_;
    bool scheduled_ = false;
    bool finished_ = false;
};

// The main window with its root view, its keyboard focus navigation and the
// Ctrl+Q quit action.
class MainWindow final : public QMainWindow {
  public:
    MainWindow(entity::DataEntities entities, pages::instances::Extensions extensions = {});
    root::LauncherRoot& root() const { return *root_; }

  protected:
    bool focusNextPrevChild(bool next) override;

  private:
    focus::Navigator* navigator_;
    root::LauncherRoot* root_;
};

}  // namespace frontend
