#pragma once

#include <QGroupBox>
#include <QImage>
#include <QPushButton>
#include <QWidget>
#include <optional>

#include "client/window_ops/window_ops.h"

namespace vemo {

// What a view or button draws of an image: at a device pixel ratio of 1 the decoded bitmap
// itself, opaque, every pixel as decoded; above 1 the picture rendered for that ratio, with its
// own transparent background, where the image store holds one, else the same bitmap scaled up
// smoothly.
class ShownPicture {
public:
    void Set(const QImage* image);
    bool IsNull() const { return m_bitmap.isNull(); }
    QSize Size() const { return m_bitmap.size(); }
    // The picture to draw at the image's size on a device with this pixel ratio.
    const QImage& For(qreal ratio);

private:
    QImage m_bitmap;  // the decoded bitmap
    std::optional<ImageNumber> m_number;
    QImage m_scaled;
    qreal m_scaledRatio = 0;
};

// Shows one image at its top-left corner and takes the image's size; without an image it keeps
// its size and draws nothing, so the window shows through. Screen readers see a graphic named by
// its accessible name; a view without one is decoration and has no name.
class ImageView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ImageView)

public:
    explicit ImageView(QWidget* parent);
    void SetImage(const QImage* image);
    bool HasImage() const { return !m_picture.IsNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ShownPicture m_picture;
};

// A push button without text that draws its image centred on the face, clipped inside the
// border, shifted by a pixel while held down and greyed when disabled.
class ImageButton final : public QPushButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ImageButton)

public:
    explicit ImageButton(QWidget* parent);
    void SetImage(const QImage* image);
    // The face inside the border, which clips the picture.
    QRect Face() const;
    // Where the picture lies, centred on the button and a pixel further while held down.
    QRect PictureRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ShownPicture m_picture;
};

// A frame line with its caption set into the top edge at the left; the widgets inside show through.
class FrameBox final : public QGroupBox {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FrameBox)

public:
    FrameBox(const QString& caption, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace vemo
