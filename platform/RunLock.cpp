/*
 * Takes a backup or restore lock by opening its file and placing a non-blocking flock on the
 * descriptor. Both public entries go through acquire() with their own default path and texts, so
 * by default a backup and a restore do not exclude each other. The result carries either the
 * descriptor or a reason, and the descriptor moves with the object. Release only closes it; the
 * lock file stays for the next run.
 */
#include "platform/RunLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/Paths.h"
#include "platform/PrivateFiles.h"

namespace mk {

QString RunLock::alreadyRunningText() { return QStringLiteral("A backup is already running"); }

QString RunLock::defaultPath() { return paths::applicationSupportDir() + QStringLiteral("/backup.lock"); }

QString RunLock::restoreRunningText() {
    return QStringLiteral("A restore is already running; start this one when it has ended");
}

QString RunLock::restorePath() { return paths::applicationSupportDir() + QStringLiteral("/restore.lock"); }

RunLock RunLock::tryAcquire(const QString& path) {
    return acquire(path, QStringLiteral("backup"), alreadyRunningText());
}

RunLock RunLock::tryAcquireRestore(const QString& path) {
    return acquire(path, QStringLiteral("restore"), restoreRunningText());
}

RunLock RunLock::acquire(const QString& path, const QString& kind, const QString& busy) {
    auto failed = [&](const char* what) {
        return RunLock(-1, QStringLiteral("The %1 lock %2 cannot be %3: %4")
                               .arg(kind, path, QString::fromLatin1(what),
                                    QString::fromLocal8Bit(std::strerror(errno))));
    };
    QString error;
    if (!private_files::makeDirs(QFileInfo(path).absolutePath(), &error))
        return RunLock(-1, QStringLiteral("The %1 lock %2 cannot be made: %3").arg(kind, path, error));
    const int fd = private_files::openFile(path, O_RDWR, &error);
    if (fd < 0)
        return RunLock(-1, QStringLiteral("The %1 lock %2 cannot be opened: %3").arg(kind, path, error));
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0) return RunLock(fd, {});
    // close() may overwrite errno, and failed() builds its text from errno, so the value is put
    // back before that call.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    // Only this error means that another open file holds the lock; others are reported with the
    // system's text.
    if (saved == EWOULDBLOCK) return RunLock(-1, busy);
    return failed("locked");
}

RunLock::RunLock(RunLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), reason_(std::move(other.reason_)) {}

RunLock& RunLock::operator=(RunLock&& other) noexcept {
    if (this != &other) {
        // The lock held so far is dropped first, or its descriptor would leak.
        release();
        fd_ = std::exchange(other.fd_, -1);
        reason_ = std::move(other.reason_);
    }
    return *this;
}

RunLock::~RunLock() { release(); }

// Closing the only descriptor of the open file releases the flock.
void RunLock::release() {
    if (fd_ >= 0) ::close(fd_);
    // With -1 a second release(), such as the destructor's after an explicit one, does nothing
    // instead of closing a reused descriptor number.
    fd_ = -1;
}

}  // namespace mk
