#include "ui/CCmdWaitAnswerScript.h"

#include "app/Settings.h"
#include "resources/DialogTemplates.h"
#include "router/StoredScript.h"
#include "ui/SaveFailure.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPlainTextEdit>

CCmdWaitAnswerScript::CCmdWaitAnswerScript(QWidget* parent)
    : TemplateDialog(dialogTemplate(IDD_CMDWAITANSWER), parent) {
    // A script is columns of commands and answers: the system's fixed-width face lines them up.
    // It takes the dialog's size, so that the field shows what the template made room for.
    if (auto* edit = controlAs<QPlainTextEdit>(IDC_RULES)) {
        QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        fixed.setPointSizeF(font().pointSizeF());
        edit->setFont(fixed);
        edit->setTabStopDistance(8 * QFontMetricsF(fixed).horizontalAdvance(QLatin1Char(' ')));
    }
}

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
    // A later show skips the fill, so text edited but not yet stored survives hiding the dialog.
    if (!m_initialised)
        OnInitDialog();
    TemplateDialog::showEvent(e);
}
