// Test support: link_peer run as a process of its own, and the events it printed.
#pragma once

#include "core/date.h"
#include "core/events.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <csignal>
#include <string>
#include <sys/types.h>
#include <vector>

namespace LinkTest {

// How long a test waits for the peer; a bound for a slow machine, not a speed target.
inline constexpr int kPeerWait = 10000;

class PeerProcess {
public:
    PeerProcess(const QString& path, const char* peerName, QStringList options = {}) {
        QObject::connect(&myProcess, &QProcess::readyReadStandardOutput, [this] { readLines(); });
        myProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        myProcess.start(QStringLiteral(LINK_PEER_PATH),
                        QStringList{path, QString::fromUtf8(peerName)} + options);
    }
    ~PeerProcess() {
        if (myProcess.state() != QProcess::NotRunning) {
            myProcess.kill();
            myProcess.waitForFinished();
        }
    }

    [[nodiscard]] int count(const char* event) const {
        int found = 0;
        for (const auto& line : myLines)
            found += line.value(QStringLiteral("event")).toString() == QLatin1String(event);
        return found;
    }
    [[nodiscard]] std::vector<QJsonObject> received() const {
        std::vector<QJsonObject> out;
        for (const auto& line : myLines) {
            if (line.value(QStringLiteral("event")).toString() == QLatin1String("received"))
                out.push_back(line);
        }
        return out;
    }
    // Sends the signal and waits for the process to end.
    bool stop(int signal) {
        ::kill(static_cast<pid_t>(myProcess.processId()), signal);
        return myProcess.waitForFinished(kPeerWait);
    }
    // Sends an event; pairs are TAB-separated after the name (see link_peer).
    void send(const std::string& name) {
        myProcess.write(QByteArray::fromStdString("send " + name + "\n"));
        // Written now, also when the test waits without an event loop.
        myProcess.waitForBytesWritten(kPeerWait);
    }

private:
    void readLines() {
        myBuffer += myProcess.readAllStandardOutput();
        for (qsizetype end = myBuffer.indexOf('\n'); end >= 0; end = myBuffer.indexOf('\n')) {
            myLines.push_back(QJsonDocument::fromJson(myBuffer.left(end)).object());
            myBuffer.remove(0, end + 1);
        }
    }

    QProcess myProcess;
    QByteArray myBuffer;
    std::vector<QJsonObject> myLines;
};

inline std::string unhex(const QString& text) {
    return QByteArray::fromHex(text.toLatin1()).toStdString();
}

inline OVVariant valueOf(const QJsonObject& value) {
    const QString type = value.value(QStringLiteral("type")).toString();
    const QJsonValue data = value.value(QStringLiteral("value"));
    if (type == QLatin1String("int"))
        return static_cast<std::int64_t>(data.toDouble());
    if (type == QLatin1String("bool"))
        return data.toBool();
    if (type == QLatin1String("date"))
        return OVDate(QDateTime::fromSecsSinceEpoch(static_cast<qint64>(data.toDouble())));
    if (type == QLatin1String("text"))
        return unhex(data.toString());
    return nullptr;
}

// The event as link_peer printed it.
inline OVEvent eventOf(const QJsonObject& line) {
    OVEvent event(unhex(line.value(QStringLiteral("name")).toString()));
    const QJsonObject params = line.value(QStringLiteral("params")).toObject();
    for (auto it = params.begin(); it != params.end(); ++it)
        event.addNamedParameter(unhex(it.key()), valueOf(it.value().toObject()));
    return event;
}

} // namespace LinkTest
