/*
 * Hands out blocks of ports by pairing one lock file per block with a bind check of each of its
 * ports. The constructor picks a starting block, tries each block in turn through take and keeps
 * the first that both locks and binds. The destructor closes the lock file, which gives the block
 * up. canListen is the bind check and can also be used on its own.
 */
#include "tests/support/ports.h"

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace KestrixTest {

namespace {

constexpr int kFirstPort = 20000;
// (32760 - 20000) / 10 = 1276 blocks, covering ports 20000 to 32759.
constexpr int kBlocks = (32760 - kFirstPort) / PortBlock::kSize;

QString lockFolder() {
    // One folder per user id, so the lock files of different users stay apart.
    return QStringLiteral("/tmp/kestrix-test-ports-%1").arg(getuid());
}

} // namespace

bool canListen(quint16 port) {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    const int on = 1;
    setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free =
        bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        listen(probe, 1) == 0;
    close(probe);
    return free;
}

PortBlock::PortBlock() {
    if (!QDir().mkpath(lockFolder())) {
        myError = QStringLiteral("cannot make the folder ") + lockFolder();
        return;
    }
    // Programs started together would all try block 0 first; starting from a place that
    // depends on the process and on earlier blocks of this process spreads them out.
    static std::atomic<int> taken{0};
    // E.g. pid 1000 on its first block: 7919000 % 1276 = 144; its next block in the same process
    // starts from 157.
    const int start = int((quint64(getpid()) * 7919 + quint64(taken++) * 13) % kBlocks);
    // Wrapping modulo kBlocks tries every block exactly once.
    for (int i = 0; i < kBlocks; ++i) {
        if (take((start + i) % kBlocks))
            return;
    }
    myError = QStringLiteral("no free block of %1 ports in %2-%3")
                  .arg(kSize)
                  .arg(kFirstPort)
                  .arg(kFirstPort + kBlocks * kSize - 1);
}

PortBlock::~PortBlock() {
    if (myLock >= 0)
        close(myLock); // releases the flock
}

quint16 PortBlock::port(int index) const {
    // Q_ASSERT is active only in debug builds; without it an invalid block returns 0 + index.
    Q_ASSERT(valid() && index >= 0 && index < kSize);
    return quint16(myFirst + index);
}

bool PortBlock::take(int block) {
    const QByteArray path = QFile::encodeName(lockFolder() + QStringLiteral("/%1.lock").arg(block));
    const int lock = open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0)
        return false;
    const auto first = quint16(kFirstPort + block * kSize);
    // Non-blocking, so a block held by another test fails at once instead of waiting for it to be
    // released.
    bool free = flock(lock, LOCK_EX | LOCK_NB) == 0;
    // Stops at the first port that cannot be bound.
    for (int i = 0; free && i < kSize; ++i)
        free = canListen(quint16(first + i));
    if (!free) {
        // Closing the file also drops the lock if it had been acquired.
        close(lock);
        return false;
    }
    myLock = lock;
    myFirst = first;
    return true;
}

} // namespace KestrixTest
