// The window at the sizes people use it: rows that grow with their texts,
// the create dialog's layer over the whole list area, headers that wrap.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>

#include "frontend/component/progress.hpp"
#include "frontend/harness_test_support.hpp"
#include "frontend/pages/instances/card.hpp"
#include "frontend/pages/instances/page.hpp"
#include "frontend/pages/instances/sections.hpp"
#include "frontend/theme.hpp"
#include "frontend/widgets.hpp"
#include "i18n/text.hpp"

namespace frontend::pages::instances {
namespace {

using vantor::test::backend;
using vantor::test::UiHarness;
using F = msg::FetchState;
namespace fe = msg::to_frontend;

constexpr QSize MINIMUM = {720, 420};
constexpr QSize LARGE = {1280, 800};

// A widget's rectangle in the window's coordinates.
QRect in_window(const QWidget* w) {
    return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
}

struct Sizes : ::testing::Test {
    ~Sizes() override { i18n::text::set_lang(i18n::text::Lang::English); }
};

const std::string LONG_URL =
    "https://a-very-long-mirror-host-name-for-testing.modpacks.example.com/releases/stable/"
    "channel/instance_manifest.json";
const std::string SHORT_URL = "https://broken.example.net/m.json";
// Not configured: its origin is the longest text of a row.
const std::string USED_URL = "https://mods.example.org/b/";

std::vector<msg::BackendStatus> failing_backends() {
    auto failed = [] { return F::Failed{msg::share("HTTP status 503 Service Unavailable")}; };
    return {backend(LONG_URL, failed()), backend(SHORT_URL, failed()),
            backend(USED_URL, F::Loading{}, false, true)};
}

TEST_F(Sizes, TheTextsOfABackendRowNeverOverlapAndShortNamesStayWhole) {
    for (auto size : {MINIMUM, LARGE}) {
        for (auto lang : {i18n::text::Lang::English, i18n::text::Lang::Russian}) {
            SCOPED_TRACE(::testing::Message()
                         << size.width() << (lang == i18n::text::Lang::Russian ? " ru" : " en"));
            i18n::text::set_lang(lang);
            UiHarness h(true, size);
            h.send(vantor::test::backends_message(failing_backends()));
            ASSERT_TRUE(h.click("open-backends"));
            for (const auto& url : {LONG_URL, SHORT_URL, USED_URL}) {
                auto* remove = h.find<QAbstractButton>("backend-panel-remove-" + url);
                ASSERT_NE(remove, nullptr) << url;
                auto* row = remove->parentWidget();
                const QRect row_rect = in_window(row);
                std::vector<const QWidget*> parts{remove};
                for (auto* l : row->findChildren<QLabel*>()) {
                    if (l->isVisible()) {
                        parts.push_back(l);
                    }
                }
                ASSERT_GE(parts.size(), 5U) << "name, URL, state and origin beside the button";
                for (std::size_t i = 0; i < parts.size(); ++i) {
                    const QRect a = in_window(parts[i]);
                    EXPECT_TRUE(row_rect.contains(a)) << url << " part " << i;
                    if (const auto* l = qobject_cast<const QLabel*>(parts[i]);
                        l != nullptr && l->wordWrap()) {
                        EXPECT_GE(l->height(), l->heightForWidth(l->width()))
                            << "cut: " << l->text().toStdString();
                        for (const auto& word : l->text().split(' ')) {
                            EXPECT_LE(l->fontMetrics().horizontalAdvance(word), l->width())
                                << "a word cut in " << l->text().toStdString();
                        }
                    }
                    for (std::size_t j = i + 1; j < parts.size(); ++j) {
                        EXPECT_FALSE(a.intersects(in_window(parts[j])))
                            << url << ": parts " << i << " and " << j << " overlap";
                    }
                }
                // The button keeps its natural width, the name takes the rest.
                EXPECT_EQ(remove->width(), remove->sizeHint().width());
                // The row's first text is the name.
                auto* name = row->findChildren<QLabel*>(Qt::FindDirectChildrenOnly).at(0);
                const bool fits = name->fontMetrics().horizontalAdvance(name->text()) +
                                      theme::rem(0.5) + remove->width() <=
                                  row->layout()->contentsRect().width();
                if (url == SHORT_URL) {
                    EXPECT_TRUE(fits) << "the fixture's short name fits its row";
                }
                if (fits) {
                    EXPECT_GE(name->width(), name->sizeHint().width())
                        << "elided: " << name->text().toStdString();
                }
            }
        }
    }
}

// Every point of the list area hits the dialog's layer.
void expect_covered(UiHarness& h, const std::string& when) {
    SCOPED_TRACE(when);
    auto* list = h.find("instance-list");
    auto* layer = h.find("create-local-dialog");
    ASSERT_NE(list, nullptr);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(in_window(layer), in_window(list));
    const QRect r = list->rect().adjusted(2, 2, -2, -2);
    std::vector<QPoint> points{r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight(),
                               r.center()};
    if (auto* add = h.window->findChild<QWidget*>("add-local-instance")) {
        if (auto at = add->mapTo(list, add->rect().center()); r.contains(at)) {
            points.push_back(at);
        }
    }
    for (auto point : points) {
        QWidget* hit = list->childAt(point);
        EXPECT_TRUE(hit != nullptr && (hit == layer || layer->isAncestorOf(hit)))
            << point.x() << "," << point.y() << " reaches "
            << (hit != nullptr ? hit->objectName().toStdString() : "nothing");
    }
    // The card sits in the middle of the layer.
    auto* card = h.find("submit-create-local")->parentWidget();
    const int offset = in_window(card).center().x() - in_window(layer).center().x();
    EXPECT_LE(std::abs(offset), theme::rem(1)) << "off centre by " << offset;
}

TEST_F(Sizes, TheCreateDialogCoversTheWholeListAreaWheneverItChangesSize) {
    UiHarness h(true, LARGE);
    vantor::test::fill(h, vantor::test::showcase());
    ASSERT_TRUE(h.click("add-local-instance"));
    expect_covered(h, "opened");
    for (const std::string panel : {"open-settings", "open-backends", "open-accounts"}) {
        ASSERT_TRUE(h.click(panel));
        expect_covered(h, panel + ", open");
        ASSERT_TRUE(h.click(panel));
        expect_covered(h, panel + ", closed again");
    }
    h.window->resize(MINIMUM);
    h.settle();
    expect_covered(h, "at the minimum size");
    ASSERT_TRUE(h.click("open-settings"));
    expect_covered(h, "at the minimum size with a panel");
    h.window->resize(LARGE);
    h.settle();
    expect_covered(h, "large again with a panel");
}

// At the minimum size the whole card, its blocking issue last, shows
// without scrolling once the version lists have answered (only a list still
// loading, a passing state, may need a scroll).
TEST_F(Sizes, TheCreateDialogShowsItsWholeCardAtTheMinimumSize) {
    using L = instance::loader::LoaderKind;
    struct Case {
        std::string name;
        std::function<void(UiHarness&)> loader_state;
    };
    const std::vector<Case> cases = {
        {"failed",
         [](UiHarness& h) {
             h.send(fe::LoaderVersions{"1.21.4", L::Fabric, msg::share(std::vector<std::string>{}),
                                       msg::share(std::string("HTTP status 502 Bad Gateway"))});
         }},
        {"listed",
         [](UiHarness& h) {
             h.send(fe::LoaderVersions{"1.21.4", L::Fabric,
                                       msg::share(std::vector<std::string>{"0.16.9"}),
                                       std::nullopt});
         }},
        {"game failed",
         [](UiHarness& h) {
             h.send(fe::LocalCreateVersions{
                 "", msg::share(std::vector<std::pair<std::string, std::string>>{}),
                 msg::share(std::string("failed to fetch the version manifest: timed out"))});
             h.send(fe::LoaderVersions{"1.21.4", L::Fabric, msg::share(std::vector<std::string>{}),
                                       msg::share(std::string("HTTP status 502 Bad Gateway"))});
         }},
    };
    for (auto lang : {i18n::text::Lang::English, i18n::text::Lang::Russian}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + (lang == i18n::text::Lang::Russian ? " ru" : " en"));
            i18n::text::set_lang(lang);
            UiHarness h(true, MINIMUM);
            ASSERT_TRUE(h.click("add-local-instance"));
            h.send(fe::LocalCreateVersions{
                "1.21.4",
                msg::share(std::vector<std::pair<std::string, std::string>>{{"1.21.4", "release"}}),
                std::nullopt});
            h.page().inputs().local_name->setText("Fabric pack");
            h.settle();
            ASSERT_TRUE(h.click("create-local-loader-fabric"));
            c.loader_state(h);
            auto* layer = h.find("create-local-dialog");
            auto* card = h.find("submit-create-local")->parentWidget();
            EXPECT_TRUE(in_window(layer).contains(in_window(card)))
                << "card " << in_window(card).height() << " px high in a layer of "
                << in_window(layer).height();
        }
    }
}

// Every scroll area's content is as tall as its texts need at its width and
// no taller: no empty room around a dialog's card, no scroll past the end.
void expect_scrolls_fit(UiHarness& h, const std::string& when) {
    SCOPED_TRACE(when);
    int checked = 0;
    for (auto* scroll : h.window->findChildren<QScrollArea*>()) {
        auto* content = scroll->widget();
        if (!scroll->isVisible() || content == nullptr || !content->hasHeightForWidth()) {
            continue;
        }
        EXPECT_EQ(content->height(), std::max(scroll->viewport()->height(),
                                              content->heightForWidth(content->width())));
        ++checked;
    }
    EXPECT_GE(checked, 2) << "the list and what stands beside or over it";
}

TEST_F(Sizes, ScrollAreasAreAsTallAsTheirContentNeedsAtTheMinimumSize) {
    for (auto lang : {i18n::text::Lang::English, i18n::text::Lang::Russian}) {
        SCOPED_TRACE(lang == i18n::text::Lang::Russian ? "ru" : "en");
        i18n::text::set_lang(lang);
        UiHarness h(true, MINIMUM);
        const auto showcase = vantor::test::showcase();
        vantor::test::fill(h, showcase);
        const auto& first = showcase.instances[0].handle;
        ASSERT_TRUE(h.click("settings-" + first.as_str()));
        expect_scrolls_fit(h, "details");
        for (const std::string panel : {"open-settings", "open-backends"}) {
            ASSERT_TRUE(h.click(panel));
            expect_scrolls_fit(h, panel);
        }
        h.send(fe::AuthPrompt{msg::AuthPromptContext::Instance{first},
                              auth::flow::AuthMessage{auth::flow::AuthMessage::LinkCode{
                                  "https://www.microsoft.com/link", "ABCD-EFGH"}}});
        expect_scrolls_fit(h, "sign-in");
    }
}

TEST_F(Sizes, SectionHeadersAndTheirHintsWrapAtTheMinimumSizeBesideAnyPanel) {
    for (auto lang : {i18n::text::Lang::English, i18n::text::Lang::Russian}) {
        for (const std::string panel : {"open-settings", "open-backends", "open-accounts"}) {
            SCOPED_TRACE(panel + (lang == i18n::text::Lang::Russian ? " ru" : " en"));
            i18n::text::set_lang(lang);
            UiHarness h(true, MINIMUM);
            auto failed = [] {
                return F::Failed{msg::share("HTTP status 503 Service Unavailable")};
            };
            // A name too long for the list, and one that fits the list but
            // not beside its state.
            h.send(vantor::test::backends_message(
                {backend(LONG_URL, failed()),
                 backend("https://mirror.modpacks.example.com/m.json", failed())}));
            ASSERT_TRUE(h.click(panel));
            auto* list = h.find("instance-list");
            auto* viewport = h.find<QWidget>("add-local-instance")->parentWidget();
            while (viewport != nullptr && viewport->parentWidget() != nullptr &&
                   viewport->objectName() != "qt_scrollarea_viewport") {
                viewport = viewport->parentWidget();
            }
            ASSERT_NE(viewport, nullptr);
            const QRect visible = in_window(viewport);
            EXPECT_TRUE(in_window(list).contains(visible));
            auto* add = h.find<widgets::Button>("add-local-instance");
            EXPECT_TRUE(visible.contains(in_window(add))) << "the Add local button is cut";
            EXPECT_GE(add->width(), add->sizeHint().width());
            EXPECT_EQ(add->shown_label().text, add->text());
            EXPECT_EQ(add->shown_label().font, add->font());
            // Every text of the list lies inside the visible list, whole;
            // one line is shortened only when it is wider than the list.
            for (auto* l : viewport->findChildren<QLabel*>()) {
                if (!l->isVisible() || l->text().isEmpty()) {
                    continue;
                }
                const QRect r = in_window(l);
                EXPECT_LE(r.right(), visible.right()) << l->text().toStdString();
                if (l->wordWrap()) {
                    EXPECT_GE(l->height(), l->heightForWidth(l->width()))
                        << "cut: " << l->text().toStdString();
                } else if (l->fontMetrics().horizontalAdvance(l->text()) <= visible.width()) {
                    EXPECT_GE(l->width(), l->fontMetrics().horizontalAdvance(l->text()))
                        << "shortened: " << l->text().toStdString();
                }
            }
        }
    }
}

TEST_F(Sizes, ATaskRowGrowsWhenItsLabelWrapsOnACardAndInTheDetails) {
    using S = msg::InstanceLiveStatus;
    i18n::text::set_lang(i18n::text::Lang::Russian);
    UiHarness h(true, MINIMUM);
    auto busy = [](const std::string& handle, const std::string& label) {
        auto v = vantor::test::instance(handle, "Pack",
                                        S::Installing{msg::share(std::vector{
                                            vantor::test::task(label, 1572864, 10485760, true)})});
        return v;
    };
    h.send(vantor::test::instances_message(
        {busy("local:long", "Загрузка файлов установки"), busy("local:short", "Загрузка"),
         busy("local:longer", "Загрузка очень длинного списка файлов установки с сервера")}));
    auto cards = h.page().sections().cards();
    ASSERT_EQ(cards.size(), 3U);
    const auto& row = cards[0]->content().rows.at(0).first;
    const int inner = cards[0]->width() - 2 * theme::rem(0.75);
    ASSERT_GT(component::task_row_height(row, inner), component::TASK_ROW_HEIGHT)
        << "the fixture's label wraps on a card";
    EXPECT_EQ(cards[0]->minimumHeight() - cards[1]->minimumHeight(),
              component::task_row_height(row, inner) - component::TASK_ROW_HEIGHT);

    // The details panel's rows take the height their texts are painted in.
    ASSERT_TRUE(h.click("settings-local:longer"));
    auto* details = h.find("instance-details");
    ASSERT_NE(details, nullptr);
    int checked = 0;
    // Not a QObject class of its own: found by its C++ type.
    for (auto* w : details->findChildren<QWidget*>()) {
        if (auto* rows = dynamic_cast<component::TaskProgressRows*>(w); rows && rows->isVisible()) {
            ASSERT_EQ(rows->rows().size(), 1U);
            const int painted = component::task_row_height(rows->rows()[0].text, rows->width());
            EXPECT_GT(painted, component::TASK_ROW_HEIGHT) << "the fixture's label wraps";
            EXPECT_GE(rows->height(), painted);
            ++checked;
        }
    }
    EXPECT_EQ(checked, 1);
}

}  // namespace
}  // namespace frontend::pages::instances
