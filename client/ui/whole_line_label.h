#pragma once

#include <QLabel>

namespace vemo {

// A plain-text label that shows only the lines that fit whole into its height: a long text wraps
// at word boundaries, and a line that would be cut at the bottom edge is left out entirely, where
// QLabel would show the top of it as a strip of stray strokes.
class WholeLineLabel final : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace vemo
