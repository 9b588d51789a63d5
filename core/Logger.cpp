#include "core/Logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <cstdio>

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
    // Opened by its native path, so a folder name outside ASCII works too.
    // A failure leaves standard error where it was, as before.
    std::freopen(QFile::encodeName(logFilePath()).constData(), "a+", stderr);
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
