/*
 * Builds the About box from its dialog template, adding no behaviour.
 */
#include "ui/CAboutDlg.h"

#include "resources/DialogTemplates.h"

CAboutDlg::CAboutDlg(QWidget* parent) : TemplateDialog(dialogTemplate(IDD_ABOUTBOX), parent) {}
