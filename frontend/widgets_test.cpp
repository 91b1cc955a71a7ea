/*
 * Holds the colours and the drawing of the widget kit to measurable limits. The Contrast tests
 * create no widget: they take looks and surfaces from the theme and compare their contrast ratios
 * with a floor. The fixture tests draw real widgets, grab them into an image and read single
 * pixels, which they compare with those same looks, so a widget that paints something other than
 * its look fails here. Where layout, focus or a state has changed in a shown window, the harness
 * has to settle before geometry or pixels are read. Colour distances are summed over the channels
 * and carry small tolerances for blended pixels.
 */
#include "frontend/widgets.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTextLayout>
#include <functional>
#include <string>
#include <vector>

#include "frontend/harness_test_support.hpp"
#include "frontend/select.hpp"
#include "frontend/theme.hpp"

namespace frontend::widgets {
namespace {

// How far apart two colours are, summed over the channels.
int distance(QColor a, QColor b) {
    // The result runs from 0 to 765 (three channels of 255) and leaves alpha out. Channels that
    // are off by 2, 3 and 2 give 7, which still passes the limit of 8 used for fills below.
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
}

// The colour inside the button, clear of its border and label.
QColor fill_of(Button& button) {
    // The button keeps this size after the call, and later grabs in the tests rely on it. In an
    // image of 120 by 32 pixels the sample is at (6, 16): right of the border and left of a short
    // centred label.
    button.resize(120, 32);
    QImage image = button.grab().toImage();
    return image.pixelColor(6, image.height() / 2);
}

// GoogleTest builds a new fixture for each test, so the harness is in place before the body
// creates its first widget and outlives the widgets, which are local to the body.
class Buttons : public ::testing::Test {
  protected:
    // Applies the window's theme and palette.
    vantor::test::UiHarness h;
};

using theme::ButtonRole;
using theme::ButtonState;

// The role and state names serve only the failure messages, where they tell which turn of a loop
// failed.
const char* role_name(ButtonRole role) {
    switch (role) {
        case ButtonRole::Plain:
            return "plain";
        case ButtonRole::Primary:
            return "primary";
        case ButtonRole::Danger:
            return "danger";
        case ButtonRole::Selected:
            return "selected";
    }
    // Reached only by a value outside the enumerators above. Without a default case, a compiler
    // that warns about switches can point out a newly added role.
    return "";
}

const char* state_name(ButtonState state) {
    switch (state) {
        case ButtonState::Normal:
            return "normal";
        case ButtonState::Hover:
            return "hover";
        case ButtonState::Pressed:
            return "pressed";
        case ButtonState::Disabled:
            return "disabled";
    }
    return "";
}

TEST(Contrast, ButtonTextReadsOnItsFillInEveryRoleAndState) {
    for (auto role : theme::BUTTON_ROLES) {
        for (auto state : theme::BUTTON_STATES) {
            SCOPED_TRACE(std::string(role_name(role)) + " " + state_name(state));
            const auto look = theme::button_look(role, state);
            EXPECT_EQ(look.fill.alpha(), 255) << "the text is measured against an opaque fill";
            // The ratio is 1 for equal colours and 21 for white on black, a scale that another
            // test below pins. Text is held to 4.5, while borders and rings are held to 3.0.
            EXPECT_GE(theme::contrast(look.text, look.fill), 4.5)
                << look.text.name().toStdString() << " on " << look.fill.name().toStdString();
        }
    }
    // The current choice stands out by its border, also when its group is
    // disabled; disabled looks differ from enabled ones.
    for (const auto& surface : theme::surfaces()) {
        for (auto state : {ButtonState::Normal, ButtonState::Disabled}) {
            EXPECT_GE(
                theme::contrast(theme::button_look(ButtonRole::Selected, state).border, surface),
                3.0)
                << state_name(state) << " on " << surface.name().toStdString();
        }
    }
    const auto disabled = theme::button_look(ButtonRole::Plain, ButtonState::Disabled);
    const auto chosen_disabled = theme::button_look(ButtonRole::Selected, ButtonState::Disabled);
    // A disabled current choice must be told apart from two neighbours: from a plain disabled
    // button by its fill, and from the choice in an enabled group by both fill and text. The empty
    // braces give the state whose value is zero.
    EXPECT_NE(chosen_disabled.fill, disabled.fill);
    EXPECT_NE(chosen_disabled.fill, theme::button_look(ButtonRole::Selected, {}).fill);
    EXPECT_NE(chosen_disabled.text, theme::button_look(ButtonRole::Selected, {}).text);
}

TEST(Contrast, CheckboxBordersStandOutInEveryState) {
    for (bool checked : {false, true}) {
        for (bool enabled : {true, false}) {
            const auto look = theme::check_look(checked, enabled);
            for (const auto& surface : theme::surfaces()) {
                EXPECT_GE(theme::contrast(look.border, surface), 3.0)
                    << (checked ? "checked " : "unchecked ") << (enabled ? "enabled" : "disabled")
                    << " on " << surface.name().toStdString();
            }
        }
    }
    // Both borders have already passed the floor of 3.0, so this asks that disabling a box changes
    // its border without making it too faint.
    EXPECT_NE(theme::check_look(false, false).border, theme::check_look(false, true).border);
}

// Disabled controls cannot hold focus: Qt moves the focus on from a control
// that is disabled and never gives it to one, so they need no ring. The
// current choice among buttons is disabled by its caller, yet its look is
// covered too.
TEST(Contrast, TheFocusRingStandsOutFromTheSurfaceAndFromTheFill) {
    const auto& t = theme::palette();
    struct Control {
        std::string what;
        QColor fill;
    };
    // The select is entered by hand because its fill comes straight from the palette; the button
    // fills are added from their looks.
    std::vector<Control> controls{{"select", t.input}};
    for (auto role : theme::BUTTON_ROLES) {
        for (auto state : theme::BUTTON_STATES) {
            if (state != ButtonState::Disabled) {
                controls.push_back({std::string(role_name(role)) + " " + state_name(state),
                                    theme::button_look(role, state).fill});
            }
        }
    }
    for (const auto& c : controls) {
        SCOPED_TRACE(c.what);
        // The ring has two tones because it borders on two colours. The outer one is measured
        // against the surfaces around the control, the inner one against the fill, which is why
        // the look is derived from the fill.
        const auto ring = theme::focus_look(c.fill);
        for (const auto& surface : theme::surfaces()) {
            EXPECT_GE(theme::contrast(ring.outer, surface), 3.0)
                << "outer tone on " << surface.name().toStdString();
        }
        EXPECT_GE(theme::contrast(ring.inner, c.fill), 3.0)
            << "inner tone " << ring.inner.name().toStdString() << " on "
            << c.fill.name().toStdString();
    }
    // A checkbox's ring lies outside its box, on the surface alone.
    for (const auto& surface : theme::surfaces()) {
        EXPECT_GE(theme::contrast(t.focus_ring, surface), 3.0) << surface.name().toStdString();
    }
}

TEST(Contrast, TextInputEdgesStandOutFocusedUnfocusedAndDisabled) {
    struct Case {
        const char* what;
        bool focused;
        bool enabled;
    };
    // There is no focused and disabled case, since Qt gives a disabled widget no focus.
    const Case cases[] = {
        {"unfocused", false, true}, {"focused", true, true}, {"disabled", false, false}};
    for (const auto& c : cases) {
        const auto look = theme::input_look(c.focused, c.enabled);
        for (const auto& surface : theme::surfaces()) {
            EXPECT_GE(theme::contrast(look.border, surface), 3.0)
                << c.what << " on " << surface.name().toStdString();
        }
    }
    // Plain inequality would accept a change of one step in one channel. Asking for more than 100
    // of the possible 765 makes the change visible.
    EXPECT_GT(distance(theme::input_look(true, true).border, theme::input_look(false, true).border),
              100)
        << "focus changes the edge clearly";
    EXPECT_NE(theme::input_look(false, false).fill, theme::input_look(false, true).fill);
}

// The pixel of the label farthest from the fill: the label's own colour.
QColor label_colour(const QImage& image, QColor fill) {
    // Glyph edges are blends of text and fill, so the pixel farthest from the fill comes closest
    // to the pure text colour. The margins keep the border out: at 120 by 32 the scan covers x 8
    // to 111 and y 4 to 27. If no label is drawn, the fill itself comes back and the caller's
    // comparison with the text colour fails.
    QColor farthest = fill;
    for (int y = 4; y < image.height() - 4; ++y) {
        for (int x = 8; x < image.width() - 8; ++x) {
            QColor c = image.pixelColor(x, y);
            if (distance(c, fill) > distance(farthest, fill)) {
                farthest = c;
            }
        }
    }
    return farthest;
}

TEST_F(Buttons, EachRoleAndStateIsDrawnInItsLook) {
    for (auto role : theme::BUTTON_ROLES) {
        for (auto state : theme::BUTTON_STATES) {
            SCOPED_TRACE(std::string(role_name(role)) + " " + state_name(state));
            QWidget group;
            // The button needs a parent because a selected button looks disabled only when the
            // group around it is. The group owns it and deletes it at the end of each turn.
            auto* button = new Button(&group);
            button->set_label("Delete");
            button->set_primary(role == ButtonRole::Primary);
            button->set_danger(role == ButtonRole::Danger);
            button->set_selected(role == ButtonRole::Selected);
            if (role == ButtonRole::Selected) {
                // The current choice is disabled so it cannot be chosen
                // again; only a disabled group dims it.
                button->setEnabled(false);
                group.setEnabled(state != ButtonState::Disabled);
            } else {
                button->setEnabled(state != ButtonState::Disabled);
                // No real pointer or mouse button is involved, so hover and press are set directly
                // as the widget's attribute and down flag.
                button->setAttribute(Qt::WA_UnderMouse, state == ButtonState::Hover);
                button->setDown(state == ButtonState::Pressed);
            }
            // A current choice in an enabled group reports Normal even when the loop stands at
            // Hover or Pressed. The look below is still taken for the loop's state, so the test
            // also requires the Selected looks for those two states to match the drawn one within
            // the tolerances.
            const bool reacts = role != ButtonRole::Selected || state == ButtonState::Disabled;
            EXPECT_EQ(button->role(), role);
            EXPECT_EQ(button->state(), reacts ? state : ButtonState::Normal);
            const auto look = theme::button_look(role, state);
            QColor fill = fill_of(*button);
            EXPECT_LT(distance(fill, look.fill), 8) << fill.name().toStdString();
            QColor text = label_colour(button->grab().toImage(), fill);
            // The limit is wider than for the fill because thin, smoothed strokes may contain no
            // pixel of the full text colour.
            EXPECT_LT(distance(text, look.text), 60) << text.name().toStdString();
        }
    }
}

TEST_F(Buttons, TheCurrentChoiceReadsAsChosenUntilItsGroupIsDisabled) {
    const auto& t = theme::palette();
    QWidget group;
    auto* selected = new Button(&group);
    selected->set_label("Fabric");
    selected->set_selected(true);
    selected->setEnabled(false);
    EXPECT_TRUE(selected->isChecked());
    EXPECT_LT(distance(fill_of(*selected), t.selected), 8);
    // Its border is drawn in the primary colour.
    QImage image = selected->grab().toImage();
    // The call to fill_of above left the button at 120 by 32, so this is the middle of its top
    // row, away from the rounded corners.
    QColor border = image.pixelColor(image.width() / 2, 0);
    // The border is compared with two candidates instead of a fixed limit, so some blending with
    // its neighbours does no harm.
    EXPECT_LT(distance(border, t.primary), distance(border, t.muted))
        << border.name().toStdString();

    // The button's own enabled flag was already off, so the change of look can come only from the
    // parent.
    group.setEnabled(false);
    QColor dimmed = fill_of(*selected);
    EXPECT_LT(distance(dimmed, t.selected_disabled), 8) << dimmed.name().toStdString();
    EXPECT_GT(distance(dimmed, t.selected), 24) << "it looks disabled";
    EXPECT_GT(distance(dimmed, t.muted), 12) << "and still chosen";

    // Qt keeps a child disabled that was disabled explicitly, also when its parent is enabled
    // again. Once it is no longer selected, the button therefore shows the plain disabled fill.
    group.setEnabled(true);
    selected->set_selected(false);
    EXPECT_FALSE(selected->isChecked());
    EXPECT_LT(distance(fill_of(*selected), t.muted), 8) << "back to the disabled look";
}

TEST(Contrast, ControlsAndTheirStatesStandOutFromTheirBackgrounds) {
    const auto& t = theme::palette();
    // These two lines fix the ends of the scale, 21 and 1, which gives the floors of 3 and 4.5 in
    // the other tests their meaning.
    EXPECT_NEAR(theme::contrast(Qt::white, Qt::black), 21.0, 0.01);
    EXPECT_NEAR(theme::contrast(t.card, t.card), 1.0, 1e-9);
    struct Pair {
        const char* what;
        QColor a;
        QColor b;
        double at_least;
    };
    const Pair pairs[] = {
        {"progress fill on a card", t.progress_fill, t.card, 3},
        {"progress fill on a panel", t.progress_fill, t.panel, 3},
        {"task text on the fill", t.foreground, t.progress_fill, 4.5},
    };
    for (const auto& p : pairs) {
        EXPECT_GE(theme::contrast(p.a, p.b), p.at_least) << p.what;
    }
}

TEST_F(Buttons, AWrappingLabelTakesTheHeightOfItsLinesAtAnyWidth) {
    QWidget holder;
    auto* layout = column(&holder, 0, 0);
    auto* text = wrapping(&holder, small_muted(), "HTTP status 503 Service Unavailable");
    layout->addWidget(text);
    auto* below = label(&holder, body(), "below");
    layout->addWidget(below);
    // The stretch takes the spare height of the 400 px holder, so the label gets the height it
    // asks for and can be compared with heightForWidth.
    layout->addStretch(1);
    holder.show();
    const int line = text->fontMetrics().lineSpacing();
    for (int width : {60, 120, 400}) {
        holder.resize(width, 400);
        h.settle();
        SCOPED_TRACE(width);
        EXPECT_EQ(text->height(), text->heightForWidth(text->width()));
        // QRect::bottom() is the last row inside the rectangle: a label at y 0 with a height of 40
        // ends at 39, and the next one may start at 40.
        EXPECT_LE(text->geometry().bottom(), below->geometry().top()) << "overlaps what follows";
        if (width == 400) {
            EXPECT_LT(text->height(), 2 * line) << "one line is enough";
        }
    }
}

// A selectable wrapped text selects the characters drawn under the drag,
// also where a word is broken across lines.
TEST_F(Buttons, ADragOverASelectableWrappedTextSelectsWhatItCrossesOnTheLinesDrawn) {
    QWidget holder;
    auto* layout = column(&holder, 0, 0);
    // The factory returns a plain QLabel, but the test needs lines() and text_rect(), which only
    // WrappingLabel has.
    auto* text = dynamic_cast<WrappingLabel*>(
        wrapping(&holder, body(), "expected SHA-1 2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"));
    ASSERT_NE(text, nullptr);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text);
    layout->addStretch(1);
    holder.resize(140, 300);
    holder.show();
    h.settle();
    const auto& lines = text->lines();
    ASSERT_GE(lines.lineCount(), 3) << "the digest takes more than one line";
    // At a text position on its line, in the label's coordinates.
    auto point = [&](int line, int position) {
        // QTextLine gives x and y relative to the layout, so the corner of text_rect is added to
        // get label coordinates. Half the line height puts the point well inside the line.
        const QTextLine l = lines.lineAt(line);
        return QPointF(text->text_rect().left() + l.cursorToX(position),
                       text->text_rect().top() + l.y() + l.height() / 2);
    };
    auto mouse = [&](QEvent::Type type, QPointF at, Qt::MouseButtons held) {
        // The last button argument holds the buttons still down after the event, hence none for
        // the release. sendEvent delivers at once, so the selection is up to date when the call
        // returns.
        QMouseEvent event(type, at, text->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(text, &event);
    };
    const int from = lines.lineAt(1).textStart() + 2;
    const int to = lines.lineAt(2).textStart() + 3;
    mouse(QEvent::MouseButtonPress, point(1, from), Qt::LeftButton);
    mouse(QEvent::MouseMove, point(2, to), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, point(2, to), Qt::NoButton);
    EXPECT_EQ(text->selectedText().toStdString(), text->text().mid(from, to - from).toStdString());
}

TEST_F(Buttons, AnUncheckedCheckboxDrawsAVisibleOutlineAlsoWhenDisabled) {
    const auto& t = theme::palette();
    for (bool enabled : {true, false}) {
        CheckBox box;
        box.set_label("Show snapshots");
        box.setEnabled(enabled);
        // No layout sizes this box, so it takes its own hint, which includes the room for the
        // focus ring.
        box.resize(box.sizeHint());
        QImage image = box.grab().toImage();
        // The brightest pixel of the box's left part is its outline.
        QColor brightest = Qt::black;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < std::min(image.width(), 20); ++x) {
                QColor c = image.pixelColor(x, y);
                if (c.lightness() > brightest.lightness()) {
                    brightest = c;
                }
            }
        }
        EXPECT_GE(theme::contrast(brightest, t.panel), 3.0)
            << (enabled ? "enabled " : "disabled ") << brightest.name().toStdString();
    }
}

// One surface below 3.0 is enough for a no; a ratio of exactly 3.0 passes, as in the Contrast
// tests.
bool stands_out_on_every_surface(const QColor& c) {
    for (const auto& surface : theme::surfaces()) {
        if (theme::contrast(c, surface) < 3.0) {
            return false;
        }
    }
    return true;
}

TEST_F(Buttons, KeyboardFocusDrawsARingAtTheEdgeOfEveryButtonAndOfTheSelect) {
    struct Case {
        std::string what;
        std::function<QWidget*(QWidget*)> make;
        QColor fill;
        ButtonState state = ButtonState::Normal;
    };
    std::vector<Case> cases;
    for (auto role : theme::BUTTON_ROLES) {
        for (auto state : {ButtonState::Normal, ButtonState::Hover, ButtonState::Pressed}) {
            // The role is captured by value because the function runs later, in the loop over the
            // cases. The state is stored beside it, since hover and press are applied only once
            // the control is shown and focused.
            auto make = [role](QWidget* parent) {
                auto* b = new Button(parent);
                b->set_label("Install");
                b->set_primary(role == ButtonRole::Primary);
                b->set_danger(role == ButtonRole::Danger);
                // Enabled here, unlike in the window, to be given the focus.
                b->set_selected(role == ButtonRole::Selected);
                return b;
            };
            cases.push_back({std::string(role_name(role)) + " " + state_name(state), make,
                             theme::button_look(role, state).fill, state});
        }
    }
    cases.push_back({"select",
                     [](QWidget* parent) { return new frontend::select::SearchableSelect(parent); },
                     theme::palette().input});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget window;
        QWidget* control = c.make(&window);
        // This leaves 8 px of window on every side: 8 + 120 + 8 is 136 and 8 + 28 + 8 is 44.
        control->setGeometry(8, 8, 120, 28);
        window.resize(136, 44);
        window.show();
        h.settle();
        // The ring belongs to focus that came from the keyboard; focus from a pointer click shows
        // none.
        vantor::test::focus_by_keyboard(control);
        // After the pointer's own enter and leave events.
        control->setAttribute(Qt::WA_UnderMouse, c.state == ButtonState::Hover);
        // The cast gives null for the select, which has no pressed case.
        if (auto* b = dynamic_cast<Button*>(control)) {
            b->setDown(c.state == ButtonState::Pressed);
        }
        h.settle();
        EXPECT_TRUE(control->hasFocus());
        QImage image = control->grab().toImage();
        const int x = image.width() / 2;
        for (int y : {0, 1}) {
            QColor outer = image.pixelColor(x, y);
            EXPECT_TRUE(stands_out_on_every_surface(outer))
                << y << " " << outer.name().toStdString();
        }
        // Down from the edge to where the fill begins: the ring's last
        // pixel is the tone that touches the fill.
        int y = 0;
        // The scan stops at the first pixel within 8 of the fill, or at half the height if there
        // is none. With a ring on rows 0 to 2 it stops at y = 3, and row 2 is the tone that
        // touches the fill.
        while (y < image.height() / 2 && distance(image.pixelColor(x, y), c.fill) >= 8) {
            ++y;
        }
        // This also catches a scan that found no fill. Using continue instead of an assertion lets
        // the remaining cases run, and it keeps y - 1 below from leaving the image.
        if (y < 2 || y > 6) {
            ADD_FAILURE() << "no ring of 2 to 6 px at the edge: the fill begins at " << y;
            continue;
        }
        QColor touching = image.pixelColor(x, y - 1);
        EXPECT_GE(theme::contrast(touching, c.fill), 3.0) << touching.name().toStdString();
    }
}

TEST_F(Buttons, AFocusedCheckboxIsRingedWholeWithAGapAroundItsBox) {
    QWidget window;
    auto* box = new CheckBox(&window);
    box->set_label("Show snapshots");
    auto* other = new CheckBox(&window);
    box->move(0, 0);
    other->move(0, 30);
    box->resize(box->sizeHint());
    window.resize(200, 60);
    window.show();
    // Focus goes to the second checkbox first, so the reference image of the first one is certain
    // to show no ring.
    other->setFocus();
    h.settle();
    QImage unfocused = box->grab().toImage();
    // The box: where its outline stands out in the left part.
    QRect outline;
    for (int y = 0; y < unfocused.height(); ++y) {
        for (int x = 0; x < std::min(unfocused.width(), 20); ++x) {
            if (stands_out_on_every_surface(unfocused.pixelColor(x, y))) {
                // Uniting one-pixel rectangles yields the bounding box of the outline. An empty
                // QRect adds nothing, so the first match sets it.
                outline |= QRect(x, y, 1, 1);
            }
        }
    }
    ASSERT_FALSE(outline.isEmpty());
    vantor::test::focus_by_keyboard(box);
    h.settle();
    ASSERT_TRUE(box->hasFocus());
    QImage focused = box->grab().toImage();
    // The checks below read one and two pixels outside the outline, so with less room they would
    // fall outside the image.
    ASSERT_GE(outline.left(), 2) << "room for the ring on the left";
    ASSERT_GE(outline.top(), 2) << "and above";
    // The samples are taken at the middle of each side, clear of the corners.
    const QPoint left(outline.left(), outline.center().y());
    const QPoint top(outline.center().x(), outline.top());
    for (QPoint step : {QPoint(-1, 0), QPoint(0, -1)}) {
        const QPoint edge = step.x() != 0 ? left : top;
        SCOPED_TRACE(step.x() != 0 ? "left" : "top");
        // With the outline starting at x = 4, column 3 must be unchanged by the focus, which makes
        // it the gap, and column 2 must belong to the ring.
        EXPECT_EQ(focused.pixelColor(edge + step), unfocused.pixelColor(edge + step))
            << "a gap of the surface";
        QColor ring = focused.pixelColor(edge + 2 * step);
        EXPECT_TRUE(stands_out_on_every_surface(ring)) << ring.name().toStdString();
    }
}

using Inputs = Buttons;

// Inputs is another name for the Buttons fixture, so these tests get the same harness but are
// reported under a suite name of their own.
TEST_F(Inputs, ATextInputShowsItsEdgeUnfocusedFocusedAndDisabledAsTheSelectsSearchDoes) {
    Box panel;
    panel.set_colours(theme::palette().panel, theme::palette().panel);
    auto* input = new TextInput(&panel);
    input->set_placeholder("Instance name");
    auto* other = new TextInput(&panel);
    auto* select = new frontend::select::SearchableSelect(&panel);
    input->setGeometry(8, 8, 160, 28);
    other->setGeometry(8, 44, 160, 28);
    select->setGeometry(8, 80, 160, 28);
    panel.resize(176, 116);
    panel.show();
    other->setFocus();
    h.settle();
    // Each call grabs the widget anew, so it shows the state at that moment. The default row 0 is
    // the outermost line of the edge.
    auto edge = [&](QWidget* w, int y = 0) {
        QImage image = w->grab().toImage();
        return image.pixelColor(image.width() / 2, y);
    };
    const QColor unfocused = edge(input);
    EXPECT_TRUE(stands_out_on_every_surface(unfocused)) << unfocused.name().toStdString();
    auto* search = select->search_field();
    // The search field gets the size of the input, so both are sampled at the same place and the
    // colours can be compared exactly.
    search->resize(160, 28);
    EXPECT_EQ(edge(search), unfocused) << "the select's search field";

    input->setFocus();
    h.settle();
    ASSERT_TRUE(input->hasFocus());
    for (int y : {0, 1}) {
        QColor focused = edge(input, y);
        EXPECT_TRUE(stands_out_on_every_surface(focused)) << focused.name().toStdString();
        EXPECT_GT(distance(focused, unfocused), 100) << focused.name().toStdString();
    }

    // Qt takes the focus away from a widget that is disabled, so the edge read next is the
    // disabled one and not the focused one.
    input->setEnabled(false);
    h.settle();
    const QColor disabled = edge(input);
    EXPECT_TRUE(stands_out_on_every_surface(disabled)) << disabled.name().toStdString();
    EXPECT_NE(disabled, unfocused);
}

}  // namespace
}  // namespace frontend::widgets
