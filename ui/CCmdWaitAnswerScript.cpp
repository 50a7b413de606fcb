#include "ui/CCmdWaitAnswerScript.h"

#include "app/Settings.h"
#include "resources/DialogTemplates.h"
#include "router/StoredScript.h"
#include "ui/SaveFailure.h"

CCmdWaitAnswerScript::CCmdWaitAnswerScript(QWidget* parent)
    : TemplateDialog(dialogTemplate(IDD_CMDWAITANSWER), parent) {}

bool CCmdWaitAnswerScript::OnInitDialog() {
    m_initialised = true;
    m_rulesText = editorTextOf(settings::dialogText(settings::CMD_WAIT_ANSWER));
    setText(IDC_RULES, m_rulesText);
    return true;
}

void CCmdWaitAnswerScript::OnOK() {
    m_rulesText = text(IDC_RULES);
    // The script holds the router's passwords: closing as if it were saved would lose them.
    if (!settings::writeText(settings::CMD_WAIT_ANSWER, storedFormOf(m_rulesText))) {
        showSaveFailure(this);
        return;
    }
    accept();
}

void CCmdWaitAnswerScript::showEvent(QShowEvent* e) {
    if (!m_initialised)
        OnInitDialog();
    TemplateDialog::showEvent(e);
}
