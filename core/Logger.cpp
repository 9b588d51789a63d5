#include "core/Logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Terminal.h"

namespace mk {

Logger& Logger::sharedIntance() {
    static Logger logger;  // C++ guarantees a thread-safe, once-only construction
    return logger;
}

QString Logger::logFilePath() { return paths::documentsDir() + QStringLiteral("/console.txt"); }

void Logger::writeToNSLog() {
    if (redirected_ != Redirect::None) return;
    redirected_ = Redirect::True;
    savedStdErr_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    // The terminal keeps hearing status texts and alerts through the duplicate.
    setTerminalFd(savedStdErr_);
    paths::ensureDir(paths::documentsDir());
    // Opened first and only then put in place of standard error (freopen would
    // close descriptor 2 before a failing open, and the next file opened, say
    // the message index, would receive the log lines). Opened by its native
    // path, so a folder name outside ASCII works too.
    const int fd = ::open(QFile::encodeName(logFilePath()).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        mkLog(QStringLiteral("The transaction log %1 cannot be opened: %2; log lines stay on standard error")
                  .arg(logFilePath(), QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    std::fflush(stderr);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
}

void Logger::restoreStdErr() {
    if (redirected_ == Redirect::None) return;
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
