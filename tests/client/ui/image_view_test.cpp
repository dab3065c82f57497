#include "client/ui/image_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "client/ui/image_store.h"
#include "client/ui/main_window.h"

namespace vemo {

namespace {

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
        return window->ClientArea()
            ->grab(widget->geometry())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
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

// Every picture where the window shows it, on a view or on the delete button's face.
struct DrawnCase {
    WidgetNumber widget;
    ImageNumber image;
};
const DrawnCase kDrawnCases[] = {
    {WidgetNumber::GlobeView, ImageNumber::ImageGlobe},
    {WidgetNumber::StarView, ImageNumber::ImageStar},
    {WidgetNumber::FolderView, ImageNumber::ImageFolderAdd},
    {WidgetNumber::ResultIcon, ImageNumber::ImageSuccess},
    {WidgetNumber::ResultIcon, ImageNumber::ImageWarning},
    {WidgetNumber::ResultIcon, ImageNumber::ImageError},
    {WidgetNumber::DeleteButton, ImageNumber::ImageBin},
};

// At a ratio of 1 a picture is drawn opaque, each pixel exactly as the JPEG decodes, its grey
// included: nothing behind it shows through. The widget is grabbed alone, so that UrlField, which
// covers ResultIcon at start, does not stand in front.
TEST_F(ShownPictureTest, AtRatioOneEveryPictureIsItsDecodedPixels) {
    if (window->devicePixelRatio() != 1.0) GTEST_SKIP() << "runs at ratio 1 only";
    for (const DrawnCase& c : kDrawnCases) {
        window->SetImage(c.widget, c.image);
        const QImage* bitmap = ImageFromHandle(ImageHandle(c.image));
        ASSERT_NE(bitmap, nullptr);
        QWidget* widget = window->Widget(c.widget);
        // Where the picture lies in the widget, and the part of it that shows.
        QRect picture(QPoint(0, 0), bitmap->size());
        QRect shown = picture;
        if (auto* button = qobject_cast<ImageButton*>(widget)) {
            picture = button->PictureRect();
            shown = picture.intersected(button->Face());
        }
        ASSERT_FALSE(shown.isEmpty());
        const QImage drawn = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int differing = 0;
        for (int y = shown.top(); y <= shown.bottom(); ++y) {
            for (int x = shown.left(); x <= shown.right(); ++x) {
                if (drawn.pixel(x, y) != bitmap->pixel(x - picture.left(), y - picture.top()))
                    ++differing;
            }
        }
        EXPECT_EQ(differing, 0) << "image " << static_cast<int>(c.image) << " of "
                                << shown.width() * shown.height() << " pixels shown";
    }
}

// Above 1 the picture is the one rendered for the ratio, device pixel for device pixel over the
// window's colour: nothing is scaled up, nothing blurred, no grey box.
TEST_F(ShownPictureTest, AboveRatioOneThePictureIsTheRenderingForTheRatio) {
    const qreal ratio = window->devicePixelRatio();
    if (ratio <= 1.0) GTEST_SKIP() << "runs above ratio 1 only (QT_SCALE_FACTOR)";
    for (const ShownCase& c : kShownCases) {
        const QImage rendering =
            ScaledImage(c.image, ratio).convertToFormat(QImage::Format_ARGB32_Premultiplied);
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

// Above 1 the corners of a picture with a background are the window's colour.
TEST_F(ShownPictureTest, NoBoxAroundThePicturesAboveRatioOne) {
    if (window->devicePixelRatio() <= 1.0)
        GTEST_SKIP() << "runs above ratio 1 only (QT_SCALE_FACTOR)";
    for (const ShownCase& c : kShownCases) {
        const QImage shown = Shown(c.widget);
        const int right = shown.width() - 1;
        const int bottom = shown.height() - 1;
        for (QPoint corner :
             {QPoint(0, 0), QPoint(right, 0), QPoint(0, bottom), QPoint(right, bottom)}) {
            EXPECT_EQ(shown.pixel(corner), WindowColour())
                << "image " << static_cast<int>(c.image) << " at " << corner.x() << ","
                << corner.y();
        }
    }
}

}  // namespace

}  // namespace vemo
