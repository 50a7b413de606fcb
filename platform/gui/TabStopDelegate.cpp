#include "platform/gui/TabStopDelegate.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <cmath>

namespace platform::gui {

namespace {

// Calls `segment(text, x)` for each run of text between tabs, with its left edge.
template <class F>
qreal forEachSegment(const QString& text, const QFontMetricsF& fm, qreal tab, F segment) {
    qreal x = 0;
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = text.indexOf(QLatin1Char('\t'), start);
        const QString run = text.mid(start, end < 0 ? -1 : end - start);
        segment(run, x);
        x += fm.horizontalAdvance(run);
        if (end < 0)
            return x;
        x = (std::floor(x / tab) + 1) * tab;
        start = end + 1;
    }
}

} // namespace

TabStopDelegate::TabStopDelegate(int tabDistance, QObject* parent)
    : QStyledItemDelegate(parent), m_tabDistance(tabDistance > 0 ? tabDistance : 1) {}

qreal TabStopDelegate::expandedWidth(const QString& text, const QFont& font) const {
    return forEachSegment(text, QFontMetricsF(font), m_tabDistance, [](const QString&, qreal) {});
}

void TabStopDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    opt.text.clear();
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    if (text.isEmpty())
        return;

    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (opt.state & QStyle::State_Active) ? QPalette::Active
                                                                            : QPalette::Inactive;
    const bool selected = opt.state & QStyle::State_Selected;
    const QFontMetricsF fm(opt.font);
    const qreal baseline = textRect.top() + (textRect.height() - fm.height()) / 2 + fm.ascent();

    painter->save();
    painter->setClipRect(textRect);
    painter->setFont(opt.font);
    painter->setPen(
        opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    forEachSegment(text, fm, m_tabDistance, [&](const QString& run, qreal x) {
        if (!run.isEmpty())
            painter->drawText(QPointF(textRect.left() + x, baseline), run);
    });
    painter->restore();
}

QSize TabStopDelegate::sizeHint(const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    opt.text = QStringLiteral(" ");
    QSize size = QStyledItemDelegate::sizeHint(opt, index);
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, &opt, widget) + 1;
    size.setWidth(int(std::ceil(expandedWidth(text, opt.font))) + 2 * margin);
    return size;
}

} // namespace platform::gui
