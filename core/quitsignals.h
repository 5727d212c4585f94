// Core layer: turns the platform's quit requests (SIGTERM, SIGINT) into a clean exit of the
// event loop. The signals are blocked in every thread and read from a signalfd on the main
// thread, so no code runs inside a signal handler.
#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;

class OVQuitOnSignals : public QObject {
    Q_OBJECT
public:
    // Must run before any thread is started, so that every thread inherits the blocked mask.
    static void blockQuitSignals();

    explicit OVQuitOnSignals(QObject* parent = nullptr);
    ~OVQuitOnSignals() override;

Q_SIGNALS:
    void quitRequested(int signalNumber);

private:
    void readSignal();

    int myDescriptor = -1;
    std::unique_ptr<QSocketNotifier> myNotifier;
};
