#include "ui/SaveFailure.h"

#include "app/Settings.h"
#include "platform/gui/MessageBox.h"

void showSaveFailure(QWidget* parent) {
    platform::gui::messageBox(parent,
                              "The settings could not be saved to " +
                                  settings::store().path().string() +
                                  ". Check that the file and its folder can be written.",
                              "Tolvar", platform::gui::MessageIcon::Error);
}
