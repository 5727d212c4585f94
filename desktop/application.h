// Desktop layer: the platform's application object of the desktop program: an error that
// escapes an event handler is logged (and shown), and the program carries on.
#pragma once

#include <QApplication>

class GuardedApplication final : public QApplication {
    Q_OBJECT
public:
    GuardedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
