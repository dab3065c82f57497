/*
 * Draws images and a group frame by hand. ShownPicture keeps the image as a premultiplied bitmap
 * plus its image number, and renders a version for pixel ratios above 1 from that number, caching
 * it per ratio. ImageView and ImageButton each own one ShownPicture: SetImage calls Set, and
 * paintEvent calls For with the widget's devicePixelRatioF and draws into a rect of the bitmap's
 * logical size. FrameBox paints its own etched frame and caption.
 */
#include "client/ui/image_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

#include "client/ui/image_store.h"

namespace vemo {

namespace {

// Trimmed from each side for the face: a 32x32 button gets a 24x24 face at (4,4).
constexpr int kButtonBorder = 4;

// Screen readers see an ImageView as a graphic, named only by its accessible name.
QAccessibleInterface* ImageViewAccessible(const QString& className, QObject* object) {
    // The factory is asked about every class; null lets other factories answer for the rest.
    if (className != QLatin1String(ImageView::staticMetaObject.className()) || object == nullptr ||
        !object->isWidgetType())
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Graphic);
}

}  // namespace

void ShownPicture::Set(const QImage* image) {
    m_number = image != nullptr ? NumberOfImage(image) : std::nullopt;
    // Premultiplied draws faster; the opaque pixels keep their colour exactly.
    m_bitmap =
        image != nullptr ? image->convertToFormat(QImage::Format_ARGB32_Premultiplied) : QImage();
    // Clearing the cache, with a ratio of 0 that no ratio above 1 equals, makes the next For
    // render for the new image.
    m_scaled = QImage();
    m_scaledRatio = 0;
}

const QImage& ShownPicture::For(qreal ratio) {
    if (ratio <= 1.0) return m_bitmap;
    // Renders once per ratio: ratio 2 twice renders once, then 1.5 renders again.
    if (ratio != m_scaledRatio) {
        m_scaled = m_number ? ScaledImage(*m_number, ratio) : QImage();
        m_scaledRatio = ratio;
    }
    // Without a number or a render, the bitmap is stretched into the same logical rect.
    return m_scaled.isNull() ? m_bitmap : m_scaled;
}

ImageView::ImageView(QWidget* parent) : QWidget(parent) {
    // A static initialised once, so the factory is installed a single time on the first view.
    static const bool accessibleAsGraphic =
        (QAccessible::installFactory(ImageViewAccessible), true);
    Q_UNUSED(accessibleAsGraphic);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void ImageView::SetImage(const QImage* image) {
    m_picture.Set(image);
    if (!m_picture.IsNull()) resize(m_picture.Size());
    update();
}

void ImageView::paintEvent(QPaintEvent*) {
    if (m_picture.IsNull()) return;
    QPainter painter(this);
    // Only a picture drawn at a ratio it was not rendered for is resampled.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(QPoint(0, 0), m_picture.Size()), m_picture.For(devicePixelRatioF()));
}

ImageButton::ImageButton(QWidget* parent) : QPushButton(parent) {}

void ImageButton::SetImage(const QImage* image) {
    m_picture.Set(image);
    update();
}

QRect ImageButton::Face() const {
    return rect().adjusted(kButtonBorder, kButtonBorder, -kButtonBorder, -kButtonBorder);
}

QRect ImageButton::PictureRect() const {
    const QSize size = m_picture.Size();
    // Integer halves: a 32x32 button with a 24x24 picture puts it at (4,4), or (5,5) while held
    // down.
    QPoint topLeft((width() - size.width()) / 2, (height() - size.height()) / 2);
    if (isDown()) topLeft += QPoint(1, 1);
    return QRect(topLeft, size);
}

void ImageButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Without text and icon the style draws only the bevel under the picture.
    option.text.clear();
    option.icon = QIcon();
    painter.drawControl(QStyle::CE_PushButton, option);
    if (m_picture.IsNull()) return;

    painter.setClipRect(Face());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QImage& picture = m_picture.For(devicePixelRatioF());
    if (isEnabled()) {
        painter.drawImage(PictureRect(), picture);
    } else {
        const QPixmap greyed =
            style()->generatedIconPixmap(QIcon::Disabled, QPixmap::fromImage(picture), &option);
        painter.drawPixmap(PictureRect(), greyed);
    }
}

FrameBox::FrameBox(const QString& caption, QWidget* parent) : QGroupBox(caption, parent) {
    setFocusPolicy(Qt::NoFocus);
}

void FrameBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFontMetrics metrics = fontMetrics();
    // Half the font height puts the top line through the caption's middle.
    const int lineY = metrics.height() / 2;
    const QRect frame = rect().adjusted(0, lineY, -1, -1);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(frame);
    painter.setPen(palette().color(QPalette::Light));
    // The second line one pixel down-right etches the frame; the -1 insets keep it inside the
    // widget.
    painter.drawRect(frame.adjusted(1, 1, 1, 1));

    constexpr int kCaptionIndent = 8;
    const QRect caption(kCaptionIndent, 0, metrics.horizontalAdvance(title()) + 4,
                        metrics.height());
    // Filling behind the text, 2 px wider each side, blanks the frame line there.
    painter.fillRect(caption, palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(caption, Qt::AlignCenter, title());
}

}  // namespace vemo
