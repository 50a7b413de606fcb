#pragma once
// The ask-answer script editor (dialog 131): shows the stored script, or the default one, and
// stores the edited text when OK is pressed; when the store refuses it, says so and stays open.
// The running window's rules stay as they are.

#include "platform/gui/TemplateDialog.h"

#include <string>

class CCmdWaitAnswerScript : public platform::gui::TemplateDialog {
    Q_OBJECT
public:
    explicit CCmdWaitAnswerScript(QWidget* parent = nullptr);

    // Fills the editor from the settings store; runs by itself when the dialog is first shown.
    bool OnInitDialog();
    // Stores the edited script and closes with result OK; stays open when it cannot be stored.
    void OnOK();

    std::string m_rulesText;

protected:
    void onOk() override { OnOK(); }
    void showEvent(QShowEvent* e) override;

private:
    bool m_initialised = false;
};
