/*
 * Builds a real main window whose backend is played by the test. A message sent through the
 * harness enters the queue, is taken by the pump on a turn of the event loop, changes the entities
 * and is then rendered; requests made by the window travel the other way and are read with
 * requests(). settle() turns the loop by hand, and sending or clicking through the harness calls
 * it, so a test can check the result right after. The free functions make key events and message
 * fixtures, and showcase() combines the fixtures into a full set that fill() sends.
 */
#include "frontend/harness_test_support.hpp"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QPointer>
#include <algorithm>
#include <cstdlib>

#include "frontend/view.hpp"
#include "i18n/text.hpp"
#include "utils/text/uuid.hpp"

namespace vantor::test {

namespace fe = msg::to_frontend;
using S = msg::InstanceLiveStatus;

// QApplication keeps a reference to argc and uses argv for as long as it lives, so both are
// static. The lambda runs once, on the first call, and the application is not deleted afterwards,
// so references to it hold until the process ends.
QApplication& ui_application() {
    static int argc = 1;
    static char name[] = "vantor-ui";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // The platform is read when the application is constructed, so this has to come first. The
        // last argument, 0, keeps a value that is already set, which lets a caller choose a real
        // display.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        auto* a = new QApplication(argc, argv);
        frontend::apply_theme();
        return a;
    }();
    return *app;
}

// Delegates so that the four ends come from a single create_queues() call and are connected to
// each other.
BackendDouble::BackendDouble() : BackendDouble(bridge::handle::create_queues()) {}

BackendDouble::BackendDouble(bridge::handle::Queues queues)
    : backend_sender(std::move(queues.backend_sender)),
      frontend_receiver(std::move(queues.frontend_receiver)),
      frontend_sender_(std::move(queues.frontend_sender)),
      backend_receiver_(std::move(queues.backend_receiver)) {}

// After close() there is no sender, and a message is dropped silently instead of failing.
void BackendDouble::send(msg::MessageToFrontend message) const {
    if (frontend_sender_) {
        frontend_sender_->send(std::move(message));
    }
}

std::vector<msg::MessageToBackend> BackendDouble::requests() {
    return backend_receiver_.drain();
}

// Destroying the sender is what closes the queue. Calling this again has no effect, and the other
// direction stays open, so requests() still works.
void BackendDouble::close() {
    frontend_sender_.reset();
}

// The initialisers follow the declaration order in the class: the backend double, clock and opener
// must exist before the entities that are built from them. Moving `entities` above them in the
// class would pass objects that are not yet constructed.
UiHarness::UiHarness(bool skip_update, QSize size,
                     std::optional<frontend::pages::instances::Extensions> extensions)
    : clock(std::make_shared<ManualTimers>()),
      opener(std::make_shared<RecordingOpener>()),
      entities(frontend::entity::create_entities("/tmp/vantor-ui-data", backend.backend_sender,
                                                 clock, opener)) {
    ui_application();
    // The callback holds `this`, so the harness must stay at one address. It cannot be copied or
    // moved, because it owns unique pointers and declares a destructor.
    frontend::processor::App app{[this] { ++quits; }};
    // The receiver leaves the double here; from now on the pump is its only reader.
    pump = std::make_unique<frontend::MessagePump>(entities, std::move(backend.frontend_receiver),
                                                   app);
    window = std::make_unique<frontend::MainWindow>(
        entities, extensions ? *extensions : frontend::pages::instances::panel_extensions());
    window->resize(size);
    window->show();
    // drain() applies what is already queued, and start() then makes later messages arrive through
    // the event loop.
    pump->drain();
    pump->start();
    // The end of the update check is sent as an ordinary message, so it passes through the queue
    // and pump like one from the backend. Without it the window stays on its update screen.
    if (skip_update) {
        send(fe::UpdateState{msg::UpdateState::UpToDate{}});
    }
    settle();
}

// The window goes first and the pump second, while the entities that both were built from are
// still alive.
UiHarness::~UiHarness() {
    window.reset();
    pump.reset();
}

// One round delivers events, then deletes widgets released with deleteLater(), then renders the
// views marked as dirty. Rendering can post new events, which the next round picks up. The number
// of rounds is fixed, so a test that queues more than about 40 messages at once has to settle
// again.
void UiHarness::settle() {
    // The pump takes one message per turn of the loop; a few turns more
    // than the messages a test sends at once settle everything.
    for (int i = 0; i < 40; ++i) {
        QApplication::processEvents();
        // processEvents() does not carry out deferred deletions when no event loop is running, so
        // they are asked for by type. Otherwise replaced widgets would remain and could still be
        // found by id.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        frontend::view::render_dirty_views();
    }
}

void UiHarness::send(msg::MessageToFrontend message) {
    backend.send(std::move(message));
    settle();
}

// Only a visible and enabled button counts, so a false result covers a missing, hidden or disabled
// control alike. The pointer is not used after click(), since the click may lead to the button
// being deleted.
bool UiHarness::click(const std::string& id) {
    auto* button = find<QAbstractButton>(id);
    if (button == nullptr || !button->isEnabled()) {
        return false;
    }
    button->click();
    settle();
    return true;
}

frontend::pages::instances::InstancesPage& UiHarness::page() const {
    return window->root().launcher_ui().page();
}

// Settles first so that the picture shows the final state. Qt picks the image format from the
// suffix of the path.
void UiHarness::save(const std::string& path) {
    settle();
    window->grab().save(QString::fromStdString(path));
}

void press_tab(QWidget* receiver) {
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(receiver, &tab);
}

// Qt reports Shift+Tab as its own key, Key_Backtab, with the Shift modifier still set; Key_Tab
// with Shift would not match what a keyboard produces.
void press_shift_tab(QWidget* receiver) {
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
    QApplication::sendEvent(receiver, &tab);
}

void press_space(QWidget* receiver) {
    // Handling the press may delete the receiver. The guarded pointer becomes null in that case
    // and the release is skipped. Qt buttons click on the release, so the press alone would not
    // activate them.
    QPointer<QWidget> to(receiver);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QApplication::sendEvent(receiver, &press);
    if (to) {
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QApplication::sendEvent(to, &release);
    }
}

// The Tab press may itself move the focus to another control, so setFocus() comes second and has
// the last word. The reason it passes marks the change as one made by the keyboard.
void focus_by_keyboard(QWidget* control) {
    press_tab(control->window());
    control->setFocus(Qt::TabFocusReason);
}

// One name serves as both display name and folder name; a test that needs them to differ changes
// dir_name afterwards. Without a backend URL source_url stays unset, as for a local instance.
msg::InstanceView instance(const std::string& handle, const std::string& name,
                           msg::InstanceLiveStatus status, std::optional<std::string> backend_url) {
    msg::InstanceView v;
    v.handle = {handle};
    v.display_name = msg::share(name);
    v.dir_name = msg::share(name);
    v.status = std::move(status);
    // `installed` is derived from the status so that the two agree. Available, Installing and
    // Failed give false; a fixture for a failed update of an installed instance has to set the
    // flag itself.
    v.installed = v.status.is<S::Installed>() || v.status.is<S::Running>() ||
                  v.status.is<S::Orphaned>() || v.status.is<S::LaunchMessage>() ||
                  v.status.is<S::Launching>() || v.status.is<S::Outdated>();
    if (backend_url) {
        v.source_url = url(*backend_url);
    }
    v.optional_mod_sets = msg::share(std::vector<msg::OptionalModSetView>{});
    return v;
}

// `bytes` tells whether the two numbers are byte counts or plain items. For example, 1572864 of
// 10485760 with `bytes` set is 1.5 MiB of 10 MiB, or 15%.
msg::InstanceTaskView task(const std::string& label, std::uint64_t current, std::uint64_t total,
                           bool bytes, bool finished) {
    msg::InstanceTaskView t;
    t.label = msg::share(label);
    t.current = current;
    t.total = total;
    t.counts_bytes = bytes;
    t.finished = finished;
    return t;
}

utils::url::Url url(const std::string& text) {
    auto parsed = utils::url::parse(text);
    if (!parsed) {
        // A URL that does not parse is a mistake in the fixture, so the process stops here instead
        // of reading an empty result.
        std::abort();
    }
    return *parsed;
}

// The parameter is called `u` because the name `url` would hide the url() function that the body
// calls.
msg::BackendStatus backend(const std::string& u, msg::FetchState state, bool in_settings,
                           bool used) {
    return msg::BackendStatus{url(u), std::move(state), in_settings, used};
}

msg::AccountView account(const std::string& name, auth::providers::AuthProviderConfig provider,
                         std::uint8_t id_byte) {
    msg::AccountView a{{}, std::move(provider), {}};
    // Every byte of the provider id gets the same value, so accounts with different `id_byte`
    // values have different keys even under one username. The username goes into both the key and
    // the user info, which keeps the two in agreement.
    std::fill(a.key.provider_id.begin(), a.key.provider_id.end(), id_byte);
    a.key.username = name;
    a.user_info.username = name;
    return a;
}

msg::MessageToFrontend instances_message(std::vector<msg::InstanceView> list) {
    return fe::Instances{msg::share(std::move(list))};
}
msg::MessageToFrontend backends_message(std::vector<msg::BackendStatus> list) {
    return fe::Backends{msg::share(std::move(list))};
}
msg::MessageToFrontend accounts_message(std::vector<msg::AccountView> list) {
    return fe::Accounts{msg::share(std::move(list))};
}
msg::MessageToFrontend update_message(const msg::UpdateState& state) {
    return fe::UpdateState{state};
}
msg::MessageToFrontend settings_message(std::string language, bool hide_after, bool hide_names) {
    return fe::LauncherSettings{{std::move(language), hide_after, hide_names}};
}

// What the backend sends in the user's language, worded as it words it, so
// that the Russian pictures show what a Russian player sees.
namespace showcase_texts {
constexpr i18n::text::Text DOWNLOADING{"Downloading install files", "Загрузка файлов установки"};
constexpr i18n::text::Text METADATA{"Downloading metadata", "Загрузка метаданных"};
constexpr i18n::text::Text CHECKING{"Checking install files", "Проверка файлов установки"};
constexpr i18n::text::Text EXITED{"Minecraft exited with code 1", "Minecraft завершился с кодом 1"};
constexpr i18n::text::Text ACCOUNT_HINT{
    "Select a compatible account or choose an instance account override before launching.",
    "Выберите подходящий аккаунт или переопределение аккаунта перед запуском."};
constexpr i18n::text::Text SETTINGS_RESET{
    "Launcher settings were corrupted and have been reset to defaults",
    "Настройки лаунчера были повреждены и сброшены на стандартные"};
constexpr i18n::text::Text INSTALL_RUNNING{"Install is already running",
                                           "Установка уже выполняется"};
// The braces are filled in when the constant is called with its argument, so both languages need
// one placeholder.
constexpr i18n::text::Format<std::string> INSTALL_FAILED{"Install failed: {}",
                                                         "Ошибка установки: {}"};
}  // namespace showcase_texts

// Each send settles before the next, so the backends and accounts are already in place when the
// instances that refer to them are applied.
void fill(UiHarness& h, const Showcase& s) {
    h.send(backends_message(s.backends));
    h.send(accounts_message(s.accounts));
    h.send(instances_message(s.instances));
}

// The texts become plain strings during this call. A test that wants another language has to
// switch before calling, because messages already built keep their wording.
std::vector<msg::MessageToFrontend> showcase_notices() {
    return {
        fe::Notification{msg::share(showcase_texts::SETTINGS_RESET.str()),
                         msg::NotificationLevel::Warning},
        fe::Notification{msg::share(showcase_texts::INSTALL_RUNNING.str()),
                         msg::NotificationLevel::Info},
        fe::Notification{msg::share(showcase_texts::INSTALL_FAILED("HTTP status 404 Not Found")),
                         msg::NotificationLevel::Error},
    };
}

std::string hash_failure() {
    return "downloaded file does not match its expected size or SHA-1: expected SHA-1 "
           "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12, got "
           "da39a3ee5e6b4b0d3255bfef95601890afd80709";
}

// Covers the different states of backends, instances and accounts in one set. The remote instances
// refer to the backends `a`, `b` and `c`, so their URLs must stay the same in both lists. Tests
// can find controls by the handles built here, so changing an id or a URL changes element ids too.
Showcase showcase() {
    Showcase s;
    const std::string a = "https://packs.example.com/data/instance_manifest.json";
    const std::string b = "https://mods.example.org/a.json";
    const std::string c = "https://mods.example.org/b/";
    s.backends = {
        backend(a, msg::FetchState::Loaded{4}),
        backend(b, msg::FetchState::Offline{}),
        backend(c, msg::FetchState::Loading{}, false, true),
        backend("https://broken.example.net/m.json",
                msg::FetchState::Failed{msg::share("HTTP status 503 Service Unavailable")}),
        backend("http://new.example.net/manifest.json", msg::FetchState::NotFetched{}, true),
        backend("https://a-very-long-mirror-host-name-for-testing.modpacks.example.com/"
                "releases/stable/channel/instance_manifest.json",
                msg::FetchState::Offline{})};
    // The handle joins the backend's URL and the id, so equal ids from two backends do not clash.
    // Each remote instance starts with Steve as its Microsoft account, matching the first entry of
    // the account list; the exceptions are changed after the call.
    auto remote = [&](const std::string& id, const std::string& name, msg::InstanceLiveStatus st,
                      const std::string& u) {
        auto v = instance("remote:" + u + "#" + id, name, std::move(st), u);
        v.game_version = msg::share(std::string("1.20.1"));
        v.loader = msg::share(std::string("Fabric 0.15.7"));
        v.required_provider = auth::providers::microsoft::MicrosoftAuthProvider{};
        v.effective_account_provider = auth::providers::microsoft::MicrosoftAuthProvider{};
        v.effective_account_name = msg::share(std::string("Steve"));
        return v;
    };
    s.instances.push_back(remote("survival", "Survival Plus", S::Installed{}, a));
    // Three tasks show the different kinds of progress: 12 of 40 items, 15% of a byte count, and
    // one that is finished at 1 of 1.
    auto installing = remote("tech", "Tech World",
                             S::Installing{msg::share(std::vector{
                                 task(showcase_texts::CHECKING.str(), 12, 40),
                                 task(showcase_texts::DOWNLOADING.str(), 1572864, 10485760, true),
                                 task(showcase_texts::METADATA.str(), 1, 1, false, true)})},
                             a);
    installing.launch_after_install = true;
    s.instances.push_back(installing);
    s.instances.push_back(remote("magic", "Magic & Myths", S::Available{}, a));
    auto outdated = remote("sky", "Skyblock", S::Outdated{}, a);
    // The folder differs from the display name here, so a view that mixes up the two becomes
    // visible.
    outdated.dir_name = msg::share(std::string("skyblock-2"));
    s.instances.push_back(outdated);
    auto failed = remote("rpg", "RPG Realm", S::Failed{msg::share("download failed")}, b);
    s.instances.push_back(failed);
    auto orphan = remote("old", "Old Pack", S::Orphaned{}, b);
    orphan.missing_from_backend = true;
    s.instances.push_back(orphan);
    auto running = remote("run", "Running Pack", S::Running{}, c);
    s.instances.push_back(running);
    auto no_account = remote("acc", "Needs Account", S::Installed{}, c);
    // Name and provider are cleared together, as the lambda set both. The required provider stays,
    // so the instance still asks for an account that it does not have, and the hint says what to
    // do.
    no_account.effective_account_name.reset();
    no_account.effective_account_provider.reset();
    no_account.account_hint = msg::share(showcase_texts::ACCOUNT_HINT.str());
    s.instances.push_back(no_account);

    // Local instances pass no URL and set no account fields. This one also leaves the loader
    // unset, unlike the other local ones below.
    auto local = instance("local:7d1b2c3a", "My Vanilla", S::Installed{});
    local.game_version = msg::share(std::string("1.21"));
    s.instances.push_back(local);
    auto launching = instance(
        "local:11aa", "Creative Test",
        S::Launching{msg::share(std::vector{task(showcase_texts::CHECKING.str(), 120, 300)})});
    launching.game_version = msg::share(std::string("1.20.4"));
    launching.loader = msg::share(std::string("Fabric 0.16.9"));
    s.instances.push_back(launching);
    auto message = instance("local:22bb", "Crashy",
                            S::LaunchMessage{msg::share(showcase_texts::EXITED.str())});
    message.game_version = msg::share(std::string("1.20.1"));
    message.loader = msg::share(std::string("Forge 47.3.0"));
    s.instances.push_back(message);
    auto failed_local =
        instance("local:33cc", "Broken Local", S::Failed{msg::share("no space left")});
    failed_local.game_version = msg::share(std::string("1.21.1"));
    failed_local.loader = msg::share(std::string("NeoForge 21.1.77"));
    s.instances.push_back(failed_local);

    // The last argument gives each account its own provider id, so the three keys differ.
    s.accounts = {
        account("Steve", auth::providers::microsoft::MicrosoftAuthProvider{}, 1),
        account("Alex", auth::providers::offline::OfflineAuthProvider{}, 2),
        account("tg_user", auth::providers::telegram::TGAuthProvider{"https://tg.example.com/auth"},
                3)};
    return s;
}

}  // namespace vantor::test
