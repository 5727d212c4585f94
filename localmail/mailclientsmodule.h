// Local mail layer: where the e-mail programs' control scripts live, which e-mail programs are
// supported, and how the shipped scripts are installed.
//
// The installed scripts are the executables in "Scripts/Mail Applications" of the product's
// Application Support folder; the files they share and the state they keep go into
// "Scripts/Mail Support" beside it. Both are made only the user may enter (0700); scripts are
// installed 0700, support files 0600. The shipped copies come with the program, under
// share/kestrix/Scripts of its install prefix (beside the executables' bin/).
//
// Installing: a missing installed folder is made and filled from the shipped one. Upgrading:
// every shipped script replaces the installed one of its name, unless that one answers
// "can_overwrite" with "false" (the user's own version); the shipped read-me replaces the
// installed one, and the shipped support files are copied in. Scripts the user added stay.
// Each file is written to a temporary file and renamed into place.
#pragma once

#include <QString>
#include <QStringList>

namespace MailClientsModule {

inline constexpr const char* kApplicationsFolder = "Mail Applications";
inline constexpr const char* kSupportFolder = "Mail Support";

// "Scripts/Mail Applications" in the Application Support folder, or with true in the
// preferences folder; made when missing.
[[nodiscard]] QString scriptsFolder(bool preferences = false);
// "Scripts/Mail Support" beside it; made when missing.
[[nodiscard]] QString supportFolder();
// The names of the installed scripts, sorted.
[[nodiscard]] QStringList supportedClients();

// The "Scripts" folder that ships with the program.
[[nodiscard]] QString shippedScriptsFolder();
// Fills each missing installed folder from the shipped one. Errors are logged.
void MailClientModuleInit(const QString& shipped = shippedScriptsFolder());
// Replaces the installed scripts by the shipped ones as above. Errors are logged.
void upgradeScripts(const QString& shipped = shippedScriptsFolder());

} // namespace MailClientsModule
