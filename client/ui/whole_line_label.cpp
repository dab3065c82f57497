/*
 * Lays the text out with QTextLayout and places its lines as QPainter::drawText would. It then
 * paints the lines from the top down and stops at the first line whose bottom falls below the
 * contents height. An empty text paints nothing.
 */
#include "client/ui/whole_line_label.h"

#include <QPainter>
#include <QTextLayout>
#include <cmath>

namespace vemo {

void WholeLineLabel::paintEvent(QPaintEvent*) {
    const QString shown = text();
    if (shown.isEmpty()) return;
    const QRect area = contentsRect();

    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(wordWrap() ? QTextOption::WordWrap : QTextOption::NoWrap);
    QTextLayout layout(shown, font(), this);
    layout.setTextOption(option);
    // Lines stand where QPainter::drawText puts them: the font's leading above each, on whole
    // pixels.
    const qreal leading = fontMetrics().leading();
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(area.width());
        // Example: with leading 1 and line height 17.5, the first line starts at ceil(1) = 1 and
        // the second at ceil(18.5 + 1) = 20.
        y = std::ceil(y + leading);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();

    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        // Line positions only grow, so every line after the first one that does not fit lies lower
        // still.
        if (line.y() + line.height() > area.height()) break;
        // Line positions count from 0, so the contents rect's corner shifts them into place.
        line.draw(&painter, area.topLeft());
    }
}

}  // namespace vemo
