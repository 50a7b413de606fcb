#pragma once
// What a dialog says when the settings store refused what it was to save: the dialog stays open,
// so that what was typed is not lost.

class QWidget;

// The error box naming the store and what to check.
void showSaveFailure(QWidget* parent);
