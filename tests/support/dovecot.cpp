/*
 * Runs a private Dovecot for tests through the dovecot.sh helper. The constructor writes a users
 * file into a temporary folder, fills an environment with ports, the TLS folder and options, and
 * starts the server. Every later operation, such as delivering, listing, flagging, expunging or
 * killing, is another run of the same script with that folder and environment. A failed run leaves
 * its text in the report, and the destructor kills the server whenever the folder exists.
 */
#include "tests/support/dovecot.h"

#include "tests/support/program.h"
#include "tests/support/testca.h"
#include "tests/support/testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace KestrixTest {

TestDovecot::TestDovecot(const QList<MailUser>& users, const DovecotOptions& options) {
    myRunning = start(users, options);
}

TestDovecot::~TestDovecot() {
    // Killing the whole process group takes ~0.15 s; a graceful stop would take over a second.
    if (myDir.isValid())
        (void)script({QStringLiteral("kill"), myDir.path()});
}

bool TestDovecot::start(const QList<MailUser>& users, const DovecotOptions& options) {
    // Stops before writing anything; the report joins both error strings, one of which may be
    // empty.
    if (!myPorts.valid() || !myDir.isValid()) {
        myReport =
            QStringLiteral("cannot start Dovecot: %1%2").arg(myPorts.error(), myDir.errorString());
        return false;
    }
    QByteArray lines;
    for (const MailUser& user : users)
        lines += user.name.toUtf8() + ':' + user.password + '\n';
    const QString usersFile = myDir.filePath(QStringLiteral("mail-users"));
    writeFile(usersFile, lines);
    myEnvironment.insert(QStringLiteral("SRV_HOST"), QStringLiteral("127.0.0.1"));
    myEnvironment.insert(QStringLiteral("POP3_PORT"), QString::number(pop3Port()));
    myEnvironment.insert(QStringLiteral("IMAP_PORT"), QString::number(imapPort()));
    myEnvironment.insert(QStringLiteral("POP3S_PORT"), QString::number(pop3sPort()));
    myEnvironment.insert(QStringLiteral("IMAPS_PORT"), QString::number(imapsPort()));
    myEnvironment.insert(QStringLiteral("DOVECOT_USERS_FILE"), usersFile);
    myEnvironment.insert(QStringLiteral("TLS_DIR"), testCaFolder());
    myEnvironment.insert(QStringLiteral("PLAINTEXT_AUTH"),
                         options.plaintextAuth ? QStringLiteral("yes") : QStringLiteral("no"));
    myEnvironment.insert(QStringLiteral("IMAP_CAPABILITY"), options.imapCapability);
    myEnvironment.insert(QStringLiteral("OAUTH2_INTROSPECTION_URL"),
                         options.oauth2IntrospectionUrl);
    myEnvironment.insert(QStringLiteral("OAUTH2_MECHANISMS"), options.oauth2Mechanisms);
    // should this test program crash, its Dovecot goes too
    myEnvironment.insert(QStringLiteral("OWNER_PID"),
                         QString::number(QCoreApplication::applicationPid()));
    QByteArray output;
    // script() has already put the failing command's output in the report; Dovecot's own log is
    // appended to it.
    if (!script({QStringLiteral("start"), myDir.path()}, &output)) {
        myReport += QStringLiteral("\nDovecot's log:\n") + QString::fromUtf8(log());
        return false;
    }
    // On success the report holds what the start command printed.
    myReport = QString::fromUtf8(output);
    return true;
}

// Each run is limited to 30 s. The output is handed back even on failure, and the report then
// names the first argument (the command), the exit code, standard output and standard error, so
// arguments must not be empty.
bool TestDovecot::script(const QStringList& arguments, QByteArray* output) {
    const ProgramRun run = runProgram(testServerScript(QStringLiteral("dovecot.sh")), arguments,
                                      myEnvironment, std::chrono::seconds(30));
    if (output)
        *output = run.output;
    if (run.exitCode == 0)
        return true;
    myReport = QStringLiteral("dovecot.sh %1 failed (exit code %2): %3%4")
                   .arg(arguments.first())
                   .arg(run.exitCode)
                   .arg(QString::fromUtf8(run.output), QString::fromUtf8(run.errors));
    return false;
}

bool TestDovecot::deliver(const QString& user, const QList<QByteArray>& messages) {
    return withMessages(QStringLiteral("deliver"), user, messages);
}

bool TestDovecot::recreate(const QString& user, const QList<QByteArray>& messages) {
    return withMessages(QStringLiteral("recreate"), user, messages);
}

bool TestDovecot::withMessages(const QString& command, const QString& user,
                               const QList<QByteArray>& messages) {
    QStringList arguments{command, myDir.path(), user};
    for (const QByteArray& message : messages) {
        // myDelivered keeps counting across calls, so each message file name is new for this
        // server: two calls with two messages each write 1 and 2, then 3 and 4.
        arguments << myDir.filePath(QStringLiteral("incoming/%1.eml").arg(++myDelivered));
        writeFile(arguments.last(), message);
    }
    const bool delivered = script(arguments);
    // The incoming folder is removed whether or not the script succeeded.
    QDir(myDir.filePath(QStringLiteral("incoming"))).removeRecursively();
    return delivered;
}

// dovecot.sh list prints "uid<TAB>uidl<TAB>size<TAB>flags<TAB>subject" per message.
QList<StoredMessage> TestDovecot::messages(const QString& user) {
    QByteArray output;
    // A failed list gives an empty list, which cannot be told apart from an empty mailbox except
    // through the report.
    if (!script({QStringLiteral("list"), myDir.path(), user}, &output))
        return {};
    QList<StoredMessage> stored;
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        // Skips lines with fewer than five fields, including the empty piece after the final
        // newline.
        if (fields.size() < 5)
            continue;
        // The subject is rejoined from field 4 on, so a tab inside it survives:
        // "3\tabc\t120\t\\Seen\tA\tB" gives the subject "A\tB".
        stored.append({fields[0].toUInt(), fields[1], fields[2].toLongLong(), fields[3],
                       fields.mid(4).join('\t')});
    }
    return stored;
}

bool TestDovecot::clear(const QString& user) {
    return script({QStringLiteral("clear"), myDir.path(), user});
}

bool TestDovecot::addFlag(const QString& user, quint32 uid, const QString& flag) {
    return script({QStringLiteral("flag"), myDir.path(), user, QString::number(uid), flag});
}

bool TestDovecot::expunge(const QString& user, quint32 uid) {
    return script({QStringLiteral("expunge"), myDir.path(), user, QString::number(uid)});
}

bool TestDovecot::kill() {
    // Marked as not running before the script runs, so running is false even when the kill fails.
    myRunning = false;
    return script({QStringLiteral("kill"), myDir.path()});
}

QByteArray TestDovecot::log() const {
    return readFile(myDir.filePath(QStringLiteral("dovecot.log")));
}

bool TestDovecot::waitForLog(const QByteArray& text, std::chrono::milliseconds allowed) const {
    // Reads the log file again on each poll until the text appears or the allowed time is over.
    return waitUntil([&] { return log().contains(text); }, allowed);
}

} // namespace KestrixTest
