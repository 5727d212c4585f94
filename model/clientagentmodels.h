// Model layer: the data set-up that both programs share: the product's folders, the rendezvous
// path of the local link, the read-me placed beside the data, and the start-up that opens the
// three shared database files and sets up the models on them.
#pragma once

#include "model/coremodels.h"

#include <QString>
#include <functional>

namespace ClientAgentModels {

inline constexpr const char* kProductFolder = "Kestrix 2";
inline constexpr const char* kReadMeName = "\u00a1Read Me!.txt";
inline constexpr const char* kSettingsDatabaseName = "Kestrix Settings.db";
inline constexpr const char* kEmailDatabaseName = "Kestrix Email.db";
inline constexpr const char* kAccountsDatabaseName = "Email Accounts.db";
inline constexpr const char* kDisplayPrefsName = "Windows.txt";

// Sets up the models of the mail accounts. The accounts live in a layer below this one, so each
// program hands their set-up in (the start-up passes AccountModels::setupDesktopDBs).
using AccountModelsSetup = std::function<void()>;

// The steps of the set-up that belong to layers below this one, each run at its own place.
struct ProgramSetup {
    // The sender lists' and UIDs' tables and models, part of CoreModels::setupCoreData.
    CoreModels::MailTablesSetup mailTables;
    // The account models, the step setupDesktopDBs.
    AccountModelsSetup accounts;
};

// The agent passes false: "Orvale Media/Kestrix 2" inside each system folder. With true the
// product folder sits directly inside the system folder (an older layout kept for the desktop).
QString prefFolder(bool direct = false);
QString datafolder(bool direct = false);
QString appSupportFolder(bool direct = false);
// The hidden socket file where the two programs find each other.
[[nodiscard]] QString ClientAgentIPCPath();
// Writes the read-me into the Application Support folder when it is missing. A failure is
// logged and never holds up the start.
void setupReadmes();
// Everything both programs do at start before their own launch steps, in order: open the
// settings, e-mail and accounts databases and register them with CoreModels, write the read-me,
// set up the core models (with the first-run settings), then setupDesktopModels. An error is
// logged and ends the set-up; the program's start goes on.
void OnClientAgentLaunch(const ProgramSetup& setup = {});
// The model "displayPrefs" on "Windows.txt", then setupDesktopDBs and setDesktopPrefs.
void setupDesktopModels(const AccountModelsSetup& setupAccounts);
// The account models, through the program's set-up.
void setupDesktopDBs(const AccountModelsSetup& setupAccounts);
// The agent's first-run settings, written once.
void setDesktopPrefs();

} // namespace ClientAgentModels
