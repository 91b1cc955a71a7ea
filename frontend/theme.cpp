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
    return p.info;
}

namespace {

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
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor with_alpha(QColor colour, double factor) {
    colour.setAlphaF(static_cast<float>(colour.alphaF() * factor));
    return colour;
}

}  // namespace frontend::theme
