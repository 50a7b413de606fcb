#pragma once
// The About box (dialog 100).

#include "platform/gui/TemplateDialog.h"

class CAboutDlg : public platform::gui::TemplateDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
