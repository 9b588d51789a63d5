#include "launcher/MorrowkeepHelper.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/PrivateFiles.h"
#include "platform/SingleInstance.h"

namespace mk::launcher {

namespace {

// The helper writes no files of its own, but a start that failed at login
// would otherwise go unseen: it is told where the user looks, the
// transaction log, as well as on the session's standard error.
void reportFailure(const QString& text) {
    mkLog(text);
    if (!paths::ensureDir(paths::documentsDir())) return;
    const int fd = private_files::openFile(paths::transactionLogFile(), O_WRONLY | O_APPEND);
    if (fd < 0) return;
    if (::dup2(fd, STDERR_FILENO) >= 0) mkLog(text);
    ::close(fd);
}

}  // namespace

Outcome applicationDidFinishLaunching(const QString& appId, const QString& launcherDir) {
    // A Morrowkeep already running brings its window back, as a second start does.
    if (SingleInstance::requestReopen(appId)) {
        writeToTerminal(QStringLiteral("Morrowkeep is already running; it has been brought forward.\n"));
        return Outcome::AlreadyRunning;
    }
    const QString program = QDir(launcherDir).filePath(QString::fromLatin1(kMainAppName));
    QString reason;
    if (!QFileInfo(program).isFile())
        reason = QStringLiteral("there is no such file");
    else if (!QFileInfo(program).isExecutable())
        reason = QStringLiteral("it is not executable");
    if (reason.isEmpty()) {
        QProcess process;
        process.setProgram(program);
        process.setWorkingDirectory(QDir::homePath());
        if (process.startDetached()) return Outcome::Started;
        reason = process.errorString();
    }
    reportFailure(QStringLiteral("Morrowkeep Helper could not start %1: %2").arg(program, reason));
    return Outcome::Failed;
}

}  // namespace mk::launcher
