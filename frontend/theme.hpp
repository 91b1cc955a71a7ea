#pragma once

// The window's one dark theme: colours by role, corner radii and type sizes.
// Every view takes its colours from here.

#include <QColor>
#include <QFont>
#include <array>
#include <cstdint>

#include "bridge/message.hpp"

namespace frontend::theme {

struct Palette {
    QColor background{0x0f, 0x0f, 0x12};
    QColor panel{0x16, 0x16, 0x1a};
    QColor card{0x1b, 0x1b, 0x20};
    QColor border{0x2e, 0x2e, 0x35};
    QColor foreground{0xf4, 0xf4, 0xf5};
    QColor primary{0x60, 0xa5, 0xfa};
    QColor primary_foreground{0x0b, 0x12, 0x20};
    QColor muted{0x2a, 0x2a, 0x31};
    QColor muted_text{0xa1, 0xa1, 0xaa};
    QColor danger{0xef, 0x44, 0x44};
    QColor warning{0xf5, 0x9e, 0x0b};
    QColor info{0x38, 0xbd, 0xf8};
    QColor success{0x22, 0xc5, 0x5e};
    // The colour of a backend whose instances were loaded.
    QColor loaded{0x34, 0xd3, 0x99};
    QColor button{0x27, 0x27, 0x2e};
    QColor button_hover{0x32, 0x32, 0x3a};
    QColor button_pressed{0x1f, 0x1f, 0x25};
    QColor button_border{0x3a, 0x3a, 0x42};
    QColor primary_hover{0x7c, 0xb5, 0xfb};
    QColor primary_pressed{0x4a, 0x90, 0xe2};
    // The fill of a destructive action: darker than `danger`, so that light
    // text stays readable on it.
    QColor danger_fill{0xb9, 0x1c, 0x1c};
    QColor danger_hover{0xc4, 0x2b, 0x2b};
    QColor danger_pressed{0x99, 0x1b, 0x1b};
    QColor input{0x12, 0x12, 0x16};
    // The edge of a text input: at least 3:1 against the cards, panels and
    // dialogs it sits on, since its fill is nearly theirs. Focused, it takes
    // the primary colour; disabled, a dimmer grey that still shows the field.
    QColor input_border{0x7a, 0x7a, 0x84};
    QColor input_border_focus{0x60, 0xa5, 0xfa};
    QColor input_border_disabled{0x6b, 0x6b, 0x75};
    // The outline of an unchecked checkbox: at least 3:1 against the panels
    // and cards it sits on.
    QColor control_border{0x8b, 0x8b, 0x96};
    // The same outline while the checkbox is disabled: dimmer, still 3:1.
    QColor control_border_disabled{0x70, 0x70, 0x7a};
    // The fill of a task's progress: at least 3:1 against a card or a panel,
    // and the row's text stays readable on it.
    QColor progress_fill{0x45, 0x70, 0xa6};
    // The background of the current choice among buttons.
    QColor selected{0x1e, 0x3a, 0x5f};
    // The current choice of a group that is disabled as a whole.
    QColor selected_disabled{0x1f, 0x26, 0x33};
    QColor selected_disabled_border{0x4a, 0x6a, 0x94};
    // The keyboard focus ring, two tones at a control's edge: the light one
    // outside, against the surface; inside, whichever of the two stands out
    // against the control's fill. No one colour reaches 3:1 against both the
    // dark surfaces and the primary fill.
    QColor focus_ring{0xdb, 0xea, 0xfe};
    QColor focus_ring_dark{0x0b, 0x12, 0x20};
};

const Palette& palette();

// The interface's base font size in pixels; sizes in the layout are given in
// multiples of it.
inline constexpr int REM = 14;
constexpr int rem(double n) {
    return static_cast<int>(n * REM + 0.5);
}
inline constexpr int RADIUS = 6;
inline constexpr int RADIUS_LARGE = 10;

// Type sizes in pixels.
inline constexpr int TEXT_BODY = 13;
inline constexpr int TEXT_SMALL = 11;  // 0.75 rem
inline constexpr int TEXT_XSMALL = 10;
inline constexpr int TEXT_LARGE = 16;

QFont font(int pixel_size, int weight = 400);

QColor level_colour(bridge::message::NotificationLevel level);

// What a button is for, and what it shows at the moment.
enum class ButtonRole : std::uint8_t { Plain, Primary, Danger, Selected };
enum class ButtonState : std::uint8_t { Normal, Hover, Pressed, Disabled };
inline constexpr ButtonRole BUTTON_ROLES[] = {ButtonRole::Plain, ButtonRole::Primary,
                                              ButtonRole::Danger, ButtonRole::Selected};
inline constexpr ButtonState BUTTON_STATES[] = {ButtonState::Normal, ButtonState::Hover,
                                                ButtonState::Pressed, ButtonState::Disabled};

// The colours a button is drawn with. Fills are opaque, and the text reaches
// 4.5:1 against its fill in every role and state.
struct ButtonLook {
    QColor fill;
    QColor border;
    QColor text;
};
ButtonLook button_look(ButtonRole role, ButtonState state);

// The colours of a checkbox's box; its border reaches 3:1 against every
// surface in every state.
struct CheckLook {
    QColor border;
    QColor fill;
    QColor mark;
};
CheckLook check_look(bool checked, bool enabled);

// The two tones of the focus ring around a control with this fill.
struct FocusLook {
    QColor outer;
    QColor inner;
};
FocusLook focus_look(const QColor& fill);

// The fill and edge of a text input.
struct InputLook {
    QColor fill;
    QColor border;
};
InputLook input_look(bool focused, bool enabled);

// The surfaces controls are drawn on: the window (and the command bar), the
// panels (and the dialogs) and the cards.
std::array<QColor, 3> surfaces();

// The contrast ratio of two opaque colours, 1 to 21.
double contrast(const QColor& a, const QColor& b);

// The same colour with its alpha multiplied by `factor`.
QColor with_alpha(QColor colour, double factor);

}  // namespace frontend::theme
