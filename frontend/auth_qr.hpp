#pragma once

// The sign-in link as a QR code image, so it can be opened on a phone.

#include <QColor>
#include <QImage>
#include <memory>
#include <string_view>

namespace frontend::auth_qr {

// One QR symbol of the link's UTF-8 bytes, error correction M, the
// encoder's shortest segmentation, smallest version and best mask; drawn
// without a quiet zone, ceil(200 / modules) pixels per module, black on
// white, opaque, in blue-green-red-alpha byte order. None when the link is
// too long for any version.
std::shared_ptr<const QImage> qr_image_for_url(std::string_view url);

}  // namespace frontend::auth_qr
