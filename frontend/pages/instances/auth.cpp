#include "frontend/pages/instances/auth.hpp"

#include <QBoxLayout>
#include <QPixmap>

#include "frontend/ids.hpp"
#include "frontend/pages/instances/page.hpp"
#include "frontend/pages/instances/texts.hpp"
#include "frontend/theme.hpp"
#include "i18n/text.hpp"
#include "utils/opener.hpp"

namespace frontend::pages::instances {

namespace {

using i18n::text::Format;
using i18n::text::Text;
namespace rq = msg::request;

namespace texts {
constexpr Text TITLE{"Authorization", "Авторизация"};
constexpr Format<std::string> LAUNCH_CONTEXT{"Signing in to launch {}", "Вход для запуска {}"};
constexpr Format<std::string> CONTINUE{"Continue authentication in your browser: {}",
                                       "Продолжите авторизацию в браузере: {}"};
constexpr Format<std::string> CODE{"Code: {}", "Код: {}"};
constexpr Format<std::string> ENTER_CODE{"Enter this code: {}", "Введите этот код: {}"};
constexpr Text OPEN_LINK{"Open link", "Открыть ссылку"};
}  // namespace texts

QLabel* text_line(QWidget* parent, std::string_view id) {
    auto* l = widgets::label(parent, widgets::body());
    widgets::wrapping(l);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    widgets::set_id(l, id);
    return l;
}

const std::string& link_of(const msg::AuthMessage& message) {
    return std::visit([](const auto& m) -> const std::string& { return m.url; }, message.value);
}

}  // namespace

AuthModal::AuthModal(InstancesPage& page, QWidget* parent) : Modal(parent) {
    auto* box = card_box();
    title_ = widgets::label(box, {theme::TEXT_LARGE, 600, theme::palette().foreground});
    card()->addWidget(title_);
    context_ = text_line(box, ids::AUTH_CONTEXT);
    instruction_ = text_line(box, ids::AUTH_INSTRUCTION);
    code_ = text_line(box, ids::AUTH_DEVICE_CODE);
    card()->addWidget(context_);
    card()->addWidget(instruction_);
    card()->addWidget(code_);
    qr_box_ = new widgets::Box(box);
    static_cast<widgets::Box*>(qr_box_)->set_colours(Qt::white, Qt::white);
    auto* qr_layout = widgets::column(qr_box_, 4, 0);
    qr_ = new QLabel(qr_box_);
    widgets::set_id(qr_, ids::AUTH_QR);
    qr_layout->addWidget(qr_);
    card()->addWidget(qr_box_, 0, Qt::AlignHCenter);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(theme::rem(0.5));
    open_ = new widgets::Button(box);
    widgets::set_id(open_, ids::AUTH_OPEN_LINK);
    open_->set_primary(true);
    cancel_ = new widgets::Button(box);
    widgets::set_id(cancel_, ids::AUTH_CANCEL);
    buttons->addWidget(open_, 1);
    buttons->addWidget(cancel_, 1);
    card()->addLayout(buttons);
    auto sender = page.entities().backend_sender;
    cancel_->on_click([sender] { sender.send(rq::CancelAuth{}); });
}

bool AuthModal::render(InstancesPage& page) {
    const auto& session = page.entities().auth.read();
    if (!session.message) {
        open_->on_click({});
        return false;
    }
    widgets::set_text(title_, texts::TITLE.get());
    if (session.context) {
        std::string line;
        if (const auto* instance = session.context->get_if<msg::AuthPromptContext::Instance>()) {
            std::string name = instance->handle.as_str();
            for (const auto& v : page.entities().instances.read().instances) {
                if (v.handle == instance->handle) {
                    name = v.display_name ? *v.display_name : std::string();
                    break;
                }
            }
            line = texts::LAUNCH_CONTEXT(name);
        } else {
            line = common_texts::ADD_ACCOUNT.str();
        }
        widgets::set_text(context_, line);
        context_->show();
    } else {
        context_->hide();
    }
    const auto& link = link_of(*session.message);
    std::string instruction = texts::CONTINUE(link);
    if (const auto* lc = std::get_if<msg::AuthMessage::LinkCode>(&session.message->value)) {
        instruction += "\n" + texts::CODE(lc->code);
        widgets::set_text(code_, texts::ENTER_CODE(lc->code));
        code_->show();
    } else {
        code_->hide();
    }
    widgets::set_text(instruction_, instruction);
    if (session.qr) {
        qr_->setPixmap(QPixmap::fromImage(*session.qr));
        qr_->setFixedSize(session.qr->size());
        qr_box_->show();
    } else {
        qr_->clear();
        qr_box_->hide();
    }
    open_->set_label(texts::OPEN_LINK.get());
    cancel_->set_label(common_texts::CANCEL.get());
    auto opener = page.entities().opener;
    open_->on_click([opener, link] {
        // Only http(s) links reach the opener; it starts the browser and
        // does not wait for it. A failure leaves the link and code to read.
        if (opener && utils::opener::is_web_url(link)) {
            static_cast<void>(opener->open_url(link));
        }
    });
    return true;
}

}  // namespace frontend::pages::instances
