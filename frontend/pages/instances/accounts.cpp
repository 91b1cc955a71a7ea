/*
 * Builds the accounts side panel and the modal for advanced providers, and turns their clicks into
 * page state changes or backend requests. Constructors create the widgets and connect the clicks
 * once; `render` then fills in texts, visibility and enabled states from the page and the models.
 * Nothing here edits the account list: adding or removing only sends a request, and the rows
 * follow at a later render. The text fields come from the page's shared inputs and are moved into
 * the sections here.
 */
#include "frontend/pages/instances/accounts.hpp"

#include <QPointer>

#include "frontend/ids.hpp"
#include "frontend/pages/instances/page.hpp"
#include "frontend/pages/instances/texts.hpp"
#include "frontend/theme.hpp"
#include "i18n/text.hpp"
#include "utils/net/url.hpp"
#include "utils/text/text.hpp"

namespace frontend::pages::instances {

namespace {

using i18n::text::Format;
using i18n::text::Text;
namespace rq = msg::request;

namespace texts {
// English first, then Russian. `render` asks for the text each time, so a change of language shows
// at the next render; a text set only in a constructor would keep the old language.
constexpr Text ACCOUNTS{"Accounts", "Аккаунты"};
constexpr Text NO_ACCOUNTS{"No accounts have been added yet.", "Аккаунты ещё не добавлены."};
constexpr Text REMOVE{"Remove", "Удалить"};
constexpr Text ADD_MICROSOFT{"Add Microsoft", "Добавить Microsoft"};
constexpr Text ADVANCED{"Advanced", "Дополнительно"};
constexpr Text ADVANCED_ACCOUNTS{"Advanced Accounts", "Дополнительные аккаунты"};
constexpr Text ADD_TELEGRAM{"Add Telegram", "Добавить Telegram"};
constexpr Text ADD_ELYBY{"Add Ely.by", "Добавить Ely.by"};
constexpr Text TELEGRAM_URL_HINT{"Enter an http(s) URL without a user name or password",
                                 "Введите URL (http или https) без имени пользователя и пароля"};
}  // namespace texts

// For fields where blanks at the ends do not count. The offline nickname does not go through here.
std::string trimmed(const widgets::TextInput* input) {
    return std::string(utils::text::trim_white_space(input->text_std()));
}

// The Telegram service's base URL as typed, when it is one the launcher may
// talk to: http(s) and no credentials in it.
std::optional<std::string> telegram_url(const widgets::TextInput* input) {
    auto text = trimmed(input);
    // Empty and unacceptable input give the same result; `render` checks for empty text separately
    // so that the hint shows only for the latter.
    if (text.empty()) {
        return std::nullopt;
    }
    auto url = utils::url::parse(text);
    if (!url || !url->is_http() || !url->username().empty() || !url->password().empty()) {
        return std::nullopt;
    }
    // The trimmed text itself, not a form rebuilt from the parsed URL.
    return text;
}

}  // namespace

// Names the provider in account rows and is also part of the id of the Microsoft button, so
// changing that label changes the id. Only the offline label is translated.
std::string provider_label(const auth::providers::AuthProviderConfig& provider) {
    using K = auth::providers::AuthProviderConfig::Kind;
    switch (provider.kind()) {
        case K::Microsoft:
            return "Microsoft";
        case K::Telegram: {
            // `std::get` throws when another alternative is held, so this relies on `kind()`
            // matching the variant.
            const auto& base =
                std::get<auth::providers::telegram::TGAuthProvider>(provider).auth_base_url;
            auto url = utils::url::parse(base);
            // A user name, password or query in a parsed base is left out of the label. A base
            // that does not parse is shown as it is.
            return "Telegram (" + (url ? url->without_userinfo_and_query() : base) + ")";
        }
        case K::ElyBy:
            return "Ely.by";
        case K::Offline:
            return common_texts::OFFLINE.str();
    }
    // Reached only for a kind outside the cases above. Without a `default`, compilers can warn
    // about a new kind that has no case.
    return {};
}

// Creates the widgets without their texts, so `render` has to run before the panel is readable.
// The close and advanced handlers hold the page through a `QPointer`, which turns null when the
// page is destroyed; a click after that does nothing.
AccountsPanel::AccountsPanel(InstancesPage& page, QWidget* parent)
    : SidePanel(parent, ids::CLOSE_ACCOUNTS) {
    QPointer<InstancesPage> weak(&page);
    on_close([weak] {
        if (weak) {
            weak->change([](PageState& s) {
                s.show_accounts = false;
                // Cleared together with the panel's own flag, otherwise the advanced modal's flag
                // would outlast the panel it is opened from.
                s.show_advanced_accounts = false;
            });
        }
    });
    list_ = new DetailSection(this);
    rows_ = new QWidget(list_);
    widgets::column(rows_, 0, theme::rem(0.5));
    empty_ = widgets::label(list_, widgets::small_muted());
    list_->body()->addWidget(empty_);
    list_->body()->addWidget(rows_);
    body()->addWidget(list_);

    add_ = new DetailSection(this);
    add_microsoft_ = new widgets::Button(add_);
    widgets::set_id(
        add_microsoft_,
        ids::add_provider(provider_label(auth::providers::microsoft::MicrosoftAuthProvider{})));
    add_->body()->addWidget(add_microsoft_);
    auto* offline_row = new QHBoxLayout;
    offline_row->setSpacing(theme::rem(0.5));
    auto* nickname = page.inputs().offline_nickname;
    nickname->setParent(add_);
    // `setParent` hides a widget, so it has to be shown again after the move.
    nickname->show();
    widgets::set_id(nickname, ids::OFFLINE_NICKNAME_INPUT);
    offline_row->addWidget(nickname, 1);
    add_offline_ = new widgets::Button(add_);
    widgets::set_id(add_offline_, ids::ADD_OFFLINE);
    offline_row->addWidget(add_offline_);
    add_->body()->addLayout(offline_row);
    advanced_ = new widgets::Button(add_);
    widgets::set_id(advanced_, ids::ADD_ACCOUNT_ADVANCED);
    add_->body()->addWidget(advanced_);
    body()->addWidget(add_);
    body()->addStretch(1);

    // Copied into the handlers, so sending a request does not need the page.
    auto sender = page.entities().backend_sender;
    add_microsoft_->on_click([sender] {
        sender.send(rq::StartAddAccount{auth::providers::microsoft::MicrosoftAuthProvider{}});
    });
    add_offline_->on_click([sender, nickname] {
        // Sent as typed: the backend decides what a blank nickname means.
        sender.send(rq::SubmitOfflineNickname{nickname->text_std()});
        nickname->clear();
    });
    advanced_->on_click([weak] {
        if (weak) {
            weak->change([](PageState& s) { s.show_advanced_accounts = true; });
        }
    });
}

// Reads the account list anew and rebuilds every row instead of comparing it with what is shown.
void AccountsPanel::render(InstancesPage& page) {
    set_header(texts::ACCOUNTS.get());
    list_->set_title(texts::ACCOUNTS.get());
    add_->set_title(common_texts::ADD_ACCOUNT.get());
    add_microsoft_->set_label(texts::ADD_MICROSOFT.get());
    add_offline_->set_label(common_texts::ADD_OFFLINE.get());
    advanced_->set_label(texts::ADVANCED.get());

    const auto& accounts = page.entities().accounts.read().accounts;
    widgets::set_text(empty_, texts::NO_ACCOUNTS.get());
    empty_->setVisible(accounts.empty());
    auto* layout = rows_->layout();
    // Without this, each render would add another full set of rows below the old ones.
    widgets::clear_layout(layout);
    auto sender = page.entities().backend_sender;
    for (const auto& account : accounts) {
        auto* row = new QWidget(rows_);
        auto* h = widgets::row(row, 0, theme::rem(0.5));
        auto* names = new QVBoxLayout;
        names->setSpacing(0);
        auto* name = new widgets::ElidingLabel(row, widgets::body());
        name->set(account.user_info.username);
        // Cutting the middle keeps both the provider's name at the start and the end of a long
        // Telegram base visible.
        auto* provider = new widgets::ElidingLabel(row, widgets::small_muted(), Qt::ElideMiddle);
        provider->set(provider_label(account.provider));
        names->addWidget(name);
        names->addWidget(provider);
        h->addLayout(names, 1);
        auto* remove = new widgets::Button(row);
        // Built from provider and user name together, so the same user name at two providers gives
        // two different ids.
        widgets::set_id(remove, ids::remove_account(account.key.provider_id, account.key.username));
        remove->set_label(texts::REMOVE.get());
        // The key is copied because `account` refers into the model, whose list may have changed
        // by the time of the click. The row stays until a render finds the account gone.
        remove->on_click([sender, key = account.key] { sender.send(rq::RemoveAccount{key}); });
        h->addWidget(remove);
        layout->addWidget(row);
    }
    // The opposite of the condition for `empty_`, so either the rows or the empty message is
    // shown.
    rows_->setVisible(!accounts.empty());
}

// Moves the page's Telegram and Ely.by inputs into two sections and connects a button to each. As
// in the panel, the texts come from `render`, and page changes go through a `QPointer`.
AdvancedAccountsModal::AdvancedAccountsModal(InstancesPage& page, QWidget* parent) : Modal(parent) {
    QPointer<InstancesPage> weak(&page);
    title_ = widgets::label(card_box(), {theme::TEXT_LARGE, 600, theme::palette().foreground});
    close_ = new widgets::Button(card_box());
    widgets::set_id(close_, ids::CLOSE_ADVANCED_ACCOUNTS);
    close_->on_click([weak] {
        if (weak) {
            weak->change([](PageState& s) { s.show_advanced_accounts = false; });
        }
    });
    card()->addLayout(header_row(title_, close_));

    const auto& in = page.inputs();
    telegram_ = new DetailSection(card_box());
    in.telegram_base_url->setParent(telegram_);
    in.telegram_base_url->show();
    widgets::set_id(in.telegram_base_url, ids::TELEGRAM_BASE_URL_INPUT);
    telegram_->body()->addWidget(in.telegram_base_url);
    telegram_hint_ =
        widgets::wrapping(telegram_, {theme::TEXT_SMALL, 400, theme::palette().danger});
    telegram_->body()->addWidget(telegram_hint_);
    add_telegram_ = new widgets::Button(telegram_);
    widgets::set_id(add_telegram_, ids::ADD_TELEGRAM);
    telegram_->body()->addWidget(add_telegram_);
    card()->addWidget(telegram_);

    elyby_ = new DetailSection(card_box());
    // The order here is the order of the fields on screen.
    for (auto [input, id] : {std::pair{in.elyby_client_id, ids::ELYBY_CLIENT_ID_INPUT},
                             std::pair{in.elyby_client_secret, ids::ELYBY_CLIENT_SECRET_INPUT},
                             std::pair{in.elyby_launcher_name, ids::ELYBY_LAUNCHER_NAME_INPUT}}) {
        input->setParent(elyby_);
        input->show();
        widgets::set_id(input, id);
        elyby_->body()->addWidget(input);
    }
    add_elyby_ = new widgets::Button(elyby_);
    widgets::set_id(add_elyby_, ids::ADD_ELYBY);
    elyby_->body()->addWidget(add_elyby_);
    card()->addWidget(elyby_);

    auto sender = page.entities().backend_sender;
    auto* tg = in.telegram_base_url;
    add_telegram_->on_click([sender, tg, weak] {
        // Checked again at the click, since the button's enabled state dates from the last render
        // and the text may have changed since.
        auto url = telegram_url(tg);
        if (!url) {
            if (weak) {
                weak->mark_dirty();  // shows why nothing happened
            }
            return;
        }
        sender.send(rq::StartAddAccount{auth::providers::telegram::TGAuthProvider{*url}});
    });
    auto* id_input = in.elyby_client_id;
    auto* secret_input = in.elyby_client_secret;
    auto* name_input = in.elyby_launcher_name;
    add_elyby_->on_click([sender, id_input, secret_input, name_input] {
        auto client_id = trimmed(id_input);
        auto secret = trimmed(secret_input);
        auto name = trimmed(name_input);
        // Only the id and the secret are required; a blank launcher name is replaced by the
        // default below.
        if (client_id.empty() || secret.empty()) {
            return;
        }
        if (name.empty()) {
            name = auth::providers::elyby::elyby_default_launcher_name();
        }
        sender.send(rq::StartAddAccount{auth::providers::elyby::ElyByAuthProvider{
            std::move(client_id), std::move(secret), std::move(name)}});
        // The secret does not stay on screen once it has been handed over.
        secret_input->clear();
    });
    // The buttons show whether a click would do anything.
    for (auto* input : {tg, id_input, secret_input}) {
        // The launcher name is left out because neither button depends on it. Clearing the secret
        // after sending also arrives here, so the next render disables the Ely.by button. With
        // `this` as context, the connection ends when the modal is destroyed.
        connect(input, &QLineEdit::textChanged, this, [weak] {
            if (weak) {
                weak->mark_dirty();
            }
        });
    }
}

// Besides the texts, sets which buttons can be used, from the current contents of the inputs. It
// relies on `mark_dirty` being called on edits to stay up to date.
void AdvancedAccountsModal::render(InstancesPage& page) {
    widgets::set_text(title_, texts::ADVANCED_ACCOUNTS.get());
    close_->set_label(common_texts::CLOSE.get());
    telegram_->set_title("Telegram");
    elyby_->set_title("Ely.by");
    add_telegram_->set_label(texts::ADD_TELEGRAM.get());
    add_elyby_->set_label(texts::ADD_ELYBY.get());
    const auto* tg = page.inputs().telegram_base_url;
    // Empty field: button disabled, no hint. A typed ftp URL: `typed` is true and `valid` false,
    // so the button is disabled and the hint shows. An accepted URL: button enabled, no hint.
    bool typed = !trimmed(tg).empty();
    bool valid = telegram_url(tg).has_value();
    add_telegram_->setEnabled(valid);
    // The same condition as in the click handler; keep the two in step, or an enabled button would
    // do nothing. A secret of blanks alone counts as empty.
    add_elyby_->setEnabled(!trimmed(page.inputs().elyby_client_id).empty() &&
                           !trimmed(page.inputs().elyby_client_secret).empty());
    widgets::set_text(telegram_hint_, texts::TELEGRAM_URL_HINT.get());
    telegram_hint_->setVisible(typed && !valid);
}

}  // namespace frontend::pages::instances
