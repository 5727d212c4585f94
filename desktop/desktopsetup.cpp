/*
 * Fills the program's own set-up from build-time values and the install layout; the fields not set
 * here keep their defaults.
 */
#include "desktop/desktopsetup.h"

#include "localmail/mailclientsmodule.h"

#include <QCoreApplication>
#include <QFileInfo>

DesktopSetup DesktopSetup::forThisProgram() {
    DesktopSetup setup;
    setup.webAddress = QStringLiteral(KESTRIX_WEB_URL);
    setup.bugReportAddress = QStringLiteral(KESTRIX_BUG_REPORT_ADDRESS);
    const QString installed =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../share/kestrix/help");
    // The installed help folder is used only when its index.html exists, and then as its canonical
    // path with the "/.." resolved; otherwise the source tree's help folder is used.
    setup.helpFolder = QFileInfo::exists(installed + QStringLiteral("/index.html"))
                           ? QFileInfo(installed).canonicalFilePath()
                           : QStringLiteral(KESTRIX_HELP_SOURCE);
    setup.shippedScripts = MailClientsModule::shippedScriptsFolder();
    return setup;
}
