// kestrixctl: Kestrix Agent without the desktop program (see --help).
#include "core/folders.h"
#include "core/log.h"
#include "startup/programdata.h"
#include "tools/ctlcommandline.h"
#include "tools/ctltool.h"
#include "tools/passwordinput.h"
#include "tools/stderrlog.h"

#include <QCoreApplication>

#include <iostream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    CtlCommandLine::Options options;
    try {
        options = CtlCommandLine::parse(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const CtlCommandLine::UsageError& error) {
        std::cerr << "kestrixctl: " << error.what() << "\n\n" << CtlCommandLine::usageText();
        return CtlCommandLine::Usage;
    }
    if (options.version) {
        std::cout << CtlCommandLine::versionText();
        return CtlCommandLine::Done;
    }
    if (options.help) {
        std::cout << CtlCommandLine::usageText(options.command);
        return CtlCommandLine::Done;
    }

    // Warnings and errors reach the user on standard error; nothing is written to a log file of
    // its own, and never to the agent's.
    OVFramework::instance().setName("kestrixctl");
    OVLog::AddHandler(std::make_shared<StandardErrorWriter>("kestrixctl"));
    ProgramData::open();
    CtlTool tool(AgentCommands::forThisProgram(), std::cout, std::cerr,
                 [] { return PasswordInput::read(); });
    return tool.run(options);
}
