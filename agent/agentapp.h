// Agent layer: the program object of Kestrix Agent. It names the program, installs the standard
// error handling, runs the start-up, completes it once the event loop runs, logs every error
// nobody caught, and quits on the platform's quit request.
#pragma once

#include "core/quitsignals.h"

#include <QCoreApplication>
#include <QTimer>
#include <memory>
#include <string>

class KXAgentApp : public QCoreApplication {
    Q_OBJECT
public:
    KXAgentApp(int& argc, char** argv);
    ~KXAgentApp() override;

    // Runs the start-up in order; the event loop completes it.
    void open();
    [[nodiscard]] bool launchComplete() const noexcept { return myLaunchComplete; }

    // Errors that escape an event handler are logged here, and the program carries on.
    bool notify(QObject* receiver, QEvent* event) override;

    static void SetStandardErrorHandling();

protected:
    // Hooks for the concrete program.
    [[nodiscard]] virtual std::string Name() const { return {}; }
    virtual void Open() {}
    virtual void OpenComplete() {}
    virtual void Close() {}

private:
    void OpeningIsComplete();

    std::unique_ptr<QTimer> myPostLaunch;
    OVQuitOnSignals myQuitSignals;
    bool myLaunchComplete = false;
};

class KestrixAgentApp : public KXAgentApp {
    Q_OBJECT
public:
    using KXAgentApp::KXAgentApp;
    ~KestrixAgentApp() override;

protected:
    [[nodiscard]] std::string Name() const override { return "Kestrix Agent"; }
    // Opens the data, loads the filters and queues the mail that waits to be filtered.
    void Open() override;
    // Ends the filtering queue after its current message.
    void Close() override;
};
