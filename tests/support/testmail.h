// Test support: "Test Mail", a stand-in e-mail program for the tests (tests/support/Test Mail),
// installed into a home's scripts folders together with the support module the shipped scripts
// share. Its accounts and answers are an INI file that KESTRIX_TEST_MAIL_CONFIG names.
#pragma once

#include "tests/support/testenv.h"

#include <QFile>
#include <QString>

namespace KestrixTest {

inline constexpr const char* kTestMail = "Test Mail";

// Copies Test Mail (0700) into the scripts folder and the shared module (0600) into the support
// folder; false when a copy failed.
inline bool installTestMail(const QString& scriptsFolder, const QString& supportFolder) {
    const QString source = QStringLiteral(KESTRIX_SOURCE_DIR);
    const QString script = scriptsFolder + QStringLiteral("/Test Mail");
    const QString module = supportFolder + QStringLiteral("/kestrixmail.py");
    writeFile(script, readFile(source + QStringLiteral("/tests/support/Test Mail")));
    writeFile(module,
              readFile(source + QStringLiteral("/dist/Scripts/Mail Support/kestrixmail.py")));
    return QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ExeOwner) &&
           QFile::setPermissions(module, QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
           QFile(script).size() > 0 && QFile(module).size() > 0;
}

} // namespace KestrixTest
