#include "frontend/auth_qr.hpp"

#include <gtest/gtest.h>
#include <zbar.h>

#include <string>

namespace frontend::auth_qr {
namespace {

// The symbol read back from the image by an independent decoder.
std::optional<std::string> decode(const QImage& image) {
    // The decoder wants a quiet zone around the symbol, as on the screen.
    const int margin = 40;
    QImage grey(image.width() + 2 * margin, image.height() + 2 * margin, QImage::Format_Grayscale8);
    grey.fill(255);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = grey.scanLine(y + margin);
        for (int x = 0; x < image.width(); ++x) {
            line[x + margin] = qGray(image.pixel(x, y)) < 128 ? 0 : 255;
        }
    }
    std::vector<unsigned char> bytes;
    for (int y = 0; y < grey.height(); ++y) {
        const auto* line = grey.constScanLine(y);
        bytes.insert(bytes.end(), line, line + grey.width());
    }
    zbar::ImageScanner scanner;
    scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::Image zimage(static_cast<unsigned>(grey.width()), static_cast<unsigned>(grey.height()),
                       "Y800", bytes.data(), bytes.size());
    if (scanner.scan(zimage) <= 0) {
        return std::nullopt;
    }
    return zimage.symbol_begin()->get_data();
}

TEST(QrImage, SizesFollowTheSymbolVersion) {
    struct Case {
        std::string text;
        int side;
    };
    // Byte mode at level M holds 14, 26, 42... bytes in versions 1, 2, 3.
    const Case cases[] = {
        {"https://a.io/", 210},                   // version 1: 21 modules of 10 px
        {"https://example.com/ab", 200},          // version 2: 25 modules of 8 px
        {"https://example.com/device?x=1", 203},  // version 3: 29 modules of 7 px
        {std::string(2300, 'a'), 354},            // version 40: 177 modules of 2 px
    };
    for (const auto& c : cases) {
        auto image = qr_image_for_url(c.text);
        ASSERT_TRUE(image) << c.text.size();
        EXPECT_EQ(image->width(), c.side) << c.text.size();
        EXPECT_EQ(image->height(), c.side);
    }
}

TEST(QrImage, IsOpaqueBlackOnWhiteWithTheFinderAtTheCornerAndDecodesBack) {
    const std::string link = "https://microsoft.com/devicelogin?otc=ABCD-1234";
    auto image = qr_image_for_url(link);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixel(0, 0), qRgba(0, 0, 0, 255));
    for (int y = 0; y < image->height(); ++y) {
        for (int x = 0; x < image->width(); ++x) {
            auto p = image->pixel(x, y);
            ASSERT_TRUE(p == qRgba(0, 0, 0, 255) || p == qRgba(255, 255, 255, 255))
                << x << "," << y;
        }
    }
    // Bytes in memory: blue, green, red, alpha.
    const auto* first = image->constBits();
    EXPECT_EQ(first[3], 255);
    EXPECT_EQ(decode(*image), link);

    const std::string cyrillic = "https://пример.example/путь";
    auto other = qr_image_for_url(cyrillic);
    ASSERT_TRUE(other);
    EXPECT_EQ(decode(*other), cyrillic);
}

TEST(QrImage, ALinkTooLongForAnySymbolGivesNone) {
    EXPECT_FALSE(qr_image_for_url(std::string(4000, 'a')));
    EXPECT_FALSE(qr_image_for_url(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace frontend::auth_qr
