// The frame both programs give their own dialogs: a fixed frame with a title, and OK and Cancel at the
// bottom right.
#pragma once

#include <QDialog>

class QPushButton;
class QVBoxLayout;
class QWidget;

// Gives a dialog of a program its title and fixed frame; its layout from top to bottom.
QVBoxLayout* InitDialog(QDialog* dialog, const char* title);
// Builds the OK and Cancel buttons of the programs' dialogs at the bottom right of a panel.
QWidget* CreateDialogButtons(QDialog* dialog, QPushButton*& ok, QPushButton*& cancel);
// Runs a dialog modally: mrOk when accepted, mrCancel otherwise.
int ExecuteDialog(QDialog& dialog);
