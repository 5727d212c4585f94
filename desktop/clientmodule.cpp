/*
 * Wraps an AgentLocator that finds, launches and quits the agent, and gathers desktop actions on
 * the agent and the mail data that several windows share. The constructor builds the locator from
 * the setup. It uses the setup's process control when one is given, and otherwise a control the
 * module makes and owns. startAgent starts the locator and tries a launch, then makes the log-in
 * entry enabler from the agent the locator found. onClientQuit reads one setting and the accounts
 * table to decide whether to kill the agent. The static members work on shared models and never
 * touch the locator.
 */
#include "desktop/clientmodule.h"

#include "core/log.h"
#include "desktop/senderimport.h"
#include "model/coremodels.h"
#include "model/emailtable.h"
#include "model/settings.h"
#include "retrieval/accountmodels.h"

#include <QMessageBox>
#include <QPushButton>

namespace {

// Starts from the locator's defaults for this program and overrides only the agent program path,
// and only when the setup names one; an empty path keeps the default.
AgentLocator::Setup locatorSetup(const DesktopSetup& setup, AgentProcessControl& control,
                                 AgentPeerHooks hooks) {
    AgentLocator::Setup located = AgentLocator::forThisProgram(control, std::move(hooks));
    if (!setup.agentProgram.isEmpty())
        located.agentProgram = setup.agentProgram;
    return located;
}

// Returns true only when the Empty Trash button closed the box; Cancel or any other way of closing
// leaves clickedButton() different from it, so the answer is false. Empty Trash is the default
// button, so Return confirms.
bool confirmEmptyTrash(QWidget* parent) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Empty Trash"),
                    QStringLiteral("Are you sure you want to remove the items in the Trash "
                                   "permanently?"),
                    QMessageBox::NoButton, parent);
    box.setInformativeText(QStringLiteral("You cannot undo this action. If you hold the Alt key "
                                          "down next time you will not see this window."));
    QPushButton* empty = box.addButton(QStringLiteral("&Empty Trash"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(empty);
    box.exec();
    return box.clickedButton() == empty;
}

} // namespace

ClientModule::ClientModule(const DesktopSetup& setup, AgentPeerHooks hooks) {
    AgentProcessControl* control = setup.control;
    // A null control in the setup makes the module create and own a SystemAgentProcessControl.
    // Members are destroyed in reverse order of declaration, so myOwnControl is destroyed after
    // myLocator, which was given a reference to it.
    if (!control) {
        myOwnControl = std::make_unique<SystemAgentProcessControl>();
        control = myOwnControl.get();
    }
    myLocator = std::make_unique<AgentLocator>(locatorSetup(setup, *control, std::move(hooks)));
}

ClientModule::~ClientModule() = default;

void ClientModule::launchAgent() {
    myLocator->launchAgent();
}

void ClientModule::killAgent() {
    myLocator->killAgent();
}

void ClientModule::startAgent() {
    // The locator starts first. A launch failure is caught and logged without a report, so the
    // startup entry below is still set up.
    myLocator->Start();
    try {
        launchAgent();
    } catch (...) {
        OVLog::process(std::current_exception(), "ClientModule.OnClientLaunch", false);
    }
    // The enabler gets the agent the locator found and hasOnlyHelperAccounts as its test; it is
    // kept in a member so it lives as long as the module.
    myStartupEnabler = std::make_unique<AgentStartupItemEnabler>(
        AutostartEntry(myLocator->findAgent()), &ClientModule::hasOnlyHelperAccounts);
}

void ClientModule::onClientQuit() {
    const SettingsDBModelPtr settings = CoreModels::SettingsModel();
    // A missing settings model counts as the setting being off. Example: when the setting is off
    // and hasOnlyHelperAccounts() is false, the method returns and the agent keeps running.
    const bool quitAgent =
        settings && settings->value(std::string(SettingsKeys::QuitAgentWithClient)).toBool();
    if (!quitAgent && !hasOnlyHelperAccounts())
        return;
    try {
        killAgent();
    } catch (...) {
        OVLog::process(std::current_exception(), "ClientModule.onClientQuit", false);
    }
}

bool ClientModule::emptyTrash(bool skipQuestion, QWidget* parent) {
    if (!skipQuestion && !confirmEmptyTrash(parent))
        return false;
    EmailTable::registered()->emptyTrash();
    return true;
}

void ClientModule::disableAllAccounts() {
    const OVModelPtr accounts = AccountModels::accountsModel();
    if (!accounts)
        return;
    // Every value in the accounts model that converts to an AccountRecord is turned off and saved
    // one at a time; values that do not convert are skipped.
    for (const auto& [id, value] : accounts->data()) {
        if (const auto account = value.toObject<AccountRecord>()) {
            account->setEnabled(false);
            account->save();
        }
    }
}

bool ClientModule::hasOnlyHelperAccounts() {
    const AccountsTablePtr accounts = AccountModels::accountsTable();
    // A missing accounts table gives true, so onClientQuit and the startup enabler treat
    // unreadable accounts the same as having only helper accounts.
    return !accounts || accounts->hasOnlyHelperAccounts();
}

void ClientModule::importSenders(QWidget* window) {
    SenderImport::chooseFile(window);
}

QIcon ClientModule::EmailTypeToIcon(int type) {
    const char* name = nullptr;
    // Several type values share one icon (1 and 4, 6 and 7, 8 and 11, 21 and 30). Unlisted values
    // return a null QIcon before any path is built. Example: type 9 gives
    // ":/icons/mail-spam-definite.png".
    switch (type) {
    case 0:
        name = "mail-any";
        break;
    case 1:
    case 4:
        name = "mail-good";
        break;
    case 2:
        name = "mail-rescued";
        break;
    case 3:
        name = "mail-good-definite";
        break;
    case 5:
        name = "mail-good-borderline";
        break;
    case 6:
    case 7:
        name = "mail-borderline";
        break;
    case 8:
    case 11:
        name = "mail-spam-probable";
        break;
    case 9:
        name = "mail-spam-definite";
        break;
    case 10:
        name = "mail-spam";
        break;
    case 12:
        name = "mail-reported";
        break;
    case 21:
    case 30:
        name = "mail-skipped";
        break;
    case 22:
        name = "mail-outgoing";
        break;
    case 23:
        name = "mail-outgoing-error";
        break;
    case 24:
        name = "mail-outgoing-sent";
        break;
    default:
        return {};
    }
    return QIcon(QStringLiteral(":/icons/%1.png").arg(QLatin1String(name)));
}
