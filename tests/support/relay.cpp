/*
 * Turns a relay's target, fault and source address into the command line of relay.py and starts it
 * through ServerProcess. The relay records each client's bytes in the server's folder, and
 * clientSent reads them back by connection number.
 */
#include "tests/support/relay.h"

#include "tests/support/testenv.h"

namespace KestrixTest {

TestRelay::TestRelay(quint16 target, const RelayFault& fault, const QString& source) {
    myServer.start(QStringLiteral("relay.py"), arguments(target, fault, source));
}

QStringList TestRelay::arguments(quint16 target, const RelayFault& fault,
                                 const QString& source) const {
    // Both tables are indexed by the enum values, so their order must follow the enums: {Cut,
    // 5000, ToClient} adds "--cut 5000 --direction down", and the empty entry for None is never
    // reached.
    static const char* const kinds[] = {"", "--cut", "--stall", "--throttle"};
    static const char* const directions[] = {"up", "down", "both"};
    QStringList list{QStringLiteral("--target"), QString::number(target),
                     QStringLiteral("--record"), myServer.folder()};
    if (!source.isEmpty())
        list << QStringLiteral("--source") << source;
    if (fault.kind == RelayFault::None)
        return list;
    list << QString::fromLatin1(kinds[fault.kind]) << QString::number(fault.bytes)
         << QStringLiteral("--direction") << QString::fromLatin1(directions[fault.direction]);
    if (fault.connections > 0)
        list << QStringLiteral("--first") << QString::number(fault.connections);
    return list;
}

QByteArray TestRelay::clientSent(int connection) const {
    return readFile(myServer.folder() + QStringLiteral("/client-%1").arg(connection));
}

} // namespace KestrixTest
