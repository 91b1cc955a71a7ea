/*
 * Turns an instance view into a card: painted texts, a status area and up to three child controls.
 * primary_action chooses the main button's id, label and kind from the live status, and set binds
 * the request that belongs to that kind. set also gathers the painted part into a Content value,
 * which set_content compares with the current one, so that unchanged cards are neither measured
 * nor repainted. content_height and paint_content must walk the same parts with the same gaps,
 * because place relies on the measured height to keep the controls clear of the text. Click
 * handlers send requests or call the page and leave the card's own state alone.
 */
#include "frontend/pages/instances/card.hpp"

#include <QBoxLayout>
#include <QPainter>

#include "frontend/component/progress.hpp"
#include "frontend/ids.hpp"
#include "frontend/pages/instances/page.hpp"
#include "frontend/pages/instances/texts.hpp"
#include "frontend/theme.hpp"
#include "i18n/text.hpp"
#include "utils/text/text.hpp"

namespace frontend::pages::instances {

namespace {

using i18n::text::Text;
using S = msg::InstanceLiveStatus;
namespace rq = msg::request;

namespace texts {
constexpr Text ADD_ACCOUNT_LINE{"Add account", "Добавить аккаунт"};
constexpr Text NO_ACCOUNT{"No account selected", "Аккаунт не выбран"};
constexpr Text ANY_PROVIDER{"Any provider", "Любой провайдер"};
constexpr Text OVERRIDE{", Override", ", переопределение"};
constexpr Text LAUNCH_AFTER_INSTALL{"Launch after install", "Запустить после установки"};
constexpr Text INSTALL{"Install", "Установить"};
constexpr Text PLAY_AGAIN{"Play Again", "Играть снова"};
constexpr Text RETRY{"Retry", "Повторить"};
constexpr Text SETTINGS{"Settings", "Настройки"};
}  // namespace texts

constexpr int GAP = theme::rem(0.75);
constexpr int SLOT_HEIGHT = 20;

std::string text_of(const msg::SharedText& t) {
    return t ? *t : std::string();
}

// With no default case, compilers can warn when a kind is added without a name. The empty string
// is reached only for a value outside the listed kinds.
std::string provider_name(const auth::providers::AuthProviderConfig& p) {
    using K = auth::providers::AuthProviderConfig::Kind;
    switch (p.kind()) {
        case K::Microsoft:
            return "Microsoft";
        case K::Telegram:
            return "Telegram";
        case K::ElyBy:
            return "Ely.by";
        case K::Offline:
            return common_texts::OFFLINE.str();
    }
    return {};
}

// busy_tasks can return null, hence the check before the dereference. A true result selects task
// rows over the badge in set, which then dereferences busy_tasks without a check of its own.
bool has_unfinished_work(const msg::InstanceView& view) {
    const auto* tasks = component::busy_tasks(view.status);
    return tasks != nullptr && !component::unfinished_tasks(*tasks).empty();
}

}  // namespace

// With a hint but no required provider, the account line still reads "Add account" while the
// button keeps its normal action, such as Install or Play.
bool needs_account(const msg::InstanceView& view) {
    // The backend hints only for an instance that requires a provider; the
    // check keeps a card from offering an Add Account that could do nothing.
    return view.account_hint.has_value() && view.required_provider.has_value();
}

// A needed account replaces Install, Update and Play, but not Cancel, Kill or Retry. For example,
// an Outdated view with a source URL and no hint gives an enabled "Update" of kind Install, and
// the same view with a needed account gives "Add Account" instead.
PrimaryAction primary_action(const msg::InstanceView& view) {
    const auto& h = view.handle.as_str();
    bool hint = needs_account(view);
    bool backend = view.source_url.has_value();
    auto add = [&](std::string id) {
        return PrimaryAction{std::move(id), common_texts::ADD_ACCOUNT.str(), true,
                             PrimaryKind::AddAccount};
    };
    return std::visit(
        [&](const auto& s) -> PrimaryAction {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, S::Available> || std::is_same_v<T, S::Outdated>) {
                auto label = std::is_same_v<T, S::Available> ? texts::INSTALL.str()
                                                             : common_texts::UPDATE.str();
                // Tested before the hint, so a card that has no source to install from does not
                // ask for an account first. The disabled button reads "Install" for an Outdated
                // view as well.
                if (!backend) {
                    return {ids::local_unavailable(h), texts::INSTALL.str(), false,
                            PrimaryKind::None};
                }
                if (hint) {
                    return add(ids::add_account_install(h));
                }
                return {ids::install(h), label, true, PrimaryKind::Install};
            } else if constexpr (std::is_same_v<T, S::Installed> ||
                                 std::is_same_v<T, S::Orphaned>) {
                if (hint) {
                    return add(ids::add_account(h));
                }
                return {ids::play(h), common_texts::PLAY.str(), true, PrimaryKind::Launch};
            } else if constexpr (std::is_same_v<T, S::Installing>) {
                return {ids::cancel(h), common_texts::CANCEL.str(), true,
                        PrimaryKind::CancelInstall};
            } else if constexpr (std::is_same_v<T, S::Failed>) {
                // With a source, a retry is an ordinary install request; without one, the local
                // creation is repeated.
                if (backend) {
                    return {ids::retry(h), texts::RETRY.str(), true, PrimaryKind::Install};
                }
                return {ids::retry_failed_local(h), texts::RETRY.str(), true,
                        PrimaryKind::RetryCreateLocal};
            } else if constexpr (std::is_same_v<T, S::Launching>) {
                return {ids::cancel_launch(h), common_texts::CANCEL.str(), true,
                        PrimaryKind::KillLaunch};
            } else if constexpr (std::is_same_v<T, S::Running>) {
                return {ids::kill(h), common_texts::KILL.str(), true, PrimaryKind::KillLaunch};
            } else {
                // Takes each status not named above, so a newly added one would compile and show
                // Play Again. A needed account changes only the label here: the kind stays
                // PlayAgain, and set has to test the hint again when it binds the click.
                return {ids::play_again(h),
                        hint ? common_texts::ADD_ACCOUNT.str() : texts::PLAY_AGAIN.str(), true,
                        PrimaryKind::PlayAgain};
            }
        },
        view.status.value);
}

// The provider in effect goes before the required one, and "Any provider" appears when neither is
// set. With Ely.by in effect and an override, the English text is "Ely.by, Override".
std::string card_provider_text(const msg::InstanceView& view) {
    std::string text;
    if (view.effective_account_provider) {
        text = provider_name(*view.effective_account_provider);
    } else if (view.required_provider) {
        text = provider_name(*view.required_provider);
    } else {
        text = texts::ANY_PROVIDER.str();
    }
    if (view.account_override) {
        text += texts::OVERRIDE.get();
    }
    return text;
}

// An offline account needs only a nickname, so it is submitted at once from the given input. A
// null input and a blank one both lead to "Player", and "  abc " is sent as "abc". Other providers
// go through StartAddAccount with a copy of the configuration.
void start_add_required_account(const auth::providers::AuthProviderConfig& provider,
                                const bridge::handle::BackendSender& sender,
                                const widgets::TextInput* offline_nickname_input) {
    if (provider.kind() == auth::providers::AuthProviderConfig::Kind::Offline) {
        std::string nickname =
            offline_nickname_input == nullptr
                ? std::string()
                : std::string(utils::text::trim_white_space(offline_nickname_input->text_std()));
        if (nickname.empty()) {
            nickname = "Player";
        }
        sender.send(rq::SubmitOfflineNickname{std::move(nickname)});
        return;
    }
    sender.send(rq::StartAddAccount{provider.clone()});
}

namespace {

// The title and small fonts are defined once for both measuring and painting; a size changed on
// one side only would make the text overrun its reserved height.
QFont title_font() {
    return theme::font(theme::TEXT_BODY + 1, 600);
}
QFont small_font() {
    return theme::font(theme::TEXT_SMALL);
}
constexpr int BUTTON_HEIGHT = 28;

// The height of the painted part: header, account line and status area.
int content_height(const InstanceCard::Content& c) {
    // Measured on the first call and then kept for all cards, which holds only while the two fonts
    // stay the same for the whole run.
    static const int small = QFontMetrics(small_font()).height();
    static const int title = QFontMetrics(title_font()).height();
    int h = title + (c.dir_line ? small : 0) + (c.version_line ? small : 0);
    if (c.account_text) {
        h += GAP + small;
    }
    h += GAP;
    if (c.progress) {
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            // The gap goes between rows, so three rows have two gaps. Each row is measured at the
            // inner card width, the same width paintEvent passes on for drawing.
            h += (i > 0 ? component::TASK_ROW_GAP : 0) +
                 component::task_row_height(c.rows[i].first, CARD_INNER_WIDTH);
        }
    } else {
        h += component::badge_height(c.badge_text, CARD_INNER_WIDTH);
    }
    return h;
}

void paint_content(QPainter& p, int w, const InstanceCard::Content& c) {
    const auto& t = theme::palette();
    int y = 0;
    // Each call moves y down by the height of its line, so the next part starts directly below
    // whichever optional lines were drawn.
    auto line = [&](const QString& text, const QFont& font, const QColor& colour) {
        QFontMetrics m(font);
        p.setFont(font);
        p.setPen(colour);
        p.drawText(QRect(0, y, w, m.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   m.elidedText(text, Qt::ElideRight, w));
        y += m.height();
    };
    line(c.title, title_font(), t.foreground);
    if (c.dir_line) {
        line(*c.dir_line, small_font(), t.muted_text);
    }
    if (c.version_line) {
        line(*c.version_line, small_font(), t.muted_text);
    }
    if (c.account_text) {
        y += GAP;
        QFontMetrics m(small_font());
        p.setFont(small_font());
        // The account name gets at most two thirds of the width, so a long one cannot push the
        // provider out. At a width of 240 the name is cut at 160, and the provider gets what
        // remains after a small space.
        auto account = m.elidedText(*c.account_text, Qt::ElideRight, w * 2 / 3);
        p.setPen(t.foreground);
        p.drawText(QRect(0, y, w, m.height()), Qt::AlignLeft | Qt::AlignVCenter, account);
        int x = m.horizontalAdvance(account) + theme::rem(0.25);
        p.setPen(t.muted_text);
        p.drawText(QRect(x, y, w - x, m.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   m.elidedText("(" + c.provider_text + ")", Qt::ElideRight, w - x));
        y += m.height();
    }
    y += GAP;
    if (c.progress) {
        for (const auto& [text, fraction] : c.rows) {
            // The gap after the last row has no effect, as nothing is painted below it;
            // content_height leaves it out.
            y += component::paint_task_row(p, {0, y}, w, text, fraction) + component::TASK_ROW_GAP;
        }
    } else {
        component::paint_badge(p, QRect(0, y, w, component::badge_height(c.badge_text, w)),
                               c.badge_text, c.badge_colour, theme::RADIUS);
    }
}

}  // namespace

// The card paints its texts itself and places its three controls by hand:
// a page holds hundreds of cards, and each widget and layout costs.
InstanceCard::InstanceCard(QWidget* parent) : Box(parent) {
    set_radius(theme::RADIUS_LARGE);
    primary_ = new widgets::Button(this);
    settings_ = new widgets::Button(this);
    widgets::share_font({primary_, settings_});
    // The width never varies, which is why texts are measured against CARD_INNER_WIDTH and not
    // against the current size.
    setFixedWidth(CARD_WIDTH);
    place();
}

void InstanceCard::set_content(Content content) {
    // Equal content ends here, so set can run on every render without causing a repaint.
    if (content == content_) {
        return;
    }
    int height = content_height(content);
    content_ = std::move(content);
    // Only a change in height can move the controls; other changes need just the repaint below.
    if (height != content_height_) {
        content_height_ = height;
        place();
    }
    update();
}

int InstanceCard::natural_height() const {
    // Adds up, from top to bottom, the padding, painted content, checkbox slot, buttons and
    // padding, with rem(10) as the least height. The slot counts even when there is no checkbox,
    // so showing one does not make the card grow. With a padding of 16, a GAP of 12 and content of
    // 104, the sum is 16 + 104 + 12 + 20 + 12 + 28 + 16 = 208.
    return std::max(theme::rem(10), CARD_PADDING + content_height_ + GAP + SLOT_HEIGHT + GAP +
                                        BUTTON_HEIGHT + CARD_PADDING);
}

void InstanceCard::place() {
    // A row of cards takes the height of its tallest; the buttons stay at
    // the bottom edge, so they line up along the row.
    int natural = natural_height();
    // updateGeometry makes the parent layout run again, and place is itself called from
    // resizeEvent, so this is skipped when the minimum is already right.
    if (minimumHeight() != natural) {
        setMinimumHeight(natural);
        updateGeometry();
    }
    // The resize can lead back into place through resizeEvent. The height is then sufficient, so
    // it goes no deeper, and buttons_y below is computed from the final height.
    if (height() < natural) {
        resize(width(), natural);
    }
    int buttons_y = height() - CARD_PADDING - BUTTON_HEIGHT;
    // Integer division can leave one pixel over. The right button is placed from the right edge,
    // so that pixel widens the gap: an inner width of 241 with a gap of 8 gives two buttons of 116
    // and a gap of 9.
    int half = (CARD_INNER_WIDTH - theme::rem(0.5)) / 2;
    primary_->setGeometry(CARD_PADDING, buttons_y, half, BUTTON_HEIGHT);
    settings_->setGeometry(CARD_WIDTH - CARD_PADDING - half, buttons_y, half, BUTTON_HEIGHT);
    // The checkbox exists only after set has first needed it, so earlier calls have nothing to
    // place here.
    if (launch_after_ != nullptr) {
        launch_after_->setGeometry(CARD_PADDING, buttons_y - GAP - SLOT_HEIGHT, CARD_INNER_WIDTH,
                                   SLOT_HEIGHT);
    }
}

QSize InstanceCard::sizeHint() const {
    return {CARD_WIDTH, natural_height()};
}

void InstanceCard::resizeEvent(QResizeEvent* event) {
    Box::resizeEvent(event);
    // The controls hang from the bottom edge, so they must move whenever a row stretches or
    // shrinks the card.
    place();
}

void InstanceCard::paintEvent(QPaintEvent* event) {
    // The box is painted first, as it would otherwise cover the texts. The shift by the padding
    // then lets paint_content work from the origin.
    Box::paintEvent(event);
    QPainter p(this);
    p.translate(CARD_PADDING, CARD_PADDING);
    paint_content(p, CARD_INNER_WIDTH, content_);
}

const InstanceCard::Content& InstanceCard::content() const {
    return content_;
}

// Sets ids, labels and handlers anew on every call, so a card can be given a different instance.
// Handlers keep copies of the handle and sender, because the view need not outlive this call, and
// hold the page through a QPointer, which turns null when the page is destroyed.
void InstanceCard::set(const msg::InstanceView& view, bool hide_usernames,
                       const bridge::handle::BackendSender& sender, QPointer<InstancesPage> page) {
    const auto& t = theme::palette();
    handle_ = view.handle.as_str();
    set_colours(t.card, view.installed ? t.primary : t.border);

    Content c;
    c.title = widgets::qs(text_of(view.display_name));
    // The folder name appears only when it differs from the title. A null name counts as empty, so
    // two missing names compare equal.
    if (text_of(view.dir_name) != text_of(view.display_name)) {
        c.dir_line = widgets::qs(text_of(view.dir_name));
    }
    if (view.game_version && view.loader) {
        c.version_line =
            widgets::qs(text_of(*view.game_version) + " \u00b7 " + text_of(*view.loader));
    } else if (view.game_version || view.loader) {
        c.version_line =
            widgets::qs(text_of(view.game_version ? *view.game_version : *view.loader));
    }
    // Without account_text the whole account line goes, provider included, and the card's content
    // becomes shorter by GAP and one small line.
    if (!hide_usernames) {
        c.account_text =
            widgets::qs(view.account_hint             ? texts::ADD_ACCOUNT_LINE.str()
                        : view.effective_account_name ? text_of(*view.effective_account_name)
                                                      : texts::NO_ACCOUNT.str());
        c.provider_text = widgets::qs(card_provider_text(view));
    }
    if (has_unfinished_work(view)) {
        c.progress = true;
        // has_unfinished_work returned true, so busy_tasks is not null here.
        for (auto& row : component::task_rows(*component::busy_tasks(view.status))) {
            c.rows.emplace_back(std::move(row.text), row.fraction);
        }
    } else {
        c.badge_text = widgets::qs(component::status_label(view));
        // The first match decides the colour: a failed instance that also lacks an account shows
        // the danger colour, not the warning.
        if (view.status.is<S::Failed>() || view.status.is<S::LaunchMessage>() ||
            view.missing_from_backend) {
            c.badge_colour = theme::with_alpha(t.danger, 0.16);
        } else if (view.account_hint) {
            c.badge_colour = theme::with_alpha(t.warning, 0.18);
        } else {
            c.badge_colour = t.muted;
        }
    }
    set_content(std::move(c));

    const std::string handle = handle_;
    // The presence of the flag shows the box and its value only ticks it, so a flag that is set to
    // false still gives a visible, empty box.
    if (view.launch_after_install) {
        bool shown = *view.launch_after_install;
        if (launch_after_ == nullptr) {
            launch_after_ = new widgets::CheckBox(this);
            // The earlier calls to place skipped the missing box, so it has no position until this
            // one.
            place();
        }
        launch_after_->show();
        widgets::set_id(launch_after_, ids::launch_after_install(handle));
        launch_after_->set_label(texts::LAUNCH_AFTER_INSTALL.get());
        launch_after_->setChecked(shown);
        // Sends the opposite of the value shown at this render. Two clicks before the next call to
        // set therefore send the same value and do not cancel each other out.
        launch_after_->on_click([sender, handle, shown] {
            sender.send(rq::SetLaunchAfterInstall{{handle}, !shown});
            // The box follows the next snapshot, not the click.
        });
    } else if (launch_after_ != nullptr) {
        launch_after_->hide();
        // The box is kept for later use, so its name and handler are cleared to leave nothing of
        // the earlier state on it.
        launch_after_->setObjectName(QString());
        launch_after_->on_click({});
    }

    auto action = primary_action(view);
    widgets::set_id(primary_, action.id);
    primary_->set_label(action.label);
    primary_->setEnabled(action.enabled);
    // Stopping actions and disabled buttons get the plain look, so the accent marks only actions
    // that move the instance forward.
    primary_->set_primary(action.enabled && action.kind != PrimaryKind::CancelInstall &&
                          action.kind != PrimaryKind::KillLaunch);
    std::optional<auth::providers::AuthProviderConfig> required = view.required_provider;
    bool hint = needs_account(view);
    // The page is looked at when the click happens, not now. If it is gone, a null input is
    // passed, and an offline account then gets the default nickname.
    auto add_account = [sender, required, page] {
        if (!required) {
            return;
        }
        start_add_required_account(*required, sender,
                                   page ? page->inputs().offline_nickname : nullptr);
    };
    // Each kind sets a handler, and None sets an empty one, so the button does not keep an action
    // from an earlier view.
    switch (action.kind) {
        case PrimaryKind::None:
            primary_->on_click({});
            break;
        case PrimaryKind::AddAccount:
            primary_->on_click(add_account);
            break;
        case PrimaryKind::Install:
            // Serves a first install, an update and the retry of an instance with a source, since
            // primary_action gives all three the same kind.
            primary_->on_click([sender, handle] {
                sender.send(rq::Install{{handle}, true, false});
            });
            break;
        case PrimaryKind::CancelInstall:
            primary_->on_click([sender, handle] { sender.send(rq::CancelInstall{{handle}}); });
            break;
        case PrimaryKind::Launch:
            primary_->on_click([sender, handle] {
                sender.send(rq::Launch{{handle}, std::nullopt});
            });
            break;
        case PrimaryKind::RetryCreateLocal:
            primary_->on_click([sender, handle] { sender.send(rq::RetryCreateLocal{{handle}}); });
            break;
        case PrimaryKind::KillLaunch:
            // Used both to cancel a launch in progress and to kill a running game.
            primary_->on_click([sender, handle] { sender.send(rq::KillLaunch{{handle}}); });
            break;
        case PrimaryKind::PlayAgain:
            if (hint) {
                primary_->on_click(add_account);
            } else {
                primary_->on_click([sender, handle] {
                    sender.send(rq::Launch{{handle}, std::nullopt});
                });
            }
            break;
    }

    widgets::set_id(settings_, ids::settings(handle));
    settings_->set_label(texts::SETTINGS.get());
    // Acts on the page directly where the other buttons send requests, so it does nothing once the
    // page is gone.
    settings_->on_click([page, handle] {
        if (page) {
            page->toggle_details(handle);
        }
    });
}

}  // namespace frontend::pages::instances
