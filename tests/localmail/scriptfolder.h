// Test support for the mail-client scripts: a fresh home whose installed scripts folder the test
// fills with scripts of its own.
#pragma once

#include "localmail/mailclientsmodule.h"
#include "tests/support/testenv.h"

#include <QFile>

namespace KestrixTest {

class ScriptHome {
public:
    // Writes an executable script (0700) into the installed scripts folder.
    QString addScript(const QString& name, const QByteArray& text,
                      QFileDevice::Permissions permissions = QFileDevice::ReadOwner |
                                                             QFileDevice::WriteOwner |
                                                             QFileDevice::ExeOwner) const {
        const QString path = folder() + QLatin1Char('/') + name;
        writeFile(path, text);
        QFile::setPermissions(path, permissions);
        return path;
    }
    [[nodiscard]] QString folder() const { return MailClientsModule::scriptsFolder(); }
    [[nodiscard]] QString support() const { return MailClientsModule::supportFolder(); }
    [[nodiscard]] QByteArray supportFile(const char* name) const {
        return readFile(support() + QLatin1Char('/') + QLatin1String(name));
    }
    [[nodiscard]] const ScopedXdgHome& home() const { return myHome; }

private:
    ScopedXdgHome myHome;
};

} // namespace KestrixTest
