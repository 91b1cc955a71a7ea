#include "frontend/auth_qr.hpp"

#include <qrencode.h>

#include <cstring>
#include <string>

namespace frontend::auth_qr {

std::shared_ptr<const QImage> qr_image_for_url(std::string_view url) {
    // The encoder reads a C string: a link with a NUL byte cannot be held.
    if (url.find('\0') != std::string_view::npos) {
        return nullptr;
    }
    std::string text(url);
    // Version 0: the smallest that holds the data; the encoder picks the
    // segments and the mask with the lowest penalty.
    QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (code == nullptr) {
        return nullptr;
    }
    const int n = code->width;
    const int s = std::max(1, (200 + n - 1) / n);
    const int side = n * s;
    // ARGB32 keeps each pixel as one 32-bit value, which little-endian
    // memory holds as blue, green, red, alpha.
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(QColor(255, 255, 255, 255));
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            if ((code->data[y * n + x] & 1) == 0) {
                continue;
            }
            for (int py = y * s; py < y * s + s; ++py) {
                auto* line = reinterpret_cast<QRgb*>(image.scanLine(py));
                for (int px = x * s; px < x * s + s; ++px) {
                    line[px] = qRgba(0, 0, 0, 255);
                }
            }
        }
    }
    QRcode_free(code);
    return std::make_shared<const QImage>(std::move(image));
}

}  // namespace frontend::auth_qr
