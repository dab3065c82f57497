/*
 * Gives the program icon to Qt without decoding anything until Qt asks for a picture. Each drawing
 * request (paint, actualSize, pixmap and scaledPixmap) goes through Decoded(), which fills
 * m_decoded from the embedded PNGs on its first call. availableSizes and isNull read the embedded
 * list directly and decode nothing. A clone starts with nothing decoded and decodes on its own
 * first request.
 */
#include "client/ui/program_icon_engine.h"

#include <QPixmap>

#include "client/ui/embedded_assets.h"

namespace vemo {

void ProgramIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
                              QIcon::State state) {
    Decoded().paint(painter, rect, Qt::AlignCenter, mode, state);
}

QSize ProgramIconEngine::actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) {
    return Decoded().actualSize(size, mode, state);
}

QPixmap ProgramIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) {
    return Decoded().pixmap(size, mode, state);
}

QPixmap ProgramIconEngine::scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                                        qreal scale) {
    // The scale becomes the device pixel ratio of the pixmap that QIcon picks for the size.
    return Decoded().pixmap(size, scale, mode, state);
}

QList<QSize> ProgramIconEngine::availableSizes(QIcon::Mode, QIcon::State) {
    QList<QSize> sizes;
    for (const EmbeddedIconImage& image : EmbeddedProgramIcon()) {
        // Each embedded image is square, so its one size gives both sides.
        sizes.append(QSize(image.size, image.size));
    }
    return sizes;
}

bool ProgramIconEngine::isNull() { return EmbeddedProgramIcon().empty(); }

// m_decoded is not carried over, so the copy decodes again.
QIconEngine* ProgramIconEngine::clone() const { return new ProgramIconEngine; }

const QIcon& ProgramIconEngine::Decoded() {
    // m_decoded stays null while no PNG has loaded, so if all of them failed, the next call tries
    // again.
    if (m_decoded.isNull()) {
        for (const EmbeddedIconImage& image : EmbeddedProgramIcon()) {
            QPixmap pixmap;
            // A PNG that fails to load is skipped, and the icon goes on with the rest.
            if (pixmap.loadFromData(image.png.data(), static_cast<uint>(image.png.size()), "PNG")) {
                m_decoded.addPixmap(pixmap);
            }
        }
    }
    return m_decoded;
}

}  // namespace vemo
