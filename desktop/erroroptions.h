// Desktop layer: the error options: alert in the background, which entries open the error
// window ("Errors only" or "Errors and Warnings"), debug mode (shown only while it is on), the
// beep, and resetting the messages the user chose not to see again. A modal dialog.
#pragma once

#include <QDialog>

class OVErrorWindowPopper;

class ErrorOptionsWindow : public QDialog {
    Q_OBJECT
public:
    explicit ErrorOptionsWindow(OVErrorWindowPopper& popper, QWidget* parent = nullptr);
};
