/*
 * Binds and listens on a path and watches the listening descriptor with a socket notifier; on each
 * wake it accepts, without blocking, every pending connection. Each connection is checked against
 * this user's id before it reaches the Accepted callback. Accept errors other than an empty queue
 * pause the notifier for a second. The destructor removes the socket file only while its identity
 * still matches the file that was bound.
 */
#include "link/listener.h"

#include "core/log.h"

#include <QPointer>
#include <QSocketNotifier>

#include <QTimer>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

LinkListener::LinkListener(const QString& path, Accepted accepted)
    : myPath(path), myListening(LinkSocketFile::bindAndListen(path)),
      myAccepted(std::move(accepted)), myNotifier(std::make_unique<QSocketNotifier>(
                                           myListening.socket.get(), QSocketNotifier::Read)) {
    connect(myNotifier.get(), &QSocketNotifier::activated, this, &LinkListener::acceptPending);
}

LinkListener::~LinkListener() {
    myNotifier->setEnabled(false);
    LinkSocketFile::removeIfOurs(myPath, myListening.identity);
}

void LinkListener::pauseAfter(int error) {
    // Out of descriptors, typically: the waiting connection would wake us again at once.
    OVLog::AddLogEntry("Cannot accept a connection on " + myPath.toStdString() + ": " +
                           std::strerror(error),
                       OVException::Warning);
    myNotifier->setEnabled(false);
    QTimer::singleShot(kPauseMilliseconds, this, [this] { myNotifier->setEnabled(true); });
}

void LinkListener::acceptPending() {
    QPointer<LinkListener> alive(this);
    while (alive) {
        LinkSocketFile::Descriptor socket(
            ::accept4(myListening.socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!socket.valid()) {
            // The call was interrupted, or the peer gave up before the connection was taken: try
            // the next one.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // EAGAIN or EWOULDBLOCK means the queue is empty, which is the normal way out of the
            // loop.
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                pauseAfter(errno);
            return;
        }
        if (!LinkSocketFile::peerIsThisUser(socket.get())) {
            OVLog::AddLogEntry("Refused a connection to " + myPath.toStdString() + " from user " +
                                   std::to_string(LinkSocketFile::peerUserId(socket.get())),
                               OVException::Warning);
            // The refused descriptor closes when its wrapper leaves scope at the end of this pass.
            continue;
        }
        // The callback may delete this listener; the guarded pointer then ends the loop.
        myAccepted(std::move(socket));
    }
}
