// Desktop layer: what the desktop program takes from its surroundings, each replaceable by a
// test: how agent processes are ended and started, where the agent program is, the keyboard's
// modifier keys, the network state, the publisher's web site, the help pages, the e-mail
// programs' scripts that ship with it, the bug-report address, whether the program is in front
// and the beep.
#pragma once

#include <QString>
#include <Qt>

#include <functional>

class AgentProcessControl;

struct DesktopSetup {
    // Null: the system's processes.
    AgentProcessControl* control = nullptr;
    // Empty: kestrix-agent beside this program.
    QString agentProgram;
    // Empty: the keyboard's state.
    std::function<Qt::KeyboardModifiers()> modifiers;
    // Empty: the system's network state.
    std::function<bool()> networkUp;
    // The publisher's web site; the Help menu's web items are hidden without one.
    QString webAddress;
    // The help pages; empty: the installed ones, else those of the source tree.
    QString helpFolder;
    // The e-mail programs' scripts to install ("Mail Applications", "Mail Support", read-me).
    QString shippedScripts;
    // Where users send error reports; the error window offers no Report button without one.
    QString bugReportAddress;
    // Empty: whether the program is the active one, as the display server says.
    std::function<bool()> frontmost;
    // Empty: the system's beep.
    std::function<void()> beep;

    // This program's own set-up: the build's web and bug-report addresses, help pages and scripts.
    [[nodiscard]] static DesktopSetup forThisProgram();
};
