#include "platform/widgets/Desktop.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "platform/Log.h"
#include "platform/Presenter.h"

namespace mk {

namespace {
const QString kOpener = QStringLiteral("xdg-open");

std::function<bool(const QUrl&)>& opener() {
    static std::function<bool(const QUrl&)> current;
    return current;
}

// What the user would type or paste to reach it: a path for a local file.
QString shownPlace(const QUrl& url) { return url.isLocalFile() ? url.toLocalFile() : url.toString(); }

void tell(const QString& what, const QString& why, Presenter& presenter) {
    mkLog(QStringLiteral("%1 could not be opened: %2").arg(what, why));
    Alert alert;
    alert.messageText = QStringLiteral("%1 could not be opened").arg(what);
    alert.informativeText = why;
    presenter.runModal(alert);
}

// Where it is, why it did not open, and what the user can do.
QString notOpened(const QUrl& url, const QString& reason) {
    return QStringLiteral(
               "%1: %2. Open it from there by hand; installing xdg-utils and a file manager or web browser "
               "usually mends this.")
        .arg(shownPlace(url), reason);
}

// xdg-open's documented exit statuses.
QString openerFailure(int status) {
    switch (status) {
        case 3:
            return QStringLiteral("no application on this desktop opens it");
        case 4:
            return QStringLiteral("the application that opens it failed");
        default:
            return QStringLiteral("%1 ended with status %2").arg(kOpener).arg(status);
    }
}

// The opener, ready to start once its caller listens to it; nullptr when
// there is none on PATH.
QProcess* makeOpener(const QUrl& url) {
    const QString program = QStandardPaths::findExecutable(kOpener);
    if (program.isEmpty()) return nullptr;
    // Not parented: an opener that stays with the application it started
    // (a browser run in the foreground) is left running when Morrowkeep quits.
    auto* process = new QProcess;
    process->setProgram(program);
    process->setArguments({shownPlace(url)});
    // Its complaints would land in the transaction log line by line; the
    // exit status says enough.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    return process;
}
}  // namespace

bool openUrl(const QUrl& url) {
    if (opener()) return opener()(url);
    QProcess* process = makeOpener(url);
    if (!process) return false;
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) process->deleteLater();
    });
    process->start();
    return true;
}

void setUrlOpener(std::function<bool(const QUrl&)> fn) { opener() = std::move(fn); }

bool openUrlOrTell(const QUrl& url, const QString& what, Presenter& presenter) {
    if (url.isLocalFile() && !QFileInfo::exists(url.toLocalFile())) {
        tell(what,
             QStringLiteral("%1 is not there (a disk that is not connected, or a folder moved or removed).")
                 .arg(shownPlace(url)),
             presenter);
        return false;
    }
    if (opener()) {
        if (opener()(url)) return true;
        tell(what, notOpened(url, QStringLiteral("no application on this desktop opens it")), presenter);
        return false;
    }
    QProcess* process = makeOpener(url);
    if (!process) {
        tell(what,
             notOpened(url, QStringLiteral("there is no %1 on this desktop to open it with").arg(kOpener)),
             presenter);
        return false;
    }
    Presenter* shown = &presenter;
    QObject::connect(process, &QProcess::finished, qApp,
                     [process, url, what, shown](int status, QProcess::ExitStatus how) {
                         process->deleteLater();
                         if (how == QProcess::NormalExit && status == 0) return;
                         const QString reason = how == QProcess::NormalExit
                                                    ? openerFailure(status)
                                                    : QStringLiteral("%1 crashed").arg(kOpener);
                         tell(what, notOpened(url, reason), *shown);
                     });
    QObject::connect(
        process, &QProcess::errorOccurred, qApp, [process, url, what, shown](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart) return;
            process->deleteLater();
            tell(what, notOpened(url, QStringLiteral("%1 could not be started").arg(kOpener)), *shown);
        });
    process->start();
    return true;
}

}  // namespace mk
