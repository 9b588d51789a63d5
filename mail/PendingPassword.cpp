/*
 * Hands one password or refusal to the threads waiting for it: settle() stores the first answer
 * under the mutex and writes to an eventfd, which wait() polls beside the cancel descriptor. The
 * eventfd is never read, so it stays readable and wakes each waiter, however many there are.
 */
#include "mail/PendingPassword.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace mk::mail {

PendingPassword::PendingPassword() : readyFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

PendingPassword::~PendingPassword() {
    if (password_) password_->fill(QLatin1Char('\0'));
    if (readyFd_ >= 0) ::close(readyFd_);
}

void PendingPassword::fulfil(const QString& password) { settle(password, {}); }

void PendingPassword::refuse(const QString& reason) { settle(std::nullopt, reason); }

void PendingPassword::settle(std::optional<QString> password, const QString& reason) {
    std::lock_guard lock(mutex_);
    if (settled_) return;
    settled_ = true;
    password_ = std::move(password);
    reason_ = reason;
    const quint64 one = 1;
    [[maybe_unused]] auto r = ::write(readyFd_, &one, sizeof one);
}

PendingPassword::Answer PendingPassword::wait(int cancelFd, int timeoutSeconds) {
    pollfd fds[2] = {{readyFd_, POLLIN, 0}, {cancelFd, POLLIN, 0}};
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (settled_)
                return password_ ? Answer{Outcome::Given, *password_, {}}
                                 : Answer{Outcome::Refused, {}, reason_};
        }
        // Without a cancel descriptor only the first entry is polled, and fds[1].revents keeps its
        // initial 0.
        const int r = ::poll(fds, cancelFd >= 0 ? 2 : 1, timeoutSeconds * 1000);
        if (r < 0 && errno == EINTR) continue;
        // The cancel eventfd is left as it is: the connection reads it after the job.
        if (r == 0) return {Outcome::TimedOut, {}, {}};
        // A cancel wins when both descriptors are readable. If only readyFd_ is, the loop goes
        // round and takes the answer under the lock.
        if (r < 0 || (fds[1].revents & POLLIN)) return {Outcome::Cancelled, {}, {}};
    }
}

}  // namespace mk::mail
