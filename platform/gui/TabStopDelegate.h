#pragma once
// Draws list entries with their tab characters expanded to fixed tab stops, as a list box with tab
// stops does: text after a tab starts at the next multiple of the tab distance.

#include <QStyledItemDelegate>

namespace platform::gui {

class TabStopDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // `tabDistance` in pixels.
    TabStopDelegate(int tabDistance, QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Width of `text` drawn with `font`, tabs expanded.
    qreal expandedWidth(const QString& text, const QFont& font) const;

private:
    int m_tabDistance;
};

} // namespace platform::gui
