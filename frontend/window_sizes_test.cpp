// The window at the sizes people use it: rows that grow with their texts,
// the create dialog's layer over the whole list area, headers that wrap.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QTextLayout>
#include <functional>

#include "frontend/component/notification.hpp"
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

// Width comes before height, in QSize order. MINIMUM is the size where texts are forced to wrap
// and scroll areas to scroll, so the tests about tight room use it alone; LARGE serves as the
// second point of comparison.
constexpr QSize MINIMUM = {720, 420};
constexpr QSize LARGE = {1280, 800};

// A widget's rectangle in the window's coordinates.
QRect in_window(const QWidget* w) {
    // Widgets under different parents have positions in unrelated coordinates. Mapping each one's
    // own top left corner to the top-level window gives rectangles that can be compared with
    // contains and intersects, provided both widgets are in the same window.
    return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
}

struct Sizes : ::testing::Test {
    // The language is set by a call that belongs to no window, so it would carry over into the
    // next test. Resetting it in the destructor works on an early return from a failed ASSERT too.
    ~Sizes() override { i18n::text::set_lang(i18n::text::Lang::English); }
};

// The URLs double as lookup keys: a row's remove button has its URL at the end of its object name.
const std::string LONG_URL =
    "https://a-very-long-mirror-host-name-for-testing.modpacks.example.com/releases/stable/"
    "channel/instance_manifest.json";
const std::string SHORT_URL = "https://broken.example.net/m.json";
// Not configured: its origin is the longest text of a row.
const std::string USED_URL = "https://mods.example.org/b/";

std::vector<msg::BackendStatus> failing_backends() {
    // A lambda, so that each entry is given a Failed value of its own.
    auto failed = [] { return F::Failed{msg::share("HTTP status 503 Service Unavailable")}; };
    return {backend(LONG_URL, failed()), backend(SHORT_URL, failed()),
            backend(USED_URL, F::Loading{}, false, true)};
}

// Runs `check` at both sizes in both languages.
void at_each_size_and_language(const std::function<void(QSize)>& check) {
    // Two sizes by two languages make four runs. A failed ASSERT inside `check` returns from that
    // one call, so the remaining combinations still run.
    for (auto size : {MINIMUM, LARGE}) {
        for (auto lang : {i18n::text::Lang::English, i18n::text::Lang::Russian}) {
            // The trace is attached to failures inside this pass, for example "720 ru" for the
            // minimum size in Russian.
            SCOPED_TRACE(::testing::Message()
                         << size.width() << (lang == i18n::text::Lang::Russian ? " ru" : " en"));
            // The language has to be set before `check`, which builds its window itself and so
            // creates the texts in this language.
            i18n::text::set_lang(lang);
            check(size);
        }
    }
}

// Each row is reached through its remove button. The button and the visible labels of the row are
// then treated alike as parts: each has to lie inside the row, and no two may overlap.
TEST_F(Sizes, TheTextsOfABackendRowNeverOverlapAndShortNamesStayWhole) {
    at_each_size_and_language([&](QSize size) {
        UiHarness h(true, size);
        h.send(vantor::test::backends_message(failing_backends()));
        ASSERT_TRUE(h.click("open-backends"));
        for (const auto& url : {LONG_URL, SHORT_URL, USED_URL}) {
            auto* remove = h.find<QAbstractButton>("backend-panel-remove-" + url);
            ASSERT_NE(remove, nullptr) << url;
            // This relies on the button being a direct child of the row widget. A wrapper put
            // between them would make the test measure the wrapper instead.
            auto* row = remove->parentWidget();
            const QRect row_rect = in_window(row);
            std::vector<const QWidget*> parts{remove};
            for (auto* l : row->findChildren<QLabel*>()) {
                // A hidden label takes no part in the layout, and its stale rectangle could seem
                // to overlap a visible one.
                if (l->isVisible()) {
                    parts.push_back(l);
                }
            }
            // The button and four labels make five. Without this floor a row that lost its labels
            // would pass the loops below with hardly anything compared.
            ASSERT_GE(parts.size(), 5U) << "name, URL, state and origin beside the button";
            for (std::size_t i = 0; i < parts.size(); ++i) {
                const QRect a = in_window(parts[i]);
                EXPECT_TRUE(row_rect.contains(a)) << url << " part " << i;
                // The cast yields null for the button, which therefore skips the text checks. For
                // a wrapping label, heightForWidth at its present width is the height all its
                // lines need; anything less hides the last ones.
                if (const auto* l = qobject_cast<const QLabel*>(parts[i]);
                    l != nullptr && l->wordWrap()) {
                    EXPECT_GE(l->height(), l->heightForWidth(l->width()))
                        << "cut: " << l->text().toStdString();
                    // Enough height is not sufficient: a label that wraps between words still cuts
                    // a single word wider than itself, so each piece between spaces is measured
                    // too.
                    for (const auto& word : l->text().split(' ')) {
                        EXPECT_LE(l->fontMetrics().horizontalAdvance(word), l->width())
                            << "a word cut in " << l->text().toStdString();
                    }
                }
                // Starting at i + 1 compares each pair once: five parts give ten comparisons.
                // Rectangles that merely touch do not intersect.
                for (std::size_t j = i + 1; j < parts.size(); ++j) {
                    EXPECT_FALSE(a.intersects(in_window(parts[j])))
                        << url << ": parts " << i << " and " << j << " overlap";
                }
            }
            // The button keeps its natural width, the name takes the rest.
            EXPECT_EQ(remove->width(), remove->sizeHint().width());
            // The row's first text is the name.
            auto* name = row->findChildren<QLabel*>(Qt::FindDirectChildrenOnly).at(0);
            // The name fits when its text, a gap of half a rem and the button together are no
            // wider than the row without its margins. A name that does not fit may be elided, so
            // the last check of this loop leaves it out.
            const bool fits = name->fontMetrics().horizontalAdvance(name->text()) +
                                  theme::rem(0.5) + remove->width() <=
                              row->layout()->contentsRect().width();
            // Keeps the elision check from passing for want of a case: at least this row has to
            // reach it at both sizes and in both languages.
            if (url == SHORT_URL) {
                EXPECT_TRUE(fits) << "the fixture's short name fits its row";
            }
            if (fits) {
                EXPECT_GE(name->width(), name->sizeHint().width())
                    << "elided: " << name->text().toStdString();
            }
        }
    });
}

// Every point of the list area hits the dialog's layer.
void expect_covered(UiHarness& h, const std::string& when) {
    SCOPED_TRACE(when);
    auto* list = h.find("instance-list");
    auto* layer = h.find("create-local-dialog");
    // A failed ASSERT leaves this helper but not the test that called it, which goes on to its
    // next step.
    ASSERT_NE(list, nullptr);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(in_window(layer), in_window(list));
    // The probes are moved two pixels inwards, so that the corner points do not sit on the very
    // edge of the list.
    const QRect r = list->rect().adjusted(2, 2, -2, -2);
    std::vector<QPoint> points{r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight(),
                               r.center()};
    // The button lies under the layer, which makes it a telling point to probe. It may be scrolled
    // or clipped out of the list at small sizes, so its centre counts only when it falls within
    // the probed rectangle. mapTo needs the list to be an ancestor of the button.
    if (auto* add = h.window->findChild<QWidget*>("add-local-instance")) {
        if (auto at = add->mapTo(list, add->rect().center()); r.contains(at)) {
            points.push_back(at);
        }
    }
    for (auto point : points) {
        // childAt takes list coordinates and returns the innermost visible child at that point.
        // Over the card this is a widget inside the layer, elsewhere the layer itself, so both
        // count as covered; any other widget means that the list shows through.
        QWidget* hit = list->childAt(point);
        EXPECT_TRUE(hit != nullptr && (hit == layer || layer->isAncestorOf(hit)))
            << point.x() << "," << point.y() << " reaches "
            << (hit != nullptr ? hit->objectName().toStdString() : "nothing");
    }
    // The card sits in the middle of the layer.
    auto* card = h.find("submit-create-local")->parentWidget();
    // Only the horizontal centre is compared, with one rem of tolerance to either side.
    const int offset = in_window(card).center().x() - in_window(layer).center().x();
    EXPECT_LE(std::abs(offset), theme::rem(1)) << "off centre by " << offset;
}

// The dialog is opened once and stays open throughout. Panels and resizes then change the list
// area around it, and after each step the layer has to match the list's new rectangle.
TEST_F(Sizes, TheCreateDialogCoversTheWholeListAreaWheneverItChangesSize) {
    UiHarness h(true, LARGE);
    vantor::test::fill(h, vantor::test::showcase());
    ASSERT_TRUE(h.click("add-local-instance"));
    expect_covered(h, "opened");
    // The same button opens and closes its panel, so two clicks per pass bring the list back to
    // its full width before the next panel.
    for (const std::string panel : {"open-settings", "open-backends", "open-accounts"}) {
        ASSERT_TRUE(h.click(panel));
        expect_covered(h, panel + ", open");
        ASSERT_TRUE(h.click(panel));
        expect_covered(h, panel + ", closed again");
    }
    h.window->resize(MINIMUM);
    // Geometry read straight after a resize could still be the old layout; settle comes first so
    // that the new one is measured.
    h.settle();
    expect_covered(h, "at the minimum size");
    // This panel is left open, so the resize back to the large size is also tested with a panel
    // beside the list.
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
    // `loader_state` sends the last messages of a case, after the form is filled in and the loader
    // chosen; `name` goes into the failure trace.
    struct Case {
        std::string name;
        std::function<void(UiHarness&)> loader_state;
    };
    // The cases differ in what the card has to show: a loader error, a loader list, or errors for
    // the game versions and the loader together.
    const std::vector<Case> cases = {
        {"failed",
         [](UiHarness& h) {
             // Version and loader repeat what the form has chosen by then, so the answer belongs
             // to the current choice.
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
             // Replaces the good version list sent earlier by an empty one with an error, so that
             // this error and the loader's are on the card at once.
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
            // A new window for each case, created after the language is set, so that no message or
            // choice of the previous case remains.
            UiHarness h(true, MINIMUM);
            ASSERT_TRUE(h.click("add-local-instance"));
            // The version list comes before the loader is clicked. Its single entry is the version
            // that the loader answers of the cases refer to.
            h.send(fe::LocalCreateVersions{
                "1.21.4",
                msg::share(std::vector<std::pair<std::string, std::string>>{{"1.21.4", "release"}}),
                std::nullopt});
            // The text is written straight into the input, not through the harness's click or
            // send, so settle is called explicitly before the next click.
            h.page().inputs().local_name->setText("Fabric pack");
            h.settle();
            ASSERT_TRUE(h.click("create-local-loader-fabric"));
            c.loader_state(h);
            auto* layer = h.find("create-local-dialog");
            auto* card = h.find("submit-create-local")->parentWidget();
            // A card taller than the layer, or one scrolled partly out of it, would stick out of
            // the layer's rectangle in window coordinates.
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
    // Counts the areas that were really compared, since the loop skips some and could otherwise
    // pass without checking one.
    int checked = 0;
    for (auto* scroll : h.window->findChildren<QScrollArea*>()) {
        auto* content = scroll->widget();
        // A hidden area may hold a stale size, and content whose height does not depend on its
        // width has no expected height to compute here.
        if (!scroll->isVisible() || content == nullptr || !content->hasHeightForWidth()) {
            continue;
        }
        // Content fills the viewport when its texts need less and grows past it when they need
        // more. With a viewport 300 high, a need of 200 gives 300 and a need of 450 gives 450; 500
        // would be empty room to scroll through.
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
        // Opens the details of the first instance. The sign-in prompt at the end of the pass names
        // the same instance as its context.
        ASSERT_TRUE(h.click("settings-" + first.as_str()));
        expect_scrolls_fit(h, "details");
        // Each button is clicked once here, so no panel is closed by a second click before the
        // next one is opened.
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

// Each language and panel gets a window of its own. The open panel narrows the list, and both the
// add button and the list's labels are then measured against the part of the list that is visible.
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
            // The visible part of the list is the viewport of the scroll area around the add
            // button. It is found by walking up the parents to the object name Qt gives such
            // viewports; the walk also ends at the top-level widget, which has no parent.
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
            // Wide enough is one condition, unchanged is another: the label the button shows must
            // have the same text and font it was given, so neither shortening nor a smaller font
            // passes.
            EXPECT_GE(add->width(), add->sizeHint().width());
            EXPECT_EQ(add->shown_label().text, add->text());
            EXPECT_EQ(add->shown_label().font, add->font());
            // Every text of the list lies inside the visible list, whole;
            // one line is shortened only when it is wider than the list.
            for (auto* l : viewport->findChildren<QLabel*>()) {
                // Hidden labels have no meaningful place, and an empty one has no text that could
                // be cut.
                if (!l->isVisible() || l->text().isEmpty()) {
                    continue;
                }
                const QRect r = in_window(l);
                // Only the right edge is compared. Labels further down the list may lie below the
                // viewport, where scrolling reaches them.
                EXPECT_LE(r.right(), visible.right()) << l->text().toStdString();
                if (l->wordWrap()) {
                    EXPECT_GE(l->height(), l->heightForWidth(l->width()))
                        << "cut: " << l->text().toStdString();
                } else if (l->fontMetrics().horizontalAdvance(l->text()) <= visible.width()) {
                    // In a visible list 300 wide, a text of 280 needs a label at least 280 wide,
                    // while a text of 340 cannot fit on one line and is not held to this.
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
    // The tasks carry the same numbers and differ in their labels, so a difference in row height
    // comes from the label.
    auto busy = [](const std::string& handle, const std::string& label) {
        auto v = vantor::test::instance(handle, "Pack",
                                        S::Installing{msg::share(std::vector{
                                            vantor::test::task(label, 1572864, 10485760, true)})});
        return v;
    };
    h.send(vantor::test::instances_message(
        {busy("local:long", "Загрузка файлов установки"), busy("local:short", "Загрузка"),
         busy("local:longer", "Загрузка очень длинного списка файлов установки с сервера")}));
    // The cards are indexed in the order in which the instances were sent: 0 has the wrapping
    // label, 1 the short one. The third is used for the details panel.
    auto cards = h.page().sections().cards();
    ASSERT_EQ(cards.size(), 3U);
    const auto& row = cards[0]->content().rows.at(0).first;
    // The width left for a row is the card's width less a padding of 0.75 rem on each side; the
    // row height has to be computed at that width.
    const int inner = cards[0]->width() - 2 * theme::rem(0.75);
    // If the label fitted on one line, both sides of the next comparison would be zero and it
    // would prove nothing.
    ASSERT_GT(component::task_row_height(row, inner), component::TASK_ROW_HEIGHT)
        << "the fixture's label wraps on a card";
    // The short label's row has the base height, so the cards must differ by exactly what wrapping
    // adds. If a wrapped row took 60 against a base of 44, the first card would have to be 16
    // taller.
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
            // The needed height is computed from the widget's actual width, which differs from
            // that of a card, and then compared with the height the layout gave it.
            const int painted = component::task_row_height(rows->rows()[0].text, rows->width());
            EXPECT_GT(painted, component::TASK_ROW_HEIGHT) << "the fixture's label wraps";
            EXPECT_GE(rows->height(), painted);
            ++checked;
        }
    }
    // Exactly one visible block of rows is expected; zero would mean the loop had checked nothing.
    EXPECT_EQ(checked, 1);
}

// The lines of `label` at its width hold its whole text and each lies inside
// the label, which is as tall as they are and lies inside `box`'s padding; a
// word is broken only when it is wider than a line.
void expect_whole(const widgets::WrappingLabel* label, const QWidget* box) {
    ASSERT_NE(label, nullptr);
    SCOPED_TRACE(label->text().toStdString());
    const auto& layout = label->lines();
    // The limit for a line is the width of the label's text area, which may be narrower than the
    // label itself.
    const int room = label->text_rect().width();
    QString shown;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        // `shown` holds the text of the lines so far, so its length is where the next line must
        // start. If the first line holds 12 characters, the second has to start at 12; a larger
        // start means that text was dropped in between.
        EXPECT_EQ(line.textStart(), shown.size()) << "line " << i << " skips text";
        shown += layout.text().mid(line.textStart(), line.textLength());
        EXPECT_LE(line.naturalTextWidth(), room) << "line " << i << " runs past the label";
    }
    // The loop finds gaps between lines; this comparison also finds text missing after the last
    // one.
    EXPECT_EQ(shown, label->text());
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "lines cut below";
    const QFontMetrics m(label->font());
    // Position of the current word in the whole text, needed to ask the layout which line a
    // character is on.
    qsizetype at = 0;
    bool long_word = false;
    for (const auto& word : label->text().split(' ')) {
        long_word = long_word || m.horizontalAdvance(word) > room;
        // Two spaces in a row give an empty word, whose last character would have a position
        // before its first, so it is skipped. For the others that fit a line, the first and last
        // characters have to be on the same line.
        if (!word.isEmpty() && m.horizontalAdvance(word) <= room) {
            EXPECT_EQ(
                layout.lineForTextPosition(static_cast<int>(at)).lineNumber(),
                layout.lineForTextPosition(static_cast<int>(at + word.size() - 1)).lineNumber())
                << "a word that fits a line is broken: " << word.toStdString();
        }
        // The one added is the space that split took away: in "got abc" the first word starts at 0
        // and the second at 3 + 1 = 4.
        at += word.size() + 1;
    }
    // Every caller must pass a text with such a word, or the breaking inside a word would go
    // untested.
    EXPECT_TRUE(long_word) << "the fixture has a word wider than a line";
    // The layout's contents rectangle is in the box's own coordinates, so it is moved to the
    // window's before the label is compared with it.
    const QRect padding = box->layout()->contentsRect();
    const QRect inside(box->mapTo(box->window(), padding.topLeft()), padding.size());
    EXPECT_TRUE(inside.contains(in_window(label))) << "the label leaves its box";
}

// The widgets below declare no meta-object of their own: found by C++ type.
template <class W>
std::vector<W*> all_of(const QWidget* root) {
    // Collects visible descendants, not `root` itself. The widgets still belong to their parents,
    // so the pointers are good only while the window lives.
    std::vector<W*> out;
    for (auto* w : root->findChildren<QWidget*>()) {
        if (auto* found = dynamic_cast<W*>(w); found != nullptr && found->isVisible()) {
            out.push_back(found);
        }
    }
    return out;
}

// Hexadecimal digests hold no place where a line may break: each is one
// word, wider than a line of these boxes.
TEST_F(Sizes, AWordWiderThanALineOfOutsideTextBreaksInsideItsBox) {
    using S = msg::InstanceLiveStatus;
    // The bare digest becomes the status of the second instance and is later used to recognise its
    // card.
    const std::string sha1 = "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12";
    const std::string sha256 =
        "failed to download Java: expected SHA-256 "
        "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08, got "
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    at_each_size_and_language([&](QSize size) {
        UiHarness h(true, size);
        h.send(vantor::test::instances_message(
            {vantor::test::instance("local:broken", "Broken",
                                    S::Failed{msg::share(vantor::test::hash_failure())}),
             vantor::test::instance("local:exited", "Exited",
                                    S::LaunchMessage{msg::share(sha1)})}));

        // The failure box of the details panel.
        ASSERT_TRUE(h.click("settings-local:broken"));
        // The lookup goes by object name as a QLabel, and the cast then gives access to the line
        // layout. A label of another type gives null and stops this pass at the assertion.
        auto* failure =
            dynamic_cast<widgets::WrappingLabel*>(h.find<QLabel>("instance-details-failure"));
        ASSERT_NE(failure, nullptr);
        expect_whole(failure, failure->parentWidget());
        EXPECT_TRUE(
            in_window(h.find("instance-details")).contains(in_window(failure->parentWidget())));

        // A notification.
        h.send(fe::Notification{msg::share("Install failed: " + sha256),
                                msg::NotificationLevel::Error});
        // The notification is searched for in the whole window, as it is not part of the details
        // panel.
        auto notices = all_of<component::NotificationCard>(h.window.get());
        ASSERT_EQ(notices.size(), 1U);
        auto texts = all_of<widgets::WrappingLabel>(notices[0]);
        ASSERT_EQ(texts.size(), 1U);
        expect_whole(texts[0], notices[0]);
        EXPECT_TRUE(h.window->rect().contains(in_window(notices[0])));

        // The status badge of a card: two lines at most, and this one
        // needs two.
        int badges = 0;
        for (auto* card : h.page().sections().cards()) {
            // The badge is checked through the card's content and the component's own layout
            // functions, since the cards are not searched for a label widget here.
            const auto& text = card->content().badge_text;
            if (text != widgets::qs(sha1)) {
                continue;
            }
            ++badges;
            QTextLayout badge;
            // Lays the text out again into `badge` at the width of a card's inside, which the
            // width and height checks below use too.
            component::badge_lines(badge, text, CARD_INNER_WIDTH);
            EXPECT_EQ(badge.lineCount(), 2) << "the fixture's digest takes two lines";
            for (int i = 0; i < badge.lineCount(); ++i) {
                EXPECT_LE(badge.lineAt(i).naturalTextWidth(),
                          component::badge_text_width(CARD_INNER_WIDTH));
            }
            EXPECT_GE(component::badge_height(text, CARD_INNER_WIDTH),
                      2 * QFontMetrics(theme::font(theme::TEXT_SMALL)).lineSpacing());
        }
        // The other instance's card is passed over above, so exactly one match shows that the
        // digest really reached a badge.
        EXPECT_EQ(badges, 1);

        // An error line of the create dialog.
        ASSERT_TRUE(h.click("add-local-instance"));
        // An empty list together with an error makes the dialog show its error line, with the same
        // digests as the notification.
        h.send(fe::LocalCreateVersions{
            "", msg::share(std::vector<std::pair<std::string, std::string>>{}),
            msg::share(sha256)});
        auto* error =
            dynamic_cast<widgets::WrappingLabel*>(h.find<QLabel>("local-create-versions-error"));
        ASSERT_NE(error, nullptr);
        // Here the box is the dialog's card, the parent of the submit button, not the label's
        // direct parent.
        expect_whole(error, h.find("submit-create-local")->parentWidget());
    });
}

}  // namespace
}  // namespace frontend::pages::instances
