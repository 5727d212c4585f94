// Test support: free TCP ports on 127.0.0.1 for the servers of one test.
#pragma once

#include <QString>
#include <QtGlobal>

namespace KestrixTest {

// A block of consecutive ports that no other Kestrix test holds and nothing listens on, held
// until destruction. ctest runs test programs in parallel, so two of them must never pick the
// same port, and a server like Dovecot binds its ports itself, so a bound socket cannot simply
// be handed over. Instead the range 20000-32759 (below Linux's ephemeral ports, which start at
// 32768, so no outgoing connection takes one) is cut into blocks of ten, and a block belongs to
// whoever holds an exclusive flock() on its lock file in /tmp. The lock goes with the open file,
// so a test that crashes frees its block at once. A locked block is still checked by binding
// each port, for programs outside the tests.
class PortBlock {
public:
    static constexpr int kSize = 10;

    PortBlock();
    ~PortBlock();
    PortBlock(const PortBlock&) = delete;
    PortBlock& operator=(const PortBlock&) = delete;

    // False when every block is taken; error() says why.
    [[nodiscard]] bool valid() const { return myLock >= 0; }
    [[nodiscard]] const QString& error() const { return myError; }
    // The index-th port of the block (0 <= index < kSize).
    [[nodiscard]] quint16 port(int index) const;

private:
    [[nodiscard]] bool take(int block);

    int myLock = -1;
    quint16 myFirst = 0;
    QString myError;
};

// Whether a server could listen on the port of 127.0.0.1 now. Like servers, it sets SO_REUSEADDR,
// so a connection of an earlier test lingering in TIME_WAIT does not count as taking the port.
[[nodiscard]] bool canListen(quint16 port);

} // namespace KestrixTest
