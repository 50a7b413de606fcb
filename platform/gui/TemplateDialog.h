#pragma once
// A dialog built from a DialogTemplate: controls placed in pixels from dialog units (base units
// from the dialog font's average character width and line height), looked up by id.

#include "platform/DialogTemplate.h"

#include <QDialog>
#include <QMargins>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

class QLabel;

namespace platform::gui {

class TemplateDialog : public QDialog {
    Q_OBJECT
public:
    explicit TemplateDialog(const DialogTemplate& tpl, QWidget* parent = nullptr);

    // The control with `id`, or nullptr (controls without an id are reached by controlAt).
    QWidget* control(int id) const;
    template <class T> T* controlAs(int id) const { return qobject_cast<T*>(control(id)); }
    // The widget of the template's `index`th control, or nullptr.
    QWidget* controlAt(std::size_t index) const;

    // Texts are single-byte (Latin-1) strings. Line breaks of multi-line edits read as CR LF.
    std::string text(int id) const;
    void setText(int id, const std::string& text);
    // Room between a multi-line edit's frame and its text (its scroll bars stay where they are).
    void setTextMargins(int id, const QMargins& margins);
    bool isChecked(int id) const;
    void setChecked(int id, bool checked);

    // Dialog units to pixels.
    QRect mapDialogRect(int x, int y, int cx, int cy) const;
    // Horizontal and vertical base units of the dialog font, in pixels.
    QSize baseUnits() const { return m_baseUnits; }
    // The template the dialog was built from (not named dialogTemplate: subclasses call the
    // resource function of that name in their constructors).
    const DialogTemplate& dialogLayout() const { return m_template; }

    // Escape and the close box end up here; routed to onCancel.
    void reject() override;
    // A modal dialog shown without a parent is made a transient of the window it was opened
    // from.
    void setVisible(bool visible) override;

Q_SIGNALS:
    // A push button or check box was clicked (ids 1 and 2 also run onOk and onCancel).
    void commandClicked(int id);
    // The text of an edit control changed by the user (not by setText).
    void editChanged(int id);

protected:
    // OK (id 1) and Cancel (id 2, Escape, the close box); override to intercept.
    virtual void onOk() { accept(); }
    virtual void onCancel() { QDialog::reject(); }

    bool eventFilter(QObject* watched, QEvent* event) override;
    // A modal dialog that gets minimized is shown again.
    void changeEvent(QEvent* event) override;

private:
    void build();
    QWidget* createControl(const ControlTemplate& c);
    void widenToText(QLabel* label, const ControlTemplate& c) const;
    void nameControls();
    void nameCounter(int id);
    void attachToOwner();

    DialogTemplate m_template;
    QSize m_baseUnits;
    std::map<int, QWidget*> m_controls;
    std::vector<QWidget*> m_widgets; // in template order
    // Labels shown as counters, by id, with the caption a screen reader reads before them.
    std::map<int, QString> m_counterCaptions;
    bool m_hasDefaultButton = false;
    bool m_settingText = false;
    bool m_inCancel = false;
};

} // namespace platform::gui
