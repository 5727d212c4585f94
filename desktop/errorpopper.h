// Desktop layer: the log writer that shows the user the errors they should see, each in a
// message box of its own on the main thread (whatever thread logged it), without blocking the
// code that logged it.
#pragma once

#include "core/log.h"

#include <QString>
#include <QStringList>

class ErrorWindowPopper : public OVLogEventHandler {
public:
    static constexpr const char* kName = "ErrorWindowPopper";
    static constexpr const char* kObjectName = "ErrorWindow";

    // Shows entries from the level up to the maximum.
    explicit ErrorWindowPopper(int level = OVException::Warning);
    ~ErrorWindowPopper() override;

    // Every message shown so far in this process, oldest first.
    [[nodiscard]] static QStringList shown();

protected:
    void report(const OVLogEntry& entry) override;
    [[nodiscard]] std::string myName() const override { return kName; }

private:
    bool myAttaching = false;
};
