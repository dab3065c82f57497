#include "image_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "image_store.h"
#include "main_window.h"

namespace {

// --- the background made transparent ---

// An 8 x 8 mask with pixel index 1 where marked(x, y).
QImage Mask(int width, int height, const std::function<bool(int x, int y)>& marked) {
    QImage mask(width, height, QImage::Format_Mono);
    mask.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) mask.setPixel(x, y, marked(x, y) ? 1 : 0);
    return mask;
}

TEST(WithoutBackgroundTest, MarkedPixelsBecomeTransparentAndTheOthersKeepTheirColour) {
    struct Case {
        const char* name;
        std::function<bool(int x, int y)> marked;
    };
    const Case cases[] = {
        {"nothing marked", [](int, int) { return false; }},
        {"everything marked", [](int, int) { return true; }},
        {"a frame around the picture", [](int x, int y) { return x < 2 || y < 2 || x > 5 || y > 5; }},
        {"a checkerboard", [](int x, int y) { return (x + y) % 2 == 0; }},
    };
    // Every pixel a different colour, the grey among them.
    QImage bitmap(8, 8, QImage::Format_BGR888);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) bitmap.setPixel(x, y, qRgb(30 * x, 30 * y, 238));
    for (const Case& c : cases) {
        const QImage shown = WithoutBackground(bitmap, Mask(8, 8, c.marked));
        ASSERT_EQ(shown.size(), bitmap.size()) << c.name;
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                if (c.marked(x, y)) {
                    EXPECT_EQ(qAlpha(shown.pixel(x, y)), 0) << c.name << " at " << x << "," << y;
                } else {
                    EXPECT_EQ(shown.pixel(x, y), bitmap.pixel(x, y)) << c.name << " at " << x << "," << y;
                }
            }
        }
    }
}

TEST(WithoutBackgroundTest, MaskOfAnotherSizeOrNoneLeavesTheImageWhole) {
    QImage bitmap(8, 8, QImage::Format_BGR888);
    bitmap.fill(QColor(238, 238, 238));
    for (const QImage& mask : {QImage(), Mask(7, 8, [](int, int) { return true; }),
                               Mask(16, 16, [](int, int) { return true; })}) {
        const QImage shown = WithoutBackground(bitmap, mask);
        ASSERT_EQ(shown.size(), bitmap.size());
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) EXPECT_EQ(shown.pixel(x, y), bitmap.pixel(x, y));
    }
    EXPECT_TRUE(WithoutBackground(QImage(), QImage()).isNull());
}

// --- the pictures as the window shows them ---

// Runs at whatever device pixel ratio the platform has; ctest runs it at 1 and, with
// QT_SCALE_FACTOR, at 2 and 3 (VEMO_EXPECT_DEVICE_PIXEL_RATIO says which).
class ShownPictureTest : public ::testing::Test {
protected:
    void SetUp() override {
        DecodeEmbeddedImages();
        window.reset(BuildMainWindow());
        // A window colour far from the pictures' grey, so that any of it left shows.
        QPalette palette = window->palette();
        palette.setColor(QPalette::Window, QColor(200, 220, 250));
        window->setPalette(palette);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        window.reset();
        ReleaseImages();
    }

    // The client area as drawn, in device pixels, over a widget's place.
    QImage Shown(WidgetNumber number) const {
        QWidget* widget = window->Widget(number);
        return window->ClientArea()->grab(widget->geometry()).toImage().convertToFormat(
            QImage::Format_RGB32);
    }
    QRgb WindowColour() const {
        return window->ClientArea()->palette().color(QPalette::Window).rgb();
    }

    std::unique_ptr<MainWindow> window;
};

struct ShownCase {
    WidgetNumber widget;
    ImageNumber image;
};
const ShownCase kShownCases[] = {
    {WidgetNumber::GlobeView, ImageNumber::ImageGlobe},
    {WidgetNumber::StarView, ImageNumber::ImageStar},
    {WidgetNumber::FolderView, ImageNumber::ImageFolderAdd},
};

TEST_F(ShownPictureTest, RunsAtTheExpectedDevicePixelRatio) {
    const QByteArray expected = qgetenv("VEMO_EXPECT_DEVICE_PIXEL_RATIO");
    EXPECT_EQ(window->devicePixelRatio(), expected.isEmpty() ? 1.0 : expected.toDouble());
}

// At a ratio of 1 every pixel of the picture is the decoded JPEG's, and where the JPEG has its
// grey the window's own colour shows, so no box stands around the picture. What is background
// comes from the picture's largest rendering: where it is transparent over a whole pixel.
TEST_F(ShownPictureTest, AtRatioOneThePictureIsTheDecodedJpegOnTheWindowsColour) {
    if (window->devicePixelRatio() != 1.0) GTEST_SKIP() << "runs at ratio 1 only";
    for (const ShownCase& c : kShownCases) {
        const QImage* bitmap = ImageFromHandle(ImageHandle(c.image));
        ASSERT_NE(bitmap, nullptr);
        const QImage rendering = ScaledImage(c.image, 3.0);
        ASSERT_EQ(rendering.size(), bitmap->size() * 3);
        // The alphas of the rendering's 3 x 3 block over a pixel: all 0, all 255, or mixed.
        auto coverage = [&rendering](int x, int y) {
            int lowest = 255, highest = 0;
            for (int dy = 0; dy < 3; ++dy) {
                for (int dx = 0; dx < 3; ++dx) {
                    const int alpha = qAlpha(rendering.pixel(3 * x + dx, 3 * y + dy));
                    lowest = std::min(lowest, alpha);
                    highest = std::max(highest, alpha);
                }
            }
            return highest == 0 ? 0 : lowest == 255 ? 255 : 128;
        };
        const QImage shown = Shown(c.widget);
        ASSERT_EQ(shown.size(), bitmap->size()) << static_cast<int>(c.image);
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                const QRgb pixel = shown.pixel(x, y);
                const QRgb decoded = bitmap->pixel(x, y);
                const std::string where = "image " + std::to_string(static_cast<int>(c.image)) +
                                          " at " + std::to_string(x) + "," + std::to_string(y);
                switch (coverage(x, y)) {
                    case 0:
                        ASSERT_EQ(pixel, WindowColour()) << where << ": background";
                        break;
                    case 255:
                        ASSERT_EQ(pixel, decoded) << where << ": picture";
                        break;
                    default:  // an edge: the picture's pixel, or the window where it is nearly grey
                        ASSERT_TRUE(pixel == decoded || pixel == WindowColour()) << where;
                }
            }
        }
    }
}

// Above 1 the picture is the one rendered for the ratio, device pixel for device pixel over the
// window's colour: nothing is scaled up, nothing blurred, no grey box.
TEST_F(ShownPictureTest, AboveRatioOneThePictureIsTheRenderingForTheRatio) {
    const qreal ratio = window->devicePixelRatio();
    if (ratio <= 1.0) GTEST_SKIP() << "runs above ratio 1 only (QT_SCALE_FACTOR)";
    for (const ShownCase& c : kShownCases) {
        const QImage rendering = ScaledImage(c.image, ratio)
                                     .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_FALSE(rendering.isNull()) << static_cast<int>(c.image);
        ASSERT_EQ(rendering.devicePixelRatio(), ratio) << "no rendering for exactly this ratio";
        const QImage shown = Shown(c.widget);
        ASSERT_EQ(shown.size(), rendering.size()) << static_cast<int>(c.image);
        const QRgb window = WindowColour();
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                // The premultiplied source over the window's colour.
                const QRgb source = reinterpret_cast<const QRgb*>(rendering.constScanLine(y))[x];
                const int clear = 255 - qAlpha(source);
                const int expected[3] = {qRed(source) + (qRed(window) * clear + 127) / 255,
                                         qGreen(source) + (qGreen(window) * clear + 127) / 255,
                                         qBlue(source) + (qBlue(window) * clear + 127) / 255};
                const QRgb actual = shown.pixel(x, y);
                const int channels[3] = {qRed(actual), qGreen(actual), qBlue(actual)};
                for (int channel = 0; channel < 3; ++channel) {
                    ASSERT_LE(std::abs(channels[channel] - expected[channel]), 1)
                        << "image " << static_cast<int>(c.image) << " at " << x << "," << y;
                }
            }
        }
    }
}

// Whatever the ratio, the corners of a picture with a background are the window's colour.
TEST_F(ShownPictureTest, NoBoxAroundThePicturesAtAnyRatio) {
    for (const ShownCase& c : kShownCases) {
        const QImage shown = Shown(c.widget);
        const int right = shown.width() - 1;
        const int bottom = shown.height() - 1;
        for (QPoint corner : {QPoint(0, 0), QPoint(right, 0), QPoint(0, bottom), QPoint(right, bottom)}) {
            EXPECT_EQ(shown.pixel(corner), WindowColour())
                << "image " << static_cast<int>(c.image) << " at " << corner.x() << "," << corner.y();
        }
    }
}

}  // namespace
