/*
 * Turns SIGTERM and SIGINT into the quitRequested Qt signal. blockQuitSignals masks both in the
 * calling thread, and the constructor opens a non-blocking signalfd on the same set, watched by a
 * QSocketNotifier on the main thread. The notifier drains every pending signal record each time
 * the descriptor becomes readable.
 */
#include "core/quitsignals.h"

#include <QSocketNotifier>
#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {
sigset_t quitSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}
} // namespace

void OVQuitOnSignals::blockQuitSignals() {
    const sigset_t set = quitSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

OVQuitOnSignals::OVQuitOnSignals(QObject* parent) : QObject(parent) {
    const sigset_t set = quitSignals();
    myDescriptor = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    // When signalfd fails, no notifier is made, so the object never emits.
    if (myDescriptor < 0)
        return;
    myNotifier = std::make_unique<QSocketNotifier>(myDescriptor, QSocketNotifier::Read);
    connect(myNotifier.get(), &QSocketNotifier::activated, this, &OVQuitOnSignals::readSignal);
}

OVQuitOnSignals::~OVQuitOnSignals() {
    myNotifier.reset();
    if (myDescriptor >= 0)
        ::close(myDescriptor);
}

void OVQuitOnSignals::readSignal() {
    signalfd_siginfo info{};
    // Reads whole records until the non-blocking descriptor has none left, emitting once per
    // record, so several queued signals all arrive in one activation.
    while (::read(myDescriptor, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        Q_EMIT quitRequested(static_cast<int>(info.ssi_signo));
}
