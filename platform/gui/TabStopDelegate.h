#pragma once
// Draws list entries with their tab characters expanded to fixed tab stops, as a list box with tab
// stops does: text after a tab starts at a multiple of the tab distance. Neighbouring entries that
// share a column start it at the same stop, the first one past the widest of them, so that a
// table whose cells were separated by runs of spaces lines up whatever the face makes of its
// cells. Entries show on one line: a line break inside one is drawn as a mark.

#include <QFont>
#include <QStyledItemDelegate>
#include <vector>

class QAbstractItemModel;

namespace platform::gui {

class TabStopDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // `tabDistance` in pixels.
    TabStopDelegate(int tabDistance, QObject* parent);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Width of `text` drawn alone with `font`, tabs expanded.
    qreal expandedWidth(const QString& text, const QFont& font) const;
    // Left edges of the runs between the tabs of the entry at `index`, among its neighbours.
    std::vector<qreal> runStarts(const QModelIndex& index, const QFont& font) const;
    // An entry's text as drawn: a line break inside it (CR LF, CR or LF) as one pilcrow, none at
    // its end.
    static QString shownText(QString text);

private:
    struct Row {
        QStringList runs;
        std::vector<qreal> starts;
        qreal width = 0;
    };
    const Row* rowOf(const QModelIndex& index, const QFont& font) const;
    void layOut(const QFont& font) const;
    void watch(const QAbstractItemModel* model) const;

    int m_tabDistance;
    // The layout of every entry, made again after any change of the model.
    mutable const QAbstractItemModel* m_model = nullptr;
    mutable std::vector<Row> m_rows;
    mutable QFont m_font;
    mutable bool m_valid = false;
};

} // namespace platform::gui
