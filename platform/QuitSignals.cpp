#include "platform/QuitSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>

#include "platform/Log.h"

namespace mk {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
int pipeFds[2] = {-1, -1};
// Lock-free, so safe in a handler; exchanged, so of two signals handled at
// once on two threads exactly one is the first.
std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Runs on whichever thread the kernel picked: async-signal-safe calls only.
extern "C" void onQuitSignal(int signal) {
    if (caught.exchange(signal) != 0) {
        // Asked again while stopping: the user means it.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    const int saved = errno;
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

void setHandler(int signal, void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls go on: the stop is handled in the event loop.
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
}

}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        mkLog(QStringLiteral("Quit signals are not caught: no pipe (%1)").arg(errno));
        pipeFds[0] = pipeFds[1] = -1;
        return;
    }
    caught = 0;
    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitSignals::readPipe);
    for (int signal : kSignals) setHandler(signal, onQuitSignal);
}

QuitSignals::~QuitSignals() {
    if (pipeFds[0] < 0) return;
    for (int signal : kSignals) setHandler(signal, SIG_DFL);
    delete notifier_;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

void QuitSignals::readPipe() {
    char byte = 0;
    ssize_t n;
    do {
        n = ::read(pipeFds[0], &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1 || received_) return;
    received_ = int(static_cast<unsigned char>(byte));
    mkLog(QStringLiteral("%1 received: stopping").arg(name(received_)));
    emit quitRequested(received_);
}

QString QuitSignals::name(int signal) {
    switch (signal) {
        case SIGINT:
            return QStringLiteral("SIGINT");
        case SIGTERM:
            return QStringLiteral("SIGTERM");
        case SIGHUP:
            return QStringLiteral("SIGHUP");
        default:
            return QStringLiteral("signal %1").arg(signal);
    }
}

}  // namespace mk
