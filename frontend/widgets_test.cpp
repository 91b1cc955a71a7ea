#include "frontend/widgets.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <string>

#include "frontend/harness_test_support.hpp"
#include "frontend/theme.hpp"

namespace frontend::widgets {
namespace {

// How far apart two colours are, summed over the channels.
int distance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
}

// The colour inside the button, clear of its border and label.
QColor fill_of(Button& button) {
    button.resize(120, 32);
    QImage image = button.grab().toImage();
    return image.pixelColor(6, image.height() / 2);
}

struct Kind {
    std::string name;
    bool primary = false;
    bool danger = false;
    QColor enabled_fill;
};

class Buttons : public ::testing::Test {
  protected:
    // Applies the window's theme and palette.
    vantor::test::UiHarness h;
};

// A plain button, disabled: what every disabled button looks like.
QColor disabled_fill() {
    Button plain;
    plain.set_label("Create");
    plain.setEnabled(false);
    return fill_of(plain);
}

TEST_F(Buttons, DisabledPrimaryAndDangerButtonsTakeTheDisabledColours) {
    const auto& t = theme::palette();
    const QColor reference = disabled_fill();
    EXPECT_LT(distance(reference, t.muted), 60) << reference.name().toStdString();
    const Kind kinds[] = {
        {"plain", false, false, t.button},
        {"primary", true, false, t.primary},
        {"danger", false, true, theme::with_alpha(t.danger, 0.85)},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        Button button;
        button.set_label("Create");
        button.set_primary(kind.primary);
        button.set_danger(kind.danger);
        const auto p = button.palette();
        EXPECT_EQ(p.color(QPalette::Disabled, QPalette::ButtonText), t.muted_text);
        EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Button), t.muted);
        EXPECT_EQ(p.color(QPalette::Active, QPalette::Button), kind.enabled_fill);

        QColor enabled = fill_of(button);
        button.setEnabled(false);
        QColor disabled = fill_of(button);
        EXPECT_LT(distance(disabled, reference), 8) << disabled.name().toStdString();
        if (kind.primary || kind.danger) {
            EXPECT_GT(distance(enabled, disabled), 120)
                << "the enabled " << kind.name << " fill " << enabled.name().toStdString();
        }
    }
}

TEST_F(Buttons, TheCurrentChoiceLooksSelectedNotDisabled) {
    const auto& t = theme::palette();
    Button plain_disabled;
    plain_disabled.set_label("Fabric");
    plain_disabled.setEnabled(false);
    Button selected;
    selected.set_label("Fabric");
    selected.set_selected(true);
    selected.setEnabled(false);
    EXPECT_TRUE(selected.isChecked());

    QColor fill = fill_of(selected);
    EXPECT_LT(distance(fill, t.selected), 24) << fill.name().toStdString();
    EXPECT_GT(distance(fill, fill_of(plain_disabled)), 40);
    // Its border is drawn in the primary colour.
    QImage image = selected.grab().toImage();
    QColor border = image.pixelColor(image.width() / 2, 1);
    EXPECT_LT(distance(border, t.primary), distance(border, t.muted))
        << border.name().toStdString();

    selected.set_selected(false);
    EXPECT_FALSE(selected.isChecked());
    EXPECT_LT(distance(fill_of(selected), disabled_fill()), 8) << "back to the disabled look";
}

TEST(Contrast, ControlsAndTheirStatesStandOutFromTheirBackgrounds) {
    const auto& t = theme::palette();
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
        {"unchecked box on a card", t.control_border, t.card, 3},
        {"unchecked box on a panel", t.control_border, t.panel, 3},
        {"unchecked box on the window", t.control_border, t.background, 3},
        {"selected border on a panel", t.primary, t.panel, 3},
        {"selected label", t.foreground, t.selected, 4.5},
        {"disabled label", t.muted_text, t.muted, 3},
    };
    for (const auto& p : pairs) {
        EXPECT_GE(theme::contrast(p.a, p.b), p.at_least) << p.what;
    }
}

TEST_F(Buttons, AnUncheckedCheckboxDrawsAVisibleOutline) {
    const auto& t = theme::palette();
    CheckBox box;
    box.set_label("Show snapshots");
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
    EXPECT_GE(theme::contrast(brightest, t.background), 3.0) << brightest.name().toStdString();
}

}  // namespace
}  // namespace frontend::widgets
