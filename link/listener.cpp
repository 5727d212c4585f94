#include "link/listener.h"

#include "core/log.h"

#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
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

void LinkListener::acceptPending() {
    QPointer<LinkListener> alive(this);
    while (alive) {
        LinkSocketFile::Descriptor socket(
            ::accept4(myListening.socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!socket.valid()) {
            if (errno != EINTR)
                return; // EAGAIN: nothing more waits; other errors: the next connection
            continue;
        }
        if (!LinkSocketFile::peerIsThisUser(socket.get())) {
            OVLog::AddLogEntry("Refused a connection to " + myPath.toStdString() + " from user " +
                                   std::to_string(LinkSocketFile::peerUserId(socket.get())),
                               OVException::Warning);
            continue;
        }
        myAccepted(std::move(socket));
    }
}
