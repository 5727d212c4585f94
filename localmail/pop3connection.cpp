/*
 * Drives one POP3 session between the socket on the main thread and a worker thread. pump feeds
 * socket bytes to the line reader only while no line is with the worker; dispatch hands a line
 * over under myLineLock and starts myWorker, whose answerLine runs the interpreter and posts the
 * answer back; answered and finish send it on the main thread and call pump for the next line.
 * myBusy keeps this to one line at a time and myClosing stops it; closeConnection and the
 * disconnected signal both end in closed, which emits finished once.
 */
#include "localmail/pop3connection.h"

#include "core/log.h"
#include "retrieval/mainthreadcalls.h"

#include <QTcpSocket>

#include <exception>

OVPOPClientConnection::OVPOPClientConnection(QTcpSocket* socket,
                                             std::shared_ptr<OVPOPServerLocalInfo> info,
                                             OVLocalPopTiming timing, QObject* parent)
    : QObject(parent), mySocket(socket), myInfo(std::move(info)), myTiming(timing) {
    // Made here, on the main thread, before a worker posts to it.
    (void)OVMainThreadCalls::instance();
    // As the socket's parent, the connection deletes it with itself.
    mySocket->setParent(this);
    mySocket->setReadBufferSize(kReadBuffer);
    myIdle.setSingleShot(true);
    myIdle.setInterval(myTiming.idleTimeout());
    connect(&myIdle, &QTimer::timeout, this, &OVPOPClientConnection::closeConnection);
    connect(mySocket, &QTcpSocket::readyRead, this, &OVPOPClientConnection::pump);
    connect(mySocket, &QTcpSocket::disconnected, this, &OVPOPClientConnection::closed);
    send(OVPOPServerLocalInfo::greeting());
}

OVPOPClientConnection::~OVPOPClientConnection() {
    abandon();
}

void OVPOPClientConnection::abandon() {
    myInfo->stop();
}

void OVPOPClientConnection::pump() {
    while (!myBusy && !myClosing) {
        if (std::optional<std::string> line = myLines.next()) {
            dispatch(std::move(*line));
            return;
        }
        if (myLines.overlong()) {
            finish({.text = OVPOPServerLocalInfo::errorLine("Line too long"), .close = true});
            return;
        }
        // At most one line's worth is read per pass; an empty read waits for the next readyRead.
        const QByteArray bytes = mySocket->read(OVPop3LineReader::kMaxLine);
        if (bytes.isEmpty())
            return;
        myIdle.start();
        myLines.feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    }
}

void OVPOPClientConnection::dispatch(std::string line) {
    myBusy = true;
    {
        std::lock_guard guard(myLineLock);
        myLine = std::move(line);
    }
    myWorker.start();
}

void OVPOPClientConnection::answerLine() {
    std::string line;
    {
        std::lock_guard guard(myLineLock);
        line = std::move(myLine);
    }
    OVPop3Answer answer;
    try {
        answer = myInfo->getResponse(line);
    } catch (...) {
        OVLog::process(std::current_exception(), "OVPOPClientConnection.getResponse", false);
        answer = {.text = OVPOPServerLocalInfo::errorLine("Internal error"), .close = true};
    }
    // mySelf is checked on the main thread, so an answer for a connection deleted meanwhile is
    // dropped.
    OVMainThreadCalls::instance().post([self = mySelf, answer = std::move(answer)]() mutable {
        if (self)
            self->answered(std::move(answer));
    });
}

void OVPOPClientConnection::answered(OVPop3Answer answer) {
    if (!answer.failedLogIn) {
        finish(answer);
        return;
    }
    // myBusy stays set during the pause, so no further line is read; the timer, tied to this, does
    // not fire once the connection is gone.
    QTimer::singleShot(myTiming.failedLogInPause(), this,
                       [this, answer = std::move(answer)] { finish(answer); });
}

void OVPOPClientConnection::finish(const OVPop3Answer& answer) {
    myBusy = false;
    send(answer.text);
    if (answer.close)
        closeConnection();
    else
        pump();
}

void OVPOPClientConnection::send(const std::string& text) {
    if (myClosing)
        return;
    mySocket->write(text.data(), static_cast<qint64>(text.size()));
    myIdle.start();
}

void OVPOPClientConnection::closeConnection() {
    if (myClosing)
        return;
    myClosing = true;
    myIdle.stop();
    abandon();
    mySocket->disconnectFromHost();
    // When the socket is already unconnected, closed runs here; if the disconnected signal also
    // runs it, myFinished keeps finished to one emission.
    if (mySocket->state() == QAbstractSocket::UnconnectedState)
        closed();
}

void OVPOPClientConnection::closed() {
    myClosing = true;
    myIdle.stop();
    abandon();
    if (!std::exchange(myFinished, true))
        Q_EMIT finished();
}
