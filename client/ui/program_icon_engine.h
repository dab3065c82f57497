#pragma once

#include <QIcon>
#include <QIconEngine>

namespace vemo {

// The program icon, decoded when a platform first asks for a picture of it. X11 asks for every
// size as the window is shown; a platform with no use for it, such as the offscreen one, never
// asks, and would otherwise spend a tenth of its start-up on Qt's scan of its image plugins and
// on decoding nine PNGs.
class ProgramIconEngine final : public QIconEngine {
public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    bool isNull() override;
    QIconEngine* clone() const override;

private:
    const QIcon& Decoded();

    QIcon m_decoded;
};

}  // namespace vemo
