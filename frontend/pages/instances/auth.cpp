/*
 * Builds the sign-in dialog once and refills it from the auth session on each render. The
 * constructor creates the widgets and binds Cancel. render returns false while the session has no
 * message, and otherwise fills in the context line, instruction, code and QR image and binds the
 * open button to the current link. The instruction label uses wrap_with_links both to report its
 * height and to paint, so the space a layout reserves agrees with the lines drawn.
 */
#include "frontend/pages/instances/auth.hpp"

#include <QBoxLayout>
#include <QFontDatabase>
#include <QPainter>
#include <QPixmap>
#include <QTextDocument>

#include "frontend/ids.hpp"
#include "frontend/pages/instances/page.hpp"
#include "frontend/pages/instances/texts.hpp"
#include "frontend/theme.hpp"
#include "i18n/text.hpp"
#include "utils/system/opener.hpp"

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
// code_html splits this phrase where the placeholder stands, so the text in each language has to
// contain it.
constexpr Format<std::string> ENTER_CODE{"Enter this code: {}", "Введите этот код: {}"};
constexpr Text OPEN_LINK{"Open link", "Открыть ссылку"};
}  // namespace texts

bool is_url_start(const QString& text, qsizetype at) {
    return text.mid(at, 7) == QLatin1String("http://") ||
           text.mid(at, 8) == QLatin1String("https://");
}

// The text cut into pieces after which a line may end: after a space, and
// inside a link only after the characters a URL may break after, never in
// its "scheme://" part.
std::vector<QString> break_pieces(const QString& paragraph) {
    std::vector<QString> out;
    QString current;
    bool in_url = false;
    qsizetype url_body = 0;
    for (qsizetype i = 0; i < paragraph.size(); ++i) {
        if (!in_url && current.isEmpty() && is_url_start(paragraph, i)) {
            in_url = true;
            url_body = paragraph.indexOf(QLatin1String("://"), i) + 3;
        }
        QChar c = paragraph[i];
        current += c;
        if (c == QLatin1Char(' ')) {
            out.push_back(current);
            current.clear();
            in_url = false;
        } else if (in_url && i >= url_body && QStringView(u"/?&=#").contains(c)) {
            out.push_back(current);
            current.clear();
        }
    }
    if (!current.isEmpty()) {
        out.push_back(current);
    }
    return out;
}

// Plain text wrapped by `wrap_with_links`.
class LinkWrapLabel final : public QLabel {
  public:
    explicit LinkWrapLabel(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        // Ignored lets the layout give the label any width, so a long link cannot widen the
        // dialog. The height then follows from the width through heightForWidth.
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // Counts lines with the same wrapping that paintEvent draws; if the two differed, lines
        // would be cut off or leave a gap.
        return static_cast<int>(wrap_with_links(text(), fontMetrics(), width).size()) *
               fontMetrics().lineSpacing();
    }
    QSize sizeHint() const override {
        int w = width() > 0 ? width() : 380;
        return {w, heightForWidth(w)};
    }
    // The zero width lets the label shrink freely, while the height keeps a layout from squeezing
    // out lines needed at the current width.
    QSize minimumSizeHint() const override { return {0, heightForWidth(width())}; }

  protected:
    // Does not call the QLabel painting, whose own wrapping would not follow the break points for
    // links.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        const auto m = fontMetrics();
        int y = 0;
        for (const auto& line : wrap_with_links(text(), m, width())) {
            p.drawText(QRect(0, y, width(), m.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter,
                       line);
            y += m.lineSpacing();
        }
    }
};

QLabel* text_line(QWidget* parent, std::string_view id) {
    auto* l = widgets::wrapping(parent, widgets::body());
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    widgets::set_id(l, id);
    return l;
}

// "Enter this code: {}" with the code set in a larger fixed-width face; both
// parts are escaped, so the code shows as plain text.
std::string code_html(const std::string& code) {
    // A control character takes the place of the code while the phrase is formatted. It marks
    // where the code belongs in either language, so the text before it, the code and the text
    // after it can be escaped separately.
    const QString marker = QStringLiteral("\x01");
    const QString line = widgets::qs(texts::ENTER_CODE(marker.toStdString()));
    const auto at = line.indexOf(marker);
    const QString mono = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    QString html = line.left(at).toHtmlEscaped() +
                   QStringLiteral(
                       "<span style=\"font-family:'%1'; font-size:%2px; "
                       "font-weight:600;\">%3</span>")
                       .arg(mono.toHtmlEscaped())
                       .arg(theme::TEXT_LARGE + 6)
                       .arg(widgets::qs(code).toHtmlEscaped()) +
                   line.mid(at + marker.size()).toHtmlEscaped();
    return widgets::to_std(html);
}

// The generic lambda is compiled for each alternative of the variant, so each needs a url member.
// The reference points into the message and is valid only as long as the message is.
const std::string& link_of(const auth::flow::AuthMessage& message) {
    return std::visit([](const auto& m) -> const std::string& { return m.url; }, message.value);
}

}  // namespace

std::vector<QString> wrap_with_links(const QString& text, const QFontMetrics& metrics, int width) {
    std::vector<QString> out;
    for (const auto& paragraph : text.split(QLatin1Char('\n'))) {
        QString line;
        for (QString piece : break_pieces(paragraph)) {
            // Fills each line greedily. The piece is measured without its trailing space, so a
            // word that just fits stays on the line even if the space after it would not.
            if (!line.isEmpty() && metrics.horizontalAdvance(line + piece.trimmed()) > width) {
                out.push_back(line);
                line.clear();
            }
            // A piece wider than a whole line is cut where it must be.
            while (line.isEmpty() && piece.size() > 1 &&
                   metrics.horizontalAdvance(piece.trimmed()) > width) {
                // Shrinks the prefix until it fits but keeps at least one character, so every pass
                // consumes text and the loop ends even at width zero. With characters 10 pixels
                // wide and a width of 35, "abcdefgh" gives the lines "abc" and "def", and "gh"
                // stays open for the pieces that follow.
                qsizetype n = piece.size() - 1;
                while (n > 1 && metrics.horizontalAdvance(piece.left(n)) > width) {
                    --n;
                }
                out.push_back(piece.left(n));
                piece = piece.mid(n);
            }
            line += piece;
        }
        // Runs for an empty paragraph too, so blank lines keep their height and an empty text
        // yields one line, not none.
        out.push_back(line);
    }
    return out;
}

AuthModal::AuthModal(InstancesPage& page, QWidget* parent) : Modal(parent) {
    auto* box = card_box();
    title_ = widgets::label(box, {theme::TEXT_LARGE, 600, theme::palette().foreground});
    card()->addWidget(title_);
    context_ = text_line(box, ids::AUTH_CONTEXT);
    instruction_ = new LinkWrapLabel(box);
    instruction_->setFont(theme::font(widgets::body().size));
    widgets::set_colour(instruction_, widgets::body().colour);
    widgets::set_id(instruction_, ids::AUTH_INSTRUCTION);
    // The code stands out: larger, fixed-width, selectable.
    code_ = new QLabel(box);
    // code_html produces markup, so this label has to read rich text, unlike the instruction
    // label, which shows its text as it is.
    code_->setTextFormat(Qt::RichText);
    code_->setWordWrap(true);
    widgets::follow_width(code_);
    code_->setFont(theme::font(widgets::body().size));
    widgets::set_colour(code_, widgets::body().colour);
    code_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    widgets::set_id(code_, ids::AUTH_DEVICE_CODE);
    card()->addWidget(context_);
    card()->addWidget(instruction_);
    card()->addWidget(code_);
    qr_box_ = new widgets::Box(box);
    // White in every theme, because scanners rely on a light surround for the QR code and a dark
    // card would not give one.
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
    // Cancel needs nothing from the session, so it is bound once here, with its own copy of the
    // sender. The open button depends on the link and is bound in render.
    auto sender = page.entities().backend_sender;
    cancel_->on_click([sender] { sender.send(rq::CancelAuth{}); });
}

bool AuthModal::render(InstancesPage& page) {
    const auto& session = page.entities().auth.read();
    if (!session.message) {
        // Drops the handler of the previous prompt, and with it the link it captured, so an ended
        // sign-in leaves nothing to open.
        open_->on_click({});
        return false;
    }
    widgets::set_text(title_, texts::TITLE.get());
    if (session.context) {
        std::string line;
        if (const auto* instance = session.context->get_if<msg::AuthPromptContext::Instance>()) {
            // The handle serves as the name when no instance in the list matches it.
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
    if (const auto* lc = std::get_if<auth::flow::AuthMessage::LinkCode>(&session.message->value)) {
        // The line break makes the code start its own line in the wrapped instruction. The same
        // code is also shown enlarged in code_.
        instruction += "\n" + texts::CODE(lc->code);
        widgets::set_text(code_, code_html(lc->code));
        code_->show();
    } else {
        code_->hide();
    }
    widgets::set_text(instruction_, instruction);
    if (session.qr) {
        qr_->setPixmap(QPixmap::fromImage(*session.qr));
        // The label takes the exact size of the image, so the code is neither cropped nor padded
        // when a later session brings another size.
        qr_->setFixedSize(session.qr->size());
        qr_box_->show();
    } else {
        qr_->clear();
        qr_box_->hide();
    }
    open_->set_label(texts::OPEN_LINK.get());
    cancel_->set_label(common_texts::CANCEL.get());
    auto opener = page.entities().opener;
    // Bound anew on each render because the link can change. The capture copies the link, since
    // the reference above points into the session and the click comes later.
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
