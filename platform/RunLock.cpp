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

RunLock RunLock::tryAcquire(const QString& path) {
    auto failed = [&path](const char* what) {
        return RunLock(
            -1, QStringLiteral("The backup lock %1 cannot be %2: %3")
                    .arg(path, QString::fromLatin1(what), QString::fromLocal8Bit(std::strerror(errno))));
    };
    QString error;
    if (!private_files::makeDirs(QFileInfo(path).absolutePath(), &error))
        return RunLock(-1, QStringLiteral("The backup lock %1 cannot be made: %2").arg(path, error));
    const int fd = private_files::openFile(path, O_RDWR);
    if (fd < 0) return failed("opened");
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0) return RunLock(fd, {});
    const int saved = errno;
    ::close(fd);
    errno = saved;
    if (saved == EWOULDBLOCK) return RunLock(-1, alreadyRunningText());
    return failed("locked");
}

RunLock::RunLock(RunLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), reason_(std::move(other.reason_)) {}

RunLock& RunLock::operator=(RunLock&& other) noexcept {
    if (this != &other) {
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
    fd_ = -1;
}

}  // namespace mk
