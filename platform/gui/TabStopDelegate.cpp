/*
 * Splits each entry of a list at its tabs and works out where every run of text starts, for the
 * whole model at once, because a column's position depends on the neighbouring rows. Painting and
 * size hints both go through rowOf, which follows the index's model and lays out again when the
 * cache is stale or the font differs. The cache is mutable state filled from const methods, and
 * model signals only mark it invalid, so the work waits for the next request.
 */
#include "platform/gui/TabStopDelegate.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <algorithm>
#include <cmath>

namespace platform::gui {

namespace {

// A pilcrow is Latin-1 (0xB6), so it is drawn by every face the list may get.
constexpr char16_t LINE_BREAK_MARK = u'\u00B6';

// Strictly past x: with a tab of 32, both 0 and 31 give 32, while 32 gives 64, so a tab always
// advances.
qreal nextStop(qreal x, qreal tab) {
    return (std::floor(x / tab) + 1) * tab;
}

} // namespace

// The distance is a divisor in nextStop, so zero or less becomes 1.
TabStopDelegate::TabStopDelegate(int tabDistance, QObject* parent)
    : QStyledItemDelegate(parent), m_tabDistance(tabDistance > 0 ? tabDistance : 1) {}

QString TabStopDelegate::shownText(QString text) {
    while (!text.isEmpty() && (text.back() == u'\r' || text.back() == u'\n'))
        text.chop(1);
    // The pair has to go first; replacing single characters before it would turn one CR LF into
    // two marks.
    text.replace(QStringLiteral("\r\n"), QString(QChar(LINE_BREAK_MARK)));
    text.replace(u'\r', QChar(LINE_BREAK_MARK));
    text.replace(u'\n', QChar(LINE_BREAK_MARK));
    return text;
}

qreal TabStopDelegate::expandedWidth(const QString& text, const QFont& font) const {
    const QFontMetricsF fm(font);
    const QStringList runs = shownText(text).split(u'\t');
    qreal x = 0;
    for (qsizetype i = 0; i < runs.size(); ++i) {
        x += fm.horizontalAdvance(runs[i]);
        if (i + 1 < runs.size())
            x = nextStop(x, m_tabDistance);
    }
    return x;
}

void TabStopDelegate::watch(const QAbstractItemModel* model) const {
    if (m_model == model)
        return;
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    m_valid = false;
    if (!model)
        return;
    const auto invalidate = [this] { m_valid = false; };
    connect(model, &QAbstractItemModel::rowsInserted, this, invalidate);
    connect(model, &QAbstractItemModel::rowsRemoved, this, invalidate);
    connect(model, &QAbstractItemModel::rowsMoved, this, invalidate);
    connect(model, &QAbstractItemModel::dataChanged, this, invalidate);
    connect(model, &QAbstractItemModel::modelReset, this, invalidate);
    connect(model, &QAbstractItemModel::layoutChanged, this, invalidate);
    // Forgetting the pointer keeps watch from disconnecting a dead object, or from taking a new
    // model at the same address for the old one.
    connect(model, &QObject::destroyed, this, [this] {
        m_model = nullptr;
        m_valid = false;
    });
}

void TabStopDelegate::layOut(const QFont& font) const {
    const QFontMetricsF fm(font);
    const int count = m_model ? m_model->rowCount() : 0;
    m_rows.assign(std::size_t(count), Row{});
    std::size_t columns = 0;
    for (int r = 0; r < count; ++r) {
        Row& row = m_rows[std::size_t(r)];
        row.runs = shownText(m_model->index(r, 0).data(Qt::DisplayRole).toString()).split(u'\t');
        // split returns at least one run even for empty text, so starts is never empty and back()
        // below is valid. The first run stays at 0.
        row.starts.assign(std::size_t(row.runs.size()), 0);
        columns = std::max(columns, row.starts.size());
    }
    // Column k + 1 of a block of neighbouring rows that all have it starts at the first stop past
    // the end of the block's widest column k.
    std::vector<qreal> ends(m_rows.size());
    // Columns go left to right, since the end of column k needs the start set in the previous
    // pass. With tabs of 32 and neighbours whose first runs are 20 and 50 wide, both second runs
    // start at 64.
    for (std::size_t k = 0; k + 1 < columns; ++k) {
        for (std::size_t r = 0; r < m_rows.size(); ++r)
            if (m_rows[r].starts.size() > k)
                ends[r] = m_rows[r].starts[k] + fm.horizontalAdvance(m_rows[r].runs[qsizetype(k)]);
        for (std::size_t first = 0; first < m_rows.size();) {
            // A row without column k + 1 ends the block, so the rows above and below it are
            // aligned independently.
            if (m_rows[first].starts.size() <= k + 1) {
                ++first;
                continue;
            }
            std::size_t last = first;
            qreal widest = 0;
            while (last < m_rows.size() && m_rows[last].starts.size() > k + 1)
                widest = std::max(widest, ends[last++]);
            const qreal stop = nextStop(widest, m_tabDistance);
            for (std::size_t r = first; r < last; ++r)
                m_rows[r].starts[k + 1] = stop;
            first = last;
        }
    }
    for (Row& row : m_rows)
        row.width = row.starts.back() + fm.horizontalAdvance(row.runs.back());
    m_font = font;
    m_valid = true;
}

// The pointer refers into m_rows and holds only until the next layout. Null means an invalid index
// or a row beyond those laid out.
const TabStopDelegate::Row* TabStopDelegate::rowOf(const QModelIndex& index,
                                                   const QFont& font) const {
    if (!index.isValid())
        return nullptr;
    watch(index.model());
    if (!m_valid || font != m_font)
        layOut(font);
    const std::size_t r = std::size_t(index.row());
    return r < m_rows.size() ? &m_rows[r] : nullptr;
}

std::vector<qreal> TabStopDelegate::runStarts(const QModelIndex& index, const QFont& font) const {
    const Row* row = rowOf(index, font);
    return row ? row->starts : std::vector<qreal>{};
}

void TabStopDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // With the text removed, the style draws the rest of the item, such as the selection
    // background, and the runs are painted over it below.
    opt.text.clear();
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    const Row* row = rowOf(index, opt.font);
    if (!row)
        return;

    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (opt.state & QStyle::State_Active) ? QPalette::Active
                                                                            : QPalette::Inactive;
    const bool selected = opt.state & QStyle::State_Selected;
    const QFontMetricsF fm(opt.font);
    // Centres the line vertically: a rectangle 20 high with a font height of 16 and an ascent of
    // 12 puts the baseline 14 below its top.
    const qreal baseline = textRect.top() + (textRect.height() - fm.height()) / 2 + fm.ascent();

    painter->save();
    painter->setClipRect(textRect);
    painter->setFont(opt.font);
    painter->setPen(
        opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    for (std::size_t i = 0; i < row->starts.size(); ++i) {
        const QString& run = row->runs[qsizetype(i)];
        if (!run.isEmpty())
            painter->drawText(QPointF(textRect.left() + row->starts[i], baseline), run);
    }
    painter->restore();
}

QSize TabStopDelegate::sizeHint(const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // One line, whatever the entry holds. (The base class's sizeHint would read the text again.)
    opt.text = QStringLiteral(" ");
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    QSize size = style->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(), widget);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, &opt, widget) + 1;
    const Row* row = rowOf(index, opt.font);
    // Rounded up so that a fractional width does not lose its last pixel: 100.2 with a margin of 3
    // gives 107. Without a row only the margins remain.
    size.setWidth(int(std::ceil(row ? row->width : 0)) + 2 * margin);
    return size;
}

} // namespace platform::gui
