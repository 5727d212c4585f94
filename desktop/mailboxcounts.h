// Desktop layer: the counting of the mailbox rows' messages, on a worker thread with a read-only
// connection of its own to the e-mail database, so the window never waits for it. One run at a
// time; a run can be canceled and ends at the next row. Each count reaches the main thread as a
// queued signal. The object lives on the main thread.
#pragma once

#include "persistence/database.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

class QThread;

class MailboxRowCountThread final : public QObject {
    Q_OBJECT
public:
    // One count query and the row (by the caller's number) it is for.
    struct Job {
        int row = -1;
        OVStatement count;
    };

    explicit MailboxRowCountThread(QObject* parent = nullptr);
    ~MailboxRowCountThread() override;

    // Starts counting in the database file; false (and nothing started) while a run is under way.
    bool start(const QString& databaseFile, std::vector<Job> jobs);
    [[nodiscard]] bool running() const noexcept { return myThread != nullptr; }
    // Asks the run to stop before its next row; finished follows.
    void cancel();

Q_SIGNALS:
    void counted(int row, qint64 count);
    // The run is over (every row counted, canceled or failed).
    void finished();

private:
    void runDone();

    std::shared_ptr<std::atomic<bool>> myCancel;
    std::unique_ptr<QThread> myThread;
};
