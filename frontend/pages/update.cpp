/*
 * Shows the progress of a launcher update as one centred column with a status line, a progress bar
 * with a size line, and a button to go on to the launcher. The constructor builds the widgets
 * once; render then reads the update state from the shared entities and only changes texts,
 * visibility and width. The page never changes that state itself: a click on the button sends
 * ProceedFromUpdate to the backend.
 */
#include "frontend/pages/update.hpp"

#include <QBoxLayout>

#include "frontend/component/progress.hpp"
#include "frontend/ids.hpp"
#include "frontend/theme.hpp"
#include "i18n/text.hpp"

namespace frontend::pages::update {

namespace {

namespace msg = bridge::message;
using i18n::text::Format;
using i18n::text::Text;

namespace texts {
constexpr Text CHECKING{"Checking for updates...", "Проверка обновлений..."};
constexpr Text DOWNLOADING{"Downloading update...", "Загрузка обновления..."};
constexpr Text APPLYING{"Applying update...", "Применение обновления..."};
constexpr Text UNREACHABLE{
    "Cannot reach the update server. Check your network connection.",
    "Не удаётся подключиться к серверу обновлений. Проверьте сетевое соединение."};
constexpr Format<std::string> FAILED{"Update failed: {}", "Ошибка обновления: {}"};
constexpr Text READ_ONLY{"Cannot update: the launcher is on a read-only filesystem.",
                         "Невозможно обновить: файловая система только для чтения."};
constexpr Text PROCEED{"Proceed to launcher", "Перейти к лаунчеру"};
}  // namespace texts

}  // namespace

UpdatePage::UpdatePage(entity::DataEntities entities, QWidget* parent)
    : QWidget(parent), e_(std::move(entities)) {
    // A plain child widget paints no background of its own, so without this whatever lies behind
    // the page would show through.
    setAutoFillBackground(true);
    auto* outer = widgets::column(this, 0, 0);
    // The stretches here and below, equal on opposite sides, keep the column in the middle at any
    // window size.
    outer->addStretch(1);
    auto* centre = new QHBoxLayout;
    centre->addStretch(1);
    column_ = new QWidget(this);
    auto* col = widgets::column(column_, 0, theme::rem(0.75));
    status_ = widgets::label(column_, {theme::TEXT_SMALL, 400, theme::palette().muted_text});
    status_->setAlignment(Qt::AlignCenter);
    status_->setWordWrap(true);
    col->addWidget(status_);
    auto* progress = new QVBoxLayout;
    progress->setSpacing(theme::rem(0.25));
    bar_ = new widgets::ProgressTrack(column_);
    size_ = widgets::label(column_, {theme::TEXT_XSMALL, 400, theme::palette().muted_text});
    size_->setAlignment(Qt::AlignCenter);
    progress->addWidget(bar_);
    progress->addWidget(size_);
    col->addLayout(progress);
    proceed_ = new widgets::Button(column_);
    widgets::set_id(proceed_, ids::UPDATE_PROCEED);
    proceed_->set_primary(true);
    col->addWidget(proceed_, 0, Qt::AlignHCenter);
    centre->addWidget(column_);
    centre->addStretch(1);
    outer->addLayout(centre);
    outer->addStretch(1);
    // The lambda keeps its own copy of the sender, so it does not depend on the page's members.
    proceed_->on_click(
        [sender = e_.backend_sender] { sender.send(msg::request::ProceedFromUpdate{}); });
    // Brings the new widgets in line with the state that already exists, without waiting for a
    // change.
    render();
}

void UpdatePage::render() {
    // With no state the flags stay false and the status empty, and the whole column is hidden
    // below.
    const auto& state = e_.update.read().state;
    bool wide = false;
    bool download = false;
    bool proceed = false;
    std::string status;
    if (state) {
        std::visit(
            [&](const auto& s) {
                using T = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<T, msg::UpdateState::Downloading>) {
                    wide = download = true;
                    status = texts::DOWNLOADING.str();
                    bar_->set_fraction(component::progress_fraction(s.downloaded, s.total));
                    widgets::set_text(size_, component::megabytes_line(s.downloaded, s.total));
                } else if constexpr (std::is_same_v<T, msg::UpdateState::Applying>) {
                    status = texts::APPLYING.str();
                } else if constexpr (std::is_same_v<T, msg::UpdateState::Failed>) {
                    wide = proceed = true;
                    // An unreachable network takes precedence over the message. A failure without
                    // a message leaves the part after the colon empty.
                    status = s.network_unreachable
                                 ? texts::UNREACHABLE.str()
                                 : texts::FAILED(s.message ? *s.message : std::string());
                } else if constexpr (std::is_same_v<T, msg::UpdateState::ReadOnlyFilesystem>) {
                    wide = proceed = true;
                    status = texts::READ_ONLY.str();
                } else {
                    // Any state not named above is shown as checking, so a new alternative in the
                    // variant would compile and land here unnoticed.
                    status = texts::CHECKING.str();
                }
            },
            state->value);
    }
    column_->setVisible(state.has_value());
    widgets::set_text(status_, status);
    bar_->setVisible(download);
    size_->setVisible(download);
    proceed_->setVisible(proceed);
    // Set on each render, not in the constructor, so that the label follows a change of language.
    proceed_->set_label(texts::PROCEED.get());
    // The short texts of the narrow states take one line of the width they
    // need; only the wide column wraps.
    status_->setWordWrap(wide);
    if (wide) {
        column_->setFixedWidth(340);
    } else {
        // setFixedWidth sets both the minimum and the maximum to 340, so both must be released;
        // otherwise a narrow state that follows a download would keep that width.
        column_->setMinimumWidth(0);
        column_->setMaximumWidth(QWIDGETSIZE_MAX);
    }
}

}  // namespace frontend::pages::update
