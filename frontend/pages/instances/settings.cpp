/*
 * Fills the launcher settings side panel: two on/off options, the language choice, a button that
 * opens the data directory and one that deletes all launcher data. The constructor builds the
 * widgets once and attaches the handlers that do not depend on settings; render then writes the
 * texts and attaches the handlers that do. A changed option is sent to the backend as a request,
 * and the panel shows it once a render reads the new settings. The armed state of the delete
 * button lives in the page state, so click handler, close handler and render all work from the
 * same flag.
 */
#include "frontend/pages/instances/settings.hpp"

#include <QApplication>
#include <QPointer>

#include "build_config/build_config.hpp"
#include "frontend/ids.hpp"
#include "frontend/pages/instances/page.hpp"
#include "frontend/pages/instances/texts.hpp"
#include "frontend/theme.hpp"
#include "i18n/text.hpp"

namespace frontend::pages::instances {

namespace {

using i18n::text::Format;
using i18n::text::Text;
namespace rq = msg::request;

namespace texts {
constexpr Text TITLE{"Launcher Settings", "Настройки лаунчера"};
constexpr Text HIDE_AFTER{"Hide launcher after launch", "Скрывать лаунчер после запуска"};
constexpr Text HIDE_AFTER_TEXT{"Minimize the launcher window when Minecraft starts.",
                               "Сворачивать окно лаунчера при запуске Minecraft."};
constexpr Text HIDE_NAMES{"Hide usernames in cards", "Скрывать имена в карточках"};
constexpr Text HIDE_NAMES_TEXT{"Hide the account line on instance cards.",
                               "Скрывать строку аккаунта на карточках инстансов."};
constexpr Text LANGUAGE{"Language", "Язык"};
constexpr Text LANGUAGE_TEXT{"Choose the launcher interface language.",
                             "Выберите язык интерфейса лаунчера."};
constexpr Text ON{"On", "Вкл."};
constexpr Text OFF{"Off", "Выкл."};
constexpr Text OPEN_DIR{"Open Launcher Directory", "Открыть папку лаунчера"};
constexpr Format<std::string> OPEN_DIR_FAILED{"Failed to open launcher directory: {}",
                                              "Не удалось открыть папку лаунчера: {}"};
constexpr Text DELETE_TITLE{"Delete all launcher data", "Удалить все данные лаунчера"};
constexpr Text DELETE_TEXT{
    "Removes all instances, accounts, Java runtimes, caches and settings, then restarts the "
    "launcher.",
    "Удаляет все инстансы, аккаунты, Java, кэш и настройки, затем перезапускает лаунчер."};
constexpr Text DELETE_ARMED{"Click again to delete everything",
                            "Нажмите ещё раз, чтобы удалить всё"};
constexpr Text DELETE{"Delete", "Удалить"};
}  // namespace texts

}  // namespace

// Puts title and description on the left, where they take the spare width, and `control` on the
// right. The two labels are returned empty, for render to fill in the current language. The
// control may come without a parent: the row adopts it and so owns it from then on.
LauncherSettingsPanel::SettingRow LauncherSettingsPanel::add_row(QWidget* control) {
    auto* row = new QWidget(this);
    auto* h = widgets::row(row, 0, theme::rem(0.75));
    auto* texts_column = new QVBoxLayout;
    texts_column->setSpacing(2);
    SettingRow r{widgets::wrapping(row, {theme::TEXT_BODY, 600, theme::palette().foreground}),
                 widgets::wrapping(row, widgets::small_muted())};
    texts_column->addWidget(r.title);
    texts_column->addWidget(r.description);
    h->addLayout(texts_column, 1);
    control->setParent(row);
    h->addWidget(control, 0, Qt::AlignVCenter);
    body()->addWidget(row);
    return r;
}

LauncherSettingsPanel::LauncherSettingsPanel(InstancesPage& page, QWidget* parent)
    : SidePanel(parent, ids::CLOSE_GLOBAL_SETTINGS) {
    // The close and delete handlers can be called after the page is gone, so they check this
    // guarded pointer first.
    QPointer<InstancesPage> weak(&page);
    on_close([weak] {
        if (weak) {
            weak->change([](PageState& s) {
                s.show_launcher_settings = false;
                // Closing also disarms the delete button. Without this, the first click after
                // reopening the panel could delete everything.
                s.delete_all_armed = false;
            });
        }
    });
    hide_after_button_ = new widgets::Button;
    widgets::set_id(hide_after_button_, ids::TOGGLE_HIDE_AFTER_LAUNCH);
    hide_after_ = add_row(hide_after_button_);
    hide_names_button_ = new widgets::Button;
    widgets::set_id(hide_names_button_, ids::TOGGLE_HIDE_USERNAMES);
    hide_names_ = add_row(hide_names_button_);
    auto* languages = new QWidget;
    auto* lh = widgets::row(languages, 0, theme::rem(0.25));
    english_ = new widgets::Button(languages);
    widgets::set_id(english_, ids::LANGUAGE_EN);
    // Each language is named in itself and set once here, so users can find theirs whatever the
    // interface language is.
    english_->set_label("English");
    russian_ = new widgets::Button(languages);
    widgets::set_id(russian_, ids::LANGUAGE_RU);
    russian_->set_label("Русский");
    lh->addWidget(english_);
    lh->addWidget(russian_);
    language_ = add_row(languages);

    open_dir_ = new widgets::Button(this);
    widgets::set_id(open_dir_, ids::OPEN_LAUNCHER_DIRECTORY);
    body()->addWidget(open_dir_);

    auto* card = new widgets::Box(this);
    card->set_colours(theme::palette().card, theme::palette().border);
    auto* ch = widgets::row(card, theme::rem(0.75), theme::rem(0.75));
    auto* dtexts = new QVBoxLayout;
    dtexts->setSpacing(2);
    delete_title_ = widgets::wrapping(card, {theme::TEXT_BODY, 600, theme::palette().foreground});
    delete_text_ = widgets::wrapping(card, widgets::small_muted());
    dtexts->addWidget(delete_title_);
    dtexts->addWidget(delete_text_);
    ch->addLayout(dtexts, 1);
    delete_ = new widgets::Button(card);
    widgets::set_id(delete_, ids::DELETE_ALL_LAUNCHER_DATA);
    delete_->set_danger(true);
    ch->addWidget(delete_, 0, Qt::AlignVCenter);
    body()->addWidget(card);
    // Takes up the free height, which pushes the version line to the bottom of the panel.
    body()->addStretch(1);
    footer_ = widgets::label(
        this, widgets::small_muted(),
        std::string(build_config::DISPLAY_NAME) + " v" + std::string(build_config::VERSION));
    body()->addWidget(footer_);

    auto sender = page.entities().backend_sender;
    // The first click only arms the button, and a later one sends the request. With a double-click
    // interval of 400 ms, clicks at 0, 300 and 900 ms arm, are ignored and delete. The ignored
    // click leaves the arming time alone, so the wait is counted from the first click. Nothing
    // here disarms the button after a time; it stays armed until it is used or the panel is
    // closed.
    delete_->on_click([weak, sender] {
        if (!weak) {
            return;
        }
        // A steady clock, so that setting the system time cannot shorten or stretch the wait.
        auto now = std::chrono::steady_clock::now();
        weak->change([&](PageState& s) {
            if (!s.delete_all_armed) {
                s.delete_all_armed = true;
                s.delete_all_armed_at = now;
                return;
            }
            // A double click is one intent, not a confirmation.
            if (now - s.delete_all_armed_at <
                std::chrono::milliseconds(QApplication::doubleClickInterval())) {
                return;
            }
            // Disarmed along with sending, so one more click arms the button again instead of
            // repeating the request.
            s.delete_all_armed = false;
            sender.send(rq::DeleteLauncherData{});
        });
    });
    auto data_dir = page.entities().data_dir;
    auto opener = page.entities().opener;
    auto notifications = page.entities().notifications;
    // Works on its own copies of what it needs and so does not depend on the page being alive.
    // Without an opener the click does nothing; a failure to open is reported as an error
    // notification.
    open_dir_->on_click([data_dir, opener, notifications]() mutable {
        if (!opener) {
            return;
        }
        if (auto opened = opener->open_path(data_dir); !opened) {
            entity::push_notification(notifications,
                                      texts::OPEN_DIR_FAILED(opened.error().message()),
                                      msg::NotificationLevel::Error);
        }
    });
}

// Sets every translated text again, so a change of language shows at the next render without
// rebuilding the panel.
void LauncherSettingsPanel::render(InstancesPage& page) {
    set_header(texts::TITLE.get());
    widgets::set_text(hide_after_.title, texts::HIDE_AFTER.get());
    widgets::set_text(hide_after_.description, texts::HIDE_AFTER_TEXT.get());
    widgets::set_text(hide_names_.title, texts::HIDE_NAMES.get());
    widgets::set_text(hide_names_.description, texts::HIDE_NAMES_TEXT.get());
    widgets::set_text(language_.title, texts::LANGUAGE.get());
    widgets::set_text(language_.description, texts::LANGUAGE_TEXT.get());
    open_dir_->set_label(texts::OPEN_DIR.get());
    widgets::set_text(delete_title_, texts::DELETE_TITLE.get());
    delete_->set_label(texts::DELETE.get());

    // A copy, which the handlers below capture by value. They are attached on each render because
    // each must send values based on the settings now shown.
    const auto settings = page.entities().launcher_settings.read();
    auto sender = page.entities().backend_sender;
    hide_after_button_->set_label(settings.hide_window_after_launch ? texts::ON.get()
                                                                    : texts::OFF.get());
    hide_names_button_->set_label(settings.hide_usernames_in_cards ? texts::ON.get()
                                                                   : texts::OFF.get());
    // The request carries all three settings, so a handler changes its own and repeats the other
    // two. From "en", off, on this button sends "en", on, on; leaving a value out of step would
    // overwrite that setting.
    hide_after_button_->on_click([sender, settings] {
        sender.send(rq::SetLauncherSettings{settings.language, !settings.hide_window_after_launch,
                                            settings.hide_usernames_in_cards});
    });
    hide_names_button_->on_click([sender, settings] {
        sender.send(rq::SetLauncherSettings{settings.language, settings.hide_window_after_launch,
                                            !settings.hide_usernames_in_cards});
    });
    // The current language is marked and cannot be clicked, so its button sends no needless
    // request. If the stored value is neither "en" nor "ru", both buttons stay enabled and neither
    // is marked.
    english_->setEnabled(settings.language != "en");
    russian_->setEnabled(settings.language != "ru");
    english_->set_selected(settings.language == "en");
    russian_->set_selected(settings.language == "ru");
    english_->on_click([sender, settings] {
        sender.send(rq::SetLauncherSettings{"en", settings.hide_window_after_launch,
                                            settings.hide_usernames_in_cards});
    });
    russian_->on_click([sender, settings] {
        sender.send(rq::SetLauncherSettings{"ru", settings.hide_window_after_launch,
                                            settings.hide_usernames_in_cards});
    });

    // The warning replaces the description while the button is armed, in the danger colour. Both
    // are set in either case, so disarming restores the normal look at the next render.
    bool armed = page.state().delete_all_armed;
    widgets::set_text(delete_text_, armed ? texts::DELETE_ARMED.get() : texts::DELETE_TEXT.get());
    widgets::set_colour(delete_text_,
                        armed ? theme::palette().danger : theme::palette().muted_text);
}

}  // namespace frontend::pages::instances
