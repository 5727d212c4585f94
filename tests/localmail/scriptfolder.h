// Test support for the mail-client scripts: a fresh home whose installed scripts folder the test
// fills with scripts of its own, and the accounts an e-mail program lists.
#pragma once

#include "localmail/mailclient.h"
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

// An account named by its id alone, as a caller that did not list it names one.
inline MailClientAccount accountWithID(std::string id) {
    MailClientAccount account;
    account.id = std::move(id);
    return account;
}

// The text form of every account the e-mail program lists.
inline std::vector<std::string> listedAccounts(MailClientAS& client) {
    std::vector<std::string> lines;
    for (const MailClientAccount& account : client.allAccounts())
        lines.push_back(account.text());
    return lines;
}

} // namespace KestrixTest
