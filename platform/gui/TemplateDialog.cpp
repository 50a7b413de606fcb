#include "platform/gui/TemplateDialog.h"

#include "platform/gui/DesktopFont.h"
#include "platform/gui/GroupFrame.h"
#include "platform/gui/ShortScrollBarStyle.h"
#include "platform/gui/TabStopDelegate.h"

#include <QApplication>

#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>
#include <algorithm>

namespace platform::gui {

namespace {

QString fromLatin1(const std::string& s) {
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

std::string toLatin1(const QString& s) {
    const QByteArray bytes = s.toLatin1();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// Qt keeps line breaks as LF; the program's texts carry CR LF (and a lone CR is a break too).
QString toQtLines(const std::string& s) {
    QString text = fromLatin1(s);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

std::string fromQtLines(QString text) {
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return toLatin1(text);
}

bool has(unsigned style, unsigned bit) {
    return (style & bit) != 0;
}

Qt::ScrollBarPolicy scrollBar(unsigned style, unsigned bit, Qt::ScrollBarPolicy shown) {
    return has(style, bit) ? shown : Qt::ScrollBarAlwaysOff;
}

// Tab stops of list boxes and multi-line edits: every 32 dialog units.
constexpr int TAB_STOP_DLU = 32;

// A multi-line edit whose viewport margins the dialog may set. No Q_OBJECT: it stays a
// QPlainTextEdit to whoever asks its class.
class MultiLineEdit : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;
    using QPlainTextEdit::setViewportMargins;
};

} // namespace

TemplateDialog::TemplateDialog(const DialogTemplate& tpl, QWidget* parent)
    : QDialog(parent), m_template(tpl) {
    build();
}

void TemplateDialog::build() {
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (m_template.minimizeBox)
        flags |= Qt::WindowMinimizeButtonHint;
    if (m_template.maximizeBox)
        flags |= Qt::WindowMaximizeButtonHint;
    setWindowFlags(flags);
    setWindowTitle(fromLatin1(m_template.caption));

    // The templates name Windows faces that Linux lacks; the style hint lets the font matcher
    // pick the desktop's sans-serif face instead. A desktop font set larger than the desktop's
    // default scales the template's size, and with it the dialog units.
    QFont font(fromLatin1(m_template.fontName));
    if (m_template.fontPoints > 0)
        font.setPointSizeF(scaledPoints(m_template.fontPoints));
    font.setStyleHint(QFont::SansSerif);
    setFont(font);

    const QFontMetrics fm(font);
    const int alphabet = fm.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    m_baseUnits = QSize((alphabet / 26 + 1) / 2, fm.height());

    m_hasDefaultButton =
        std::any_of(m_template.controls.begin(), m_template.controls.end(),
                    [](const ControlTemplate& c) { return has(c.style, StyleDefault); });
    for (const ControlTemplate& c : m_template.controls) {
        QWidget* w = createControl(c);
        w->setGeometry(mapDialogRect(c.x, c.y, c.cx, c.cy));
        if (c.kind == ControlKind::Static)
            widenToText(static_cast<QLabel*>(w), c);
        else if (c.kind == ControlKind::Icon)
            w->resize(w->sizeHint());
        if (has(c.style, StyleHidden))
            w->hide();
        m_widgets.push_back(w);
        if (c.id >= 0)
            m_controls.emplace(c.id, w);
    }

    nameControls();

    // Keyboard order is template order among the controls with a tab stop.
    QWidget* previous = nullptr;
    for (std::size_t i = 0; i < m_widgets.size(); ++i) {
        if (!has(m_template.controls[i].style, StyleTabStop))
            continue;
        if (previous)
            setTabOrder(previous, m_widgets[i]);
        previous = m_widgets[i];
    }

    const QRect client = mapDialogRect(0, 0, m_template.cx, m_template.cy);
    setFixedSize(client.size());
}

QWidget* TemplateDialog::createControl(const ControlTemplate& c) {
    const unsigned style = c.style;
    const Qt::FocusPolicy focus = has(style, StyleTabStop) ? Qt::StrongFocus : Qt::ClickFocus;
    const int id = c.id;

    switch (c.kind) {
    case ControlKind::ListBox: {
        auto* list = new QListWidget(this);
        list->setSortingEnabled(false);
        list->setUniformItemSizes(false);
        list->setTextElideMode(Qt::ElideNone);
        list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
        list->setVerticalScrollBarPolicy(scrollBar(style, StyleVScroll, Qt::ScrollBarAsNeeded));
        list->setHorizontalScrollBarPolicy(scrollBar(style, StyleHScroll, Qt::ScrollBarAsNeeded));
        if (!has(style, StyleBorder))
            list->setFrameShape(QFrame::NoFrame);
        if (has(style, StyleUseTabStops))
            list->setItemDelegate(
                new TabStopDelegate(mapDialogRect(0, 0, TAB_STOP_DLU, 0).width(), list));
        list->setFocusPolicy(focus);
        return list;
    }
    case ControlKind::Static: {
        auto* label = new QLabel(this);
        label->setTextFormat(Qt::PlainText);
        label->setText(toQtLines(c.text));
        label->setAlignment((has(style, StyleRightAlign) ? Qt::AlignRight : Qt::AlignLeft) |
                            Qt::AlignTop);
        // A static text taller than one line wraps at words; a one-line one is clipped, which
        // keeps its beginning in view when a face runs wider than the template's.
        label->setWordWrap(c.cy >= 16);
        if (has(style, StyleSunken)) {
            label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            label->setLineWidth(1);
        }
        return label;
    }
    case ControlKind::GroupBox: {
        // Only a frame: the controls inside it belong to the dialog, and clicks fall through to
        // them.
        auto* group = new GroupFrame(fromLatin1(c.text), this);
        group->setAttribute(Qt::WA_TransparentForMouseEvents);
        group->setFocusPolicy(Qt::NoFocus);
        group->lower();
        return group;
    }
    case ControlKind::PushButton: {
        auto* button = new QPushButton(fromLatin1(c.text), this);
        button->setFocusPolicy(focus);
        // A dialog without a default button leaves Enter to its own handling: none of its
        // buttons may look as if Enter pressed it, the focused one included.
        button->setAutoDefault(m_hasDefaultButton);
        if (has(style, StyleDefault))
            button->setDefault(true);
        connect(button, &QPushButton::clicked, this, [this, id] {
            Q_EMIT commandClicked(id);
            if (id == IDOK)
                onOk();
            else if (id == IDCANCEL)
                onCancel();
        });
        return button;
    }
    case ControlKind::CheckBox: {
        auto* box = new QCheckBox(fromLatin1(c.text), this);
        box->setFocusPolicy(focus);
        const bool autoCheck = has(style, StyleAutoCheck);
        connect(box, &QCheckBox::clicked, this, [this, box, id, autoCheck](bool checked) {
            // A plain check box leaves its state to the program.
            if (!autoCheck)
                box->setChecked(!checked);
            Q_EMIT commandClicked(id);
        });
        return box;
    }
    case ControlKind::Edit: {
        if (has(style, StyleMultiline)) {
            auto* edit = new MultiLineEdit(this);
            edit->setTabChangesFocus(true);
            edit->setTabStopDistance(mapDialogRect(0, 0, TAB_STOP_DLU, 0).width());
            // Without automatic horizontal scrolling a multi-line edit wraps at words.
            const bool scrollsSideways = has(style, StyleAutoHScroll) || has(style, StyleHScroll);
            edit->setLineWrapMode(scrollsSideways ? QPlainTextEdit::NoWrap
                                                  : QPlainTextEdit::WidgetWidth);
            edit->setVerticalScrollBarPolicy(scrollBar(style, StyleVScroll, Qt::ScrollBarAlwaysOn));
            // A field a few lines tall (the connection string) keeps a slider that moves.
            if (has(style, StyleVScroll))
                edit->verticalScrollBar()->setStyle(new ShortScrollBarStyle(edit));
            edit->setHorizontalScrollBarPolicy(
                scrollBar(style, StyleHScroll, Qt::ScrollBarAlwaysOn));
            edit->setReadOnly(has(style, StyleReadOnly));
            if (!has(style, StyleBorder))
                edit->setFrameShape(QFrame::NoFrame);
            if (!has(style, StyleWantReturn))
                edit->installEventFilter(this);
            edit->setFocusPolicy(focus);
            connect(edit, &QPlainTextEdit::textChanged, this, [this, id] {
                if (!m_settingText)
                    Q_EMIT editChanged(id);
            });
            return edit;
        }
        auto* edit = new QLineEdit(this);
        edit->setFrame(has(style, StyleBorder));
        if (has(style, StylePassword))
            edit->setEchoMode(QLineEdit::Password);
        if (has(style, StyleNumber))
            edit->setValidator(new QRegularExpressionValidator(
                QRegularExpression(QStringLiteral("[0-9]*")), edit));
        edit->setReadOnly(has(style, StyleReadOnly));
        edit->setFocusPolicy(focus);
        connect(edit, &QLineEdit::textChanged, this, [this, id] {
            if (!m_settingText)
                Q_EMIT editChanged(id);
        });
        return edit;
    }
    case ControlKind::Icon: {
        // The control takes the size of the icon, the large icon size: the template's 20 x 20
        // units only mark its place.
        auto* label = new QLabel(this);
        if (m_template.icons)
            label->setPixmap(m_template.icons(fromLatin1(c.text).toInt(), 32));
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return label;
    }
    }
    return new QWidget(this);
}

void TemplateDialog::widenToText(QLabel* label, const ControlTemplate& c) const {
    // The templates were measured with a face whose small letters run narrower than the average
    // that sets the base units; a one-line caption in a wider face would lose its last letters.
    // It may grow into the space beside it (its side of the alignment), never shrink.
    if (label->wordWrap() || has(c.style, StyleSunken))
        return;
    const int needed = label->fontMetrics().horizontalAdvance(label->text());
    QRect r = label->geometry();
    if (needed <= r.width())
        return;
    if (has(c.style, StyleRightAlign))
        r.setLeft(r.right() + 1 - needed);
    else
        r.setWidth(needed);
    label->setGeometry(r);
}

void TemplateDialog::nameControls() {
    // A screen reader names a field by the label whose buddy it is; a counter, being a label
    // itself, reads as its caption and its value.
    for (std::size_t i = 0; i < m_widgets.size(); ++i) {
        const ControlTemplate& c = m_template.controls[i];
        QWidget* target = c.names >= 0 ? control(c.names) : nullptr;
        if (!target)
            continue;
        if (qobject_cast<QLabel*>(target)) {
            m_counterCaptions[c.names] = fromLatin1(c.text).trimmed();
            nameCounter(c.names);
        } else if (auto* label = qobject_cast<QLabel*>(m_widgets[i])) {
            label->setBuddy(target);
        } else {
            target->setAccessibleName(fromLatin1(c.text).trimmed());
        }
    }
}

void TemplateDialog::nameCounter(int id) {
    const auto it = m_counterCaptions.find(id);
    auto* label = qobject_cast<QLabel*>(control(id));
    if (it == m_counterCaptions.end() || !label)
        return;
    const QString& caption = it->second;
    const QString value = label->text();
    if (value.isEmpty())
        label->setAccessibleName(caption);
    else if (caption.endsWith(QLatin1Char(':')))
        label->setAccessibleName(caption + QLatin1Char(' ') + value);
    else
        label->setAccessibleName(caption + QStringLiteral(": ") + value);
}

QWidget* TemplateDialog::control(int id) const {
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

QWidget* TemplateDialog::controlAt(std::size_t index) const {
    return index < m_widgets.size() ? m_widgets[index] : nullptr;
}

std::string TemplateDialog::text(int id) const {
    QWidget* w = control(id);
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return toLatin1(edit->text());
    if (auto* edit = qobject_cast<QPlainTextEdit*>(w))
        return fromQtLines(edit->toPlainText());
    if (auto* label = qobject_cast<QLabel*>(w))
        return fromQtLines(label->text());
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return toLatin1(button->text());
    if (auto* group = qobject_cast<QGroupBox*>(w))
        return toLatin1(group->title());
    return {};
}

void TemplateDialog::setText(int id, const std::string& text) {
    QWidget* w = control(id);
    const bool wasSetting = m_settingText;
    m_settingText = true;
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        edit->setText(fromLatin1(text));
    else if (auto* edit = qobject_cast<QPlainTextEdit*>(w))
        edit->setPlainText(toQtLines(text));
    else if (auto* label = qobject_cast<QLabel*>(w)) {
        label->setText(toQtLines(text));
        nameCounter(id);
    } else if (auto* button = qobject_cast<QAbstractButton*>(w))
        button->setText(fromLatin1(text));
    else if (auto* group = qobject_cast<QGroupBox*>(w))
        group->setTitle(fromLatin1(text));
    m_settingText = wasSetting;
}

void TemplateDialog::setTextMargins(int id, const QMargins& margins) {
    if (auto* edit = dynamic_cast<MultiLineEdit*>(control(id)))
        edit->setViewportMargins(margins);
}

bool TemplateDialog::isChecked(int id) const {
    auto* box = qobject_cast<QAbstractButton*>(control(id));
    return box && box->isChecked();
}

void TemplateDialog::setChecked(int id, bool checked) {
    if (auto* box = qobject_cast<QCheckBox*>(control(id)))
        box->setChecked(checked);
}

QRect TemplateDialog::mapDialogRect(int x, int y, int cx, int cy) const {
    const int bx = m_baseUnits.width();
    const int by = m_baseUnits.height();
    return QRect(x * bx / 4, y * by / 8, cx * bx / 4, cy * by / 8);
}

void TemplateDialog::setVisible(bool visible) {
    if (visible && !isVisible() && !parentWidget() && windowModality() != Qt::NonModal)
        attachToOwner();
    QDialog::setVisible(visible);
}

void TemplateDialog::attachToOwner() {
    // A dialog opened without a parent belongs to no window, and window managers treat it so:
    // openbox iconifies it alone and leaves the window it blocks without a way back to it. It
    // belongs to the window it was opened from: the active one, else the one other window shown.
    QWidget* owner = QApplication::activeWindow();
    if (!owner || owner == this) {
        owner = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w != this && w->isVisible() && qobject_cast<TemplateDialog*>(w)) {
                owner = w;
                break;
            }
        }
    }
    if (!owner || !owner->windowHandle())
        return;
    create();
    if (QWindow* window = windowHandle())
        window->setTransientParent(owner->windowHandle());
}

void TemplateDialog::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !(windowState() & Qt::WindowMinimized) ||
        windowModality() == Qt::NonModal)
        return;
    // A minimized modal dialog would still hold every other window of the program while nobody
    // sees it: it comes back at once. Queued, as the window manager is still busy iconifying it.
    QTimer::singleShot(0, this, [this] {
        if (!isVisible() || windowModality() == Qt::NonModal ||
            !(windowState() & Qt::WindowMinimized))
            return;
        setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
        raise();
        activateWindow();
    });
}

void TemplateDialog::reject() {
    // onCancel's own default (and any override that calls reject) closes the dialog.
    if (m_inCancel) {
        QDialog::reject();
        return;
    }
    m_inCancel = true;
    onCancel();
    m_inCancel = false;
}

bool TemplateDialog::eventFilter(QObject* watched, QEvent* event) {
    // A multi-line edit that does not want Enter leaves it to the dialog: the default button.
    if (event->type() == QEvent::KeyPress && qobject_cast<QPlainTextEdit*>(watched)) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter && !(key->modifiers() & Qt::ControlModifier)) {
            keyPressEvent(key);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace platform::gui
