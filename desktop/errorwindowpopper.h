// Desktop layer: the log writer "ErrorWindowPopper", which puts the log entries the user should
// see into the error window: entries from its level ("ErrorWindowLevel": 4 errors only, 3
// errors and warnings; 0 or absent means 3) up, those of level 5 and above only in debug mode,
// none whose message the user chose to skip, and none whose error asks to be logged only. It
// may be called on any thread; the entry reaches the presenter on the main thread, never
// blocking the code that logged it.
#pragma once

#include "core/log.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class OVErrorWindowPopper : public OVLogEventHandler {
public:
    static constexpr const char* kName = "ErrorWindowPopper";
    // An error with this named parameter set to true is logged but never presented.
    static constexpr const char* kLogOnly = "logOnly";

    // Called on the context's thread with the entry and the log's recent text at its time.
    using Presenter = std::function<void(const OVLogEntry& entry, const std::string& logText)>;

    OVErrorWindowPopper(int level, QObject* context, Presenter present);
    ~OVErrorWindowPopper() override;

    // Stores the level under "ErrorWindowLevel" too.
    void setWindowLevel(int level);
    // The level a stored "ErrorWindowLevel" stands for.
    [[nodiscard]] static int levelFromSetting(int stored);

    // Every message presented so far in this process, oldest first.
    [[nodiscard]] static QStringList shown();

protected:
    void report(const OVLogEntry& entry) override;
    [[nodiscard]] std::string myName() const override { return kName; }

private:
    [[nodiscard]] static bool wanted(const OVLogEntry& entry);

    QPointer<QObject> myContext;
    Presenter myPresent;
    bool myAttaching = false;
};
