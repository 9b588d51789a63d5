#include "core/Logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/FileIo.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/PrivateFiles.h"
#include "platform/Terminal.h"

namespace mk {

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

Logger& Logger::shared() {
    static Logger logger;  // C++ guarantees a thread-safe, once-only construction
    return logger;
}

QString Logger::logFilePath() { return paths::transactionLogFile(); }
QString Logger::rotatedLogFilePath() { return logFilePath() + QStringLiteral(".1"); }

void Logger::redirectStandardError() {
    if (redirected_ != Redirect::None) return;
    redirected_ = Redirect::True;
    savedStdErr_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    // The terminal keeps hearing status texts and alerts through the duplicate.
    setTerminalFd(savedStdErr_);
    paths::ensureDir(paths::documentsDir());
    struct stat st;
    const QByteArray path = QFile::encodeName(logFilePath());
    // lstat: a link in the log's place is not followed, only refused when opened.
    if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kRotateAboveBytes)
        ::rename(path.constData(), QFile::encodeName(rotatedLogFilePath()).constData());
    if (openLogAsStdErr()) setLogGrowthCheck(&Logger::checkGrowth);
}

// Opened first and only then put in place of standard error (freopen would
// close descriptor 2 before a failing open, and the next file opened, say the
// message index, would receive the log lines). Opened by its native path, so
// a folder name outside ASCII works too.
bool Logger::openLogAsStdErr() {
    QString why;
    const int fd = private_files::openFile(logFilePath(), O_WRONLY | O_APPEND, &why);
    if (fd < 0) {
        mkLog(QStringLiteral("The transaction log %1 cannot be opened: %2; log lines stay on standard error")
                  .arg(logFilePath(), why));
        return false;
    }
    std::fflush(stderr);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    return true;
}

// Called in whichever thread logged the line; one fstat in the common case.
void Logger::checkGrowth() {
    Logger& logger = shared();
    struct stat current;
    if (::fstat(STDERR_FILENO, &current) != 0 || current.st_size <= kRotateAboveBytes) return;
    std::unique_lock lock(logger.rotating_, std::try_to_lock);
    if (!lock.owns_lock() || logger.redirected_ != Redirect::True) return;
    const QByteArray path = QFile::encodeName(logFilePath());
    struct stat named;
    // Another Morrowkeep writing the same log may have moved it already: then
    // only the new file is opened.
    if (::stat(path.constData(), &named) == 0 && sameFile(named, current))
        ::rename(path.constData(), QFile::encodeName(rotatedLogFilePath()).constData());
    logger.openLogAsStdErr();
}

bool Logger::clearLog(QString* error) {
    // Not while a rotation moves the file: the one emptied is the one written to.
    std::lock_guard lock(shared().rotating_);
    std::fflush(stderr);
    // Appending, so a line written by another thread meanwhile is never overwritten.
    QString why;
    const int fd = private_files::openFile(logFilePath(), O_WRONLY | O_APPEND, &why);
    bool cleared = fd >= 0 && ::ftruncate(fd, 0) == 0 && writeFully(fd, QByteArrayLiteral(" "));
    if (fd >= 0 && !cleared) why = QString::fromLocal8Bit(std::strerror(errno));
    if (fd >= 0) ::close(fd);
    if (!cleared) {
        if (error)
            *error = QStringLiteral("The transaction log %1 cannot be cleared: %2").arg(logFilePath(), why);
        return false;
    }
    QFile::remove(rotatedLogFilePath());
    return true;
}

void Logger::restoreStdErr() {
    if (redirected_ == Redirect::None) return;
    setLogGrowthCheck(nullptr);
    std::lock_guard lock(rotating_);
    redirected_ = Redirect::False;
    std::fflush(stderr);
    if (savedStdErr_ > 0) {
        ::dup2(savedStdErr_, STDERR_FILENO);
        ::close(savedStdErr_);
    }
    savedStdErr_ = 0;
    setTerminalFd(STDERR_FILENO);
}

}  // namespace mk
