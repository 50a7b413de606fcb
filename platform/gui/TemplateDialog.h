#pragma once
// A dialog built from a DialogTemplate: controls placed in pixels from dialog units (base units
// from the dialog font's average character width and line height), looked up by id.

#include "platform/DialogTemplate.h"

#include <QDialog>
#include <map>
#include <string>

namespace platform::gui {

class TemplateDialog : public QDialog {
    Q_OBJECT
public:
    explicit TemplateDialog(const DialogTemplate& tpl, QWidget* parent = nullptr);

    QWidget* control(int id) const;
    template <class T> T* controlAs(int id) const { return qobject_cast<T*>(control(id)); }

    // Texts are single-byte (Latin-1) strings.
    std::string text(int id) const;
    void setText(int id, const std::string& text);
    bool isChecked(int id) const;
    void setChecked(int id, bool checked);

    // Dialog units to pixels.
    QRect mapDialogRect(int x, int y, int cx, int cy) const;
    // Horizontal and vertical base units of the dialog font, in pixels.
    QSize baseUnits() const { return m_baseUnits; }
    const DialogTemplate& dialogTemplate() const { return m_template; }

Q_SIGNALS:
    // A push button or check box was clicked (ids 1 and 2 also accept and reject).
    void commandClicked(int id);
    // The text of an edit control changed by the user (not by setText).
    void editChanged(int id);

protected:
    // OK (id 1) and Cancel (id 2); override to intercept.
    virtual void onOk() { accept(); }
    virtual void onCancel() { reject(); }

private:
    void build();

    DialogTemplate m_template;
    QSize m_baseUnits;
    std::map<int, QWidget*> m_controls;
    bool m_settingText = false;
};

} // namespace platform::gui
