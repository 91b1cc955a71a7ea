/*
 * Picks the colours that controls are drawn with from one shared `Palette`, and measures how well
 * two colours stand apart. The look functions map a role or a state to palette entries;
 * `focus_look` instead compares contrasts, which `contrast` works out from the `luminance` of both
 * colours. The palette is built on first use and constant from then on, so the results depend on
 * the arguments alone.
 */
#include "frontend/theme.hpp"

#include <algorithm>
#include <cmath>

namespace frontend::theme {

const Palette& palette() {
    static const Palette p;
    return p;
}

QFont font(int pixel_size, int weight) {
    QFont f;
    f.setPixelSize(pixel_size);
    f.setWeight(static_cast<QFont::Weight>(weight));
    return f;
}

QColor level_colour(bridge::message::NotificationLevel level) {
    using L = bridge::message::NotificationLevel;
    const auto& p = palette();
    switch (level) {
        case L::Info:
            return p.info;
        case L::Success:
            return p.success;
        case L::Warning:
            return p.warning;
        case L::Error:
            return p.danger;
    }
    // Reached only by a value outside the four levels. With no default in the switch, a compiler
    // can warn when a new level is left out.
    return p.info;
}

ButtonLook button_look(ButtonRole role, ButtonState state) {
    const auto& p = palette();
    using S = ButtonState;
    // Handled before the general disabled case, because a disabled current choice has colours of
    // its own and must still be told apart from its neighbours.
    if (role == ButtonRole::Selected) {
        // The current choice does not react to the pointer: choosing it again
        // does nothing.
        if (state == S::Disabled) {
            return {p.selected_disabled, p.selected_disabled_border, p.muted_text};
        }
        return {p.selected, p.primary, p.foreground};
    }
    if (state == S::Disabled) {
        return {p.muted, p.border, p.muted_text};
    }
    auto pick = [state](const QColor& normal, const QColor& hover, const QColor& pressed) {
        return state == S::Hover ? hover : state == S::Pressed ? pressed : normal;
    };
    switch (role) {
        case ButtonRole::Primary: {
            QColor fill = pick(p.primary, p.primary_hover, p.primary_pressed);
            return {fill, fill, p.primary_foreground};
        }
        case ButtonRole::Danger: {
            QColor fill = pick(p.danger_fill, p.danger_hover, p.danger_pressed);
            return {fill, fill, p.foreground};
        }
        // Only Plain gets here, as Selected has returned above.
        default:
            return {pick(p.button, p.button_hover, p.button_pressed), p.button_border,
                    p.foreground};
    }
}

CheckLook check_look(bool checked, bool enabled) {
    const auto& p = palette();
    if (checked) {
        const QColor& fill = enabled ? p.primary : p.muted_text;
        // The order is border, fill, mark, whereas a `ButtonLook` begins with the fill.
        return {fill, fill, p.primary_foreground};
    }
    if (enabled) {
        return {p.control_border, p.input, p.primary_foreground};
    }
    return {p.control_border_disabled, p.muted, p.primary_foreground};
}

FocusLook focus_look(const QColor& fill) {
    const auto& p = palette();
    // On the primary fill the light tone reaches about 2.1:1 and the dark one about 7.4:1, so the
    // inner ring turns dark there. A tie goes to the light tone.
    const bool light_inside = contrast(p.focus_ring, fill) >= contrast(p.focus_ring_dark, fill);
    return {p.focus_ring, light_inside ? p.focus_ring : p.focus_ring_dark};
}

InputLook input_look(bool focused, bool enabled) {
    const auto& p = palette();
    if (!enabled) {
        return {p.muted, p.input_border_disabled};
    }
    return {p.input, focused ? p.input_border_focus : p.input_border};
}

std::array<QColor, 3> surfaces() {
    const auto& p = palette();
    return {p.background, p.panel, p.card};
}

namespace {

// Relative luminance, 0 for black and 1 for white: the sRGB curve is undone per channel, then the
// channels are weighted by how bright they look. Alpha is ignored.
double luminance(const QColor& c) {
    auto channel = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

}  // namespace

double contrast(const QColor& a, const QColor& b) {
    double la = luminance(a);
    double lb = luminance(b);
    // The brighter colour goes on top, so the argument order does not matter. White on black gives
    // 1.05 / 0.05 = 21, equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor with_alpha(QColor colour, double factor) {
    colour.setAlphaF(static_cast<float>(colour.alphaF() * factor));
    return colour;
}

}  // namespace frontend::theme
