#include "platform/gui/ShortScrollBarStyle.h"

#include <QScrollBar>
#include <algorithm>

namespace platform::gui {

ShortScrollBarStyle::ShortScrollBarStyle(QObject* parent) : QProxyStyle() {
    setParent(parent);
}

int ShortScrollBarStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                     const QWidget* widget) const {
    const int base = QProxyStyle::pixelMetric(metric, option, widget);
    const auto* bar = qobject_cast<const QScrollBar*>(widget);
    if (metric != PM_ScrollBarSliderMin || !bar)
        return base;
    const int length = bar->orientation() == Qt::Vertical ? bar->height() : bar->width();
    const int arrows = 2 * QProxyStyle::pixelMetric(PM_ScrollBarExtent, option, widget);
    // Half the groove at most: the slider keeps room to move.
    return std::min(base, std::max((length - arrows) / 2, 1));
}

} // namespace platform::gui
