/*
 * Runs one batch of count queries on a QThread and reports each result to the main thread through
 * queued calls. start builds the thread around a lambda that owns its copies of the jobs and of a
 * shared cancel flag; cancel only sets that flag. The worker's last act is to post runDone, which
 * joins the thread, forgets it and emits finished. Until then running stays true.
 */
#include "desktop/mailboxcounts.h"

#include "core/log.h"
#include "persistence/sqlitedatabase.h"

#include <QPointer>
#include <QThread>

MailboxRowCountThread::MailboxRowCountThread(QObject* parent) : QObject(parent) {}

MailboxRowCountThread::~MailboxRowCountThread() {
    // Cancels and joins so the worker ends before the object does.
    if (myThread) {
        cancel();
        myThread->wait();
    }
}

bool MailboxRowCountThread::start(const QString& databaseFile, std::vector<Job> jobs) {
    if (myThread)
        return false;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    myCancel = cancel;
    QPointer<MailboxRowCountThread> self(this);
    myThread.reset(QThread::create([self, cancel, databaseFile, jobs = std::move(jobs)] {
        try {
            const auto connection = OVSQLiteDatabase::openReadOnly(databaseFile);
            for (const Job& job : jobs) {
                if (*cancel)
                    break;
                OVRecordSet found = connection->select(job.count);
                found.moveFirst();
                // A query that returns no rows counts as 0.
                const qint64 count = found.eof() ? 0 : found.field("theCount").toInt64();
                if (!*cancel)
                    QMetaObject::invokeMethod(
                        self, [self, row = job.row, count] { Q_EMIT self->counted(row, count); },
                        Qt::QueuedConnection);
            }
        } catch (...) {
            // A failure is logged and ends the batch; runDone is still posted below.
            OVLog::process(std::current_exception(), "MailboxRowCountThread.Run", false);
        }
        QMetaObject::invokeMethod(
            self, [self] { self->runDone(); }, Qt::QueuedConnection);
    }));
    myThread->setObjectName(QStringLiteral("MailboxRowCountThread"));
    myThread->start();
    return true;
}

void MailboxRowCountThread::cancel() {
    if (myCancel)
        *myCancel = true;
}

void MailboxRowCountThread::runDone() {
    if (!myThread)
        return;
    myThread->wait();
    myThread.reset();
    myCancel.reset();
    Q_EMIT finished();
}
