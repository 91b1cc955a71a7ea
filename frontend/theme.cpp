#include "frontend/theme.hpp"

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
    return p.info;
}

QColor with_alpha(QColor colour, double factor) {
    colour.setAlphaF(static_cast<float>(colour.alphaF() * factor));
    return colour;
}

}  // namespace frontend::theme
