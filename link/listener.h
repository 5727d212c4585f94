// Link layer: a listening socket file. Every connection is checked before a byte of it is read:
// one from another user is closed with one log line. The socket file is removed when the
// listener goes, but only while it is still the file this listener bound.
#pragma once

#include "link/socketfile.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;

class LinkListener : public QObject {
    Q_OBJECT
public:
    using Accepted = std::function<void(LinkSocketFile::Descriptor)>;

    // Listens on the path, which must be free; raises LinkSocketFile::Error otherwise.
    LinkListener(const QString& path, Accepted accepted);
    ~LinkListener() override;

    [[nodiscard]] const QString& path() const noexcept { return myPath; }

private:
    static constexpr int kPauseMilliseconds = 1000;

    void acceptPending();
    void pauseAfter(int error);

    QString myPath;
    LinkSocketFile::Listening myListening;
    Accepted myAccepted;
    std::unique_ptr<QSocketNotifier> myNotifier;
};
