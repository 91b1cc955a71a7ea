#pragma once

// The window's one dark theme: colours by role, corner radii and type sizes.
// Every view takes its colours from here.

#include <QColor>
#include <QFont>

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
    QColor input{0x12, 0x12, 0x16};
    // The outline of an unchecked checkbox: at least 3:1 against the panels
    // and cards it sits on.
    QColor control_border{0x8b, 0x8b, 0x96};
    // The fill of a task's progress: at least 3:1 against a card or a panel,
    // and the row's text stays readable on it.
    QColor progress_fill{0x45, 0x70, 0xa6};
    // The background of the current choice among buttons.
    QColor selected{0x1e, 0x3a, 0x5f};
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
// The contrast ratio of two opaque colours, 1 to 21.
double contrast(const QColor& a, const QColor& b);

// The same colour with its alpha multiplied by `factor`.
QColor with_alpha(QColor colour, double factor);

}  // namespace frontend::theme
