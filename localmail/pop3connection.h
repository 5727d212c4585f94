// Local mail layer: one connection of an e-mail program to the local POP3 server. The socket
// lives on the main thread; each complete command line goes to the connection's own worker
// thread, where the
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

#include "core/thread.h"
#include "localmail/localpoptiming.h"
#include "localmail/pop3commands.h"
#include "localmail/pop3lines.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <mutex>
#include <string>

class QTcpSocket;

class OVPOPClientConnection : public QObject {
    Q_OBJECT
public:
    // Takes the socket over and greets the e-mail program.
    OVPOPClientConnection(QTcpSocket* socket, std::shared_ptr<OVPOPServerLocalInfo> info,
                          OVLocalPopTiming timing, QObject* parent);
    // Ends the interpreter's waits and joins the worker.
    ~OVPOPClientConnection() override;

Q_SIGNALS:
    // The connection is closed; it may be deleted.
    void finished();

private:
    static constexpr qint64 kReadBuffer = 64 * 1024;

    void pump();
    void dispatch(std::string line);
    // On the worker: answers the line handed over and posts the answer to the main thread.
    void answerLine();
    void answered(OVPop3Answer answer);
    void finish(const OVPop3Answer& answer);
    void send(const std::string& text);
    void closeConnection();
    void closed();
    // Ends any wait of the interpreter.
    void abandon();

    QTcpSocket* const mySocket; // a child of this
    const std::shared_ptr<OVPOPServerLocalInfo> myInfo;
    const QPointer<OVPOPClientConnection> mySelf{this}; // made on the main thread
    const OVLocalPopTiming myTiming;
    OVPop3LineReader myLines;
    QTimer myIdle;
    bool myBusy = false;    // a line is with the worker, or its answer waits to be sent
    bool myClosing = false; // no more lines are read
    bool myFinished = false;
    std::mutex myLineLock;
    std::string myLine; // handed to the worker; guarded by myLineLock
    // Last, so that it is joined before the members it uses go.
    OVThread myWorker{[this] { answerLine(); }};
};
