// Agent layer: the program object of Kestrix Agent. It names the program, installs the standard
// error handling, runs the start-up, completes it once the event loop runs, logs every error
// nobody caught, and quits on the platform's quit request.
#pragma once

#include "agent/agentmodule.h"
#include "core/quitsignals.h"

#include <QCoreApplication>
#include <QTimer>
#include <memory>
#include <string>

// The concrete program that a KXAgentApp runs: its name and the steps of its start and end.
class KXAgentProgram {
public:
    virtual ~KXAgentProgram() = default;
    [[nodiscard]] virtual std::string Name() const { return {}; }
    virtual void Open() {}
    virtual void OpenComplete() {}
    virtual void Close() {}
};

class KXAgentApp : public QCoreApplication {
    Q_OBJECT
public:
    KXAgentApp(int& argc, char** argv, std::unique_ptr<KXAgentProgram> program);
    // Closes the program, then lets it go.
    ~KXAgentApp() override;

    // Runs the start-up in order; the event loop completes it.
    void open();
    [[nodiscard]] bool launchComplete() const noexcept { return myLaunchComplete; }

    // Errors that escape an event handler are logged here, and the program carries on.
    bool notify(QObject* receiver, QEvent* event) override;

    static void SetStandardErrorHandling();

private:
    void OpeningIsComplete();

    const std::unique_ptr<KXAgentProgram> myProgram;
    std::unique_ptr<QTimer> myPostLaunch;
    OVQuitOnSignals myQuitSignals;
    bool myLaunchComplete = false;
};

// Kestrix Agent itself: opens the data and launches its services; at the end, stops them and
// ends the filtering queue after its current message.
class KestrixAgent final : public KXAgentProgram {
public:
    [[nodiscard]] std::string Name() const override { return "Kestrix Agent"; }
    void Open() override;
    void Close() override;

private:
    std::unique_ptr<AgentModule> myModule;
};

class KestrixAgentApp final : public KXAgentApp {
public:
    KestrixAgentApp(int& argc, char** argv)
        : KXAgentApp(argc, argv, std::make_unique<KestrixAgent>()) {}
};
