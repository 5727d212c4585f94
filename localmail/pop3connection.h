// Local mail layer: one connection of an e-mail program to the local POP3 server. The socket
// lives on the main thread; each complete command line goes to a worker thread, where the
// connection's interpreter answers it (reading the store, or waiting for an account's fetch,
// without holding up the other connections), and the next line goes only after that answer
// was sent, so pipelined commands are answered in order. Bytes are read from the socket only
// as the lines are needed, so a client that sends faster than it is answered is held back by
// TCP, not buffered here.
//
// A refused log-in is answered after a pause; a line over OVPop3LineReader::kMaxLine gets
// "-ERR" and the connection closes; so does a connection idle for the time-out. Once closed,
// nothing of the session's pending work is applied (only QUIT marks and deletes).
#pragma once

#include "localmail/localpoptiming.h"
#include "localmail/pop3commands.h"
#include "localmail/pop3lines.h"

#include <QObject>
#include <QTimer>

#include <memory>
#include <string>

class QTcpSocket;
class QThreadPool;

class OVPOPClientConnection : public QObject {
    Q_OBJECT
public:
    // Takes the socket over and greets the e-mail program. The workers outlive the connection.
    OVPOPClientConnection(QTcpSocket* socket, std::shared_ptr<OVPOPServerLocalInfo> info,
                          QThreadPool& workers, OVLocalPopTiming timing, QObject* parent);
    ~OVPOPClientConnection() override;

    // Ends any wait of the interpreter; the connection goes on to close.
    void abandon();

Q_SIGNALS:
    // The connection is closed; it may be deleted.
    void finished();

private:
    static constexpr qint64 kReadBuffer = 64 * 1024;

    void pump();
    void dispatch(std::string line);
    void answered(OVPop3Answer answer);
    void finish(const OVPop3Answer& answer);
    void send(const std::string& text);
    void closeConnection();
    void closed();

    QTcpSocket* const mySocket; // a child of this
    const std::shared_ptr<OVPOPServerLocalInfo> myInfo;
    QThreadPool& myWorkers;
    const OVLocalPopTiming myTiming;
    OVPop3LineReader myLines;
    QTimer myIdle;
    bool myBusy = false;    // a line is with the worker, or its answer waits to be sent
    bool myClosing = false; // no more lines are read
    bool myFinished = false;
};
