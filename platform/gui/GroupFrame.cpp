#include "platform/gui/GroupFrame.h"

#include <QPainter>
#include <QStyle>
#include <algorithm>
#include <qdrawutil.h>

namespace platform::gui {

GroupFrame::GroupFrame(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

QRect GroupFrame::lineRect() const {
    return rect().adjusted(0, fontMetrics().height() / 2, 0, 0);
}

QRect GroupFrame::captionRect() const {
    if (title().isEmpty())
        return {};
    const QFontMetrics fm = fontMetrics();
    const int gap = std::max(2, fm.averageCharWidth() / 3);
    return QRect(fm.averageCharWidth(), 0, fm.horizontalAdvance(title()) + 2 * gap, fm.height());
}

void GroupFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect caption = captionRect();
    painter.save();
    // The line stops short of the caption on either side instead of being painted over, which
    // would need the dialog's background colour.
    if (!caption.isEmpty())
        painter.setClipRegion(QRegion(rect()).subtracted(caption));
    qDrawShadeRect(&painter, lineRect(), palette(), true, 1, 0);
    painter.restore();
    if (!caption.isEmpty())
        style()->drawItemText(&painter, caption, Qt::AlignCenter, palette(), isEnabled(), title(),
                              QPalette::WindowText);
}

} // namespace platform::gui
