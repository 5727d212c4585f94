#include "retrieval/keychain.h"

#include "core/localize.h"
#include "core/log.h"

#include <QLibrary>
#include <QThread>
#include <gio/gio.h>
#include <qt6keychain/keychain.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace {

using Status = OVKeychain::Status;

// The outcome of one job, handed from the keychain thread to the caller waiting for it. Shared
// by both sides, so a caller that stopped waiting leaves nothing dangling behind.
class PendingResult {
public:
    void set(OVKeychain::Result result) {
        {
            std::lock_guard guard(myLock);
            myResult = std::move(result);
        }
        myDone.notify_all();
    }
    [[nodiscard]] std::optional<OVKeychain::Result> wait(std::chrono::milliseconds timeout) {
        std::unique_lock guard(myLock);
        myDone.wait_for(guard, timeout, [this] { return myResult.has_value(); });
        return myResult;
    }

private:
    std::mutex myLock;
    std::condition_variable myDone;
    std::optional<OVKeychain::Result> myResult;
};

[[nodiscard]] Status statusOf(QKeychain::Error error) {
    switch (error) {
    case QKeychain::NoError:
        return Status::Done;
    case QKeychain::EntryNotFound:
        return Status::NotFound;
    case QKeychain::CouldNotDeleteEntry:
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied:
        return Status::Failed;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    case QKeychain::OtherError:
        break;
    }
    // Without a session bus or a Secret Service, QtKeychain reports "other error".
    return Status::Unavailable;
}

[[nodiscard]] OVKeychain::Result resultOf(const QKeychain::Job& job) {
    OVKeychain::Result result;
    result.status = statusOf(job.error());
    if (job.error() != QKeychain::NoError)
        result.error = job.errorString().toStdString();
    const auto* read = qobject_cast<const QKeychain::ReadPasswordJob*>(&job);
    if (read && result.status == Status::Done)
        result.secret = read->textData().toStdString();
    return result;
}

// libsecret talks over GLib's shared session-bus connection, which by default ends the whole
// process with SIGTERM when the bus goes away. The agent must outlive a lost keyring: the next
// call then finds the keychain unavailable and says so in the log. Used on the keychain thread
// only, before every job, so that libsecret never uses a connection that is still armed; the
// connection is held, or GLib would drop it and hand libsecret a fresh one.
class SessionBus {
public:
    void disarm() {
        if (myBus && g_dbus_connection_is_closed(myBus.get()))
            forgetClosedBus();
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) {
            g_clear_error(&error);
            return;
        }
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        myBus.reset(bus); // the same connection again: one reference given, one dropped
    }

private:
    // libsecret, which QtKeychain loads at run time, keeps its Secret Service on the connection
    // it first made, even once the bus has gone. Both let go of a closed connection, GLib makes
    // a new one to the bus the environment names now (a keyring that came back), and the next
    // job finds the keychain again.
    void forgetClosedBus() {
        myBus.reset();
        using Disconnect = void (*)();
        const auto disconnect = reinterpret_cast<Disconnect>(
            QLibrary::resolve(QStringLiteral("secret-1"), 0, "secret_service_disconnect"));
        if (disconnect)
            disconnect();
    }

    struct Unref {
        void operator()(GDBusConnection* bus) const { g_object_unref(bus); }
    };
    std::unique_ptr<GDBusConnection, Unref> myBus;
};

// Lives on the keychain thread and starts the jobs handed to it there. Jobs cross threads
// through a queue under a standard mutex, not inside queued calls, so that the hand-over is
// plain to see (also for ThreadSanitizer, which cannot look inside Qt's own locks).
class KeychainStarter : public QObject {
    Q_OBJECT
public:
    struct Request {
        std::unique_ptr<QKeychain::Job> job;
        std::shared_ptr<PendingResult> pending;
    };

    // Any thread: gives the job to the keychain thread, where it starts.
    void hand(Request request) {
        request.job->moveToThread(thread());
        {
            std::lock_guard guard(myLock);
            myRequests.push_back(std::move(request));
        }
        QMetaObject::invokeMethod(this, "startWaitingJobs", Qt::QueuedConnection);
    }

private Q_SLOTS:
    void startWaitingJobs() {
        while (std::optional<Request> request = next())
            start(std::move(*request));
    }

private:
    [[nodiscard]] std::optional<Request> next() {
        std::lock_guard guard(myLock);
        if (myRequests.empty())
            return std::nullopt;
        Request request = std::move(myRequests.front());
        myRequests.pop_front();
        return request;
    }

    // From here on the job belongs to this thread, which deletes it once it has finished,
    // even when its caller has stopped waiting by then.
    void start(Request request) {
        mySessionBus.disarm();
        QKeychain::Job* job = request.job.release();
        connect(job, &QKeychain::Job::finished, job,
                [pending = std::move(request.pending)](QKeychain::Job* finished) {
                    pending->set(resultOf(*finished));
                    finished->deleteLater();
                });
        job->start();
    }

    std::mutex myLock;
    std::deque<Request> myRequests;
    SessionBus mySessionBus;
};

// The one thread that runs keychain jobs, started on first use and stopped at exit.
class KeychainThread {
public:
    [[nodiscard]] static KeychainThread& instance() {
        static KeychainThread thread;
        return thread;
    }

    // Runs the job on the keychain thread and waits for its outcome, at most the time-out.
    [[nodiscard]] OVKeychain::Result run(std::unique_ptr<QKeychain::Job> job) {
        auto pending = std::make_shared<PendingResult>();
        job->setAutoDelete(false);
        job->setInsecureFallback(false); // never a plain-text file instead of a keychain
        myStarter->hand({std::move(job), pending});
        const auto result =
            pending->wait(std::chrono::milliseconds(OVKeychain::kTimeoutMilliseconds));
        if (!result)
            return {Status::Unavailable, {}, "the keychain did not answer in time"};
        return *result;
    }

private:
    KeychainThread() {
        myThread.setObjectName(QStringLiteral("Keychain"));
        myStarter->moveToThread(&myThread);
        myThread.start();
    }
    ~KeychainThread() {
        myThread.quit();
        myThread.wait();
    }

    QThread myThread;
    std::unique_ptr<KeychainStarter> myStarter = std::make_unique<KeychainStarter>();
};

// Set while the warning about the missing keychain stands in the log, so that every account's
// every fetch does not repeat it; cleared once the keychain answers again.
std::atomic<bool> theMissingKeychainLogged{false};

OVKeychain::Result noted(OVKeychain::Result result) {
    if (result.status != Status::Unavailable) {
        theMissingKeychainLogged = false;
        return result;
    }
    if (!theMissingKeychainLogged.exchange(true)) {
        const std::string text = OVLocalized(
            "OVPassword.kNoKeyring",
            "Kestrix cannot keep passwords: no keyring answers. Install and unlock a keyring "
            "(GNOME Keyring, KeePassXC or KWallet) to keep account passwords; until then they "
            "are not saved.");
        OVLog::AddLogEntry(text + " (" + result.error + ")", OVException::Warning);
    }
    return result;
}

template <typename JobType> [[nodiscard]] std::unique_ptr<JobType> makeJob(const QString& key) {
    auto job = std::make_unique<JobType>(QString::fromLatin1(OVKeychain::kService));
    job->setKey(key);
    return job;
}

// A key no item is ever written under; looking it up tells whether the keychain answers.
const QString kProbeKey = QStringLiteral("kestrix-keychain-probe");

} // namespace

OVKeychain::Result OVKeychain::read(const QString& key) {
    return noted(KeychainThread::instance().run(makeJob<QKeychain::ReadPasswordJob>(key)));
}

OVKeychain::Result OVKeychain::write(const QString& key, const std::string& secret) {
    auto job = makeJob<QKeychain::WritePasswordJob>(key);
    job->setTextData(QString::fromStdString(secret));
    return noted(KeychainThread::instance().run(std::move(job)));
}

OVKeychain::Result OVKeychain::remove(const QString& key) {
    return noted(KeychainThread::instance().run(makeJob<QKeychain::DeletePasswordJob>(key)));
}

bool OVKeychain::available() {
    const Status status = read(kProbeKey).status;
    return status == Status::Done || status == Status::NotFound;
}

#include "keychain.moc"
