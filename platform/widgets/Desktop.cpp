#include "platform/widgets/Desktop.h"

#include <QDesktopServices>
#include <QFileInfo>

#include "platform/Log.h"
#include "platform/Presenter.h"

namespace mk {

namespace {
std::function<bool(const QUrl&)>& opener() {
    static std::function<bool(const QUrl&)> current;
    return current;
}
}  // namespace

bool openUrl(const QUrl& url) {
    if (opener()) return opener()(url);
    return QDesktopServices::openUrl(url);
}

void setUrlOpener(std::function<bool(const QUrl&)> fn) { opener() = std::move(fn); }

bool openUrlOrTell(const QUrl& url, const QString& what, Presenter& presenter) {
    const QString shown = url.isLocalFile() ? url.toLocalFile() : url.toString();
    QString why;
    if (url.isLocalFile() && !QFileInfo::exists(url.toLocalFile()))
        why = QStringLiteral("%1 is not there (a disk that is not connected, or a folder moved or removed).")
                  .arg(shown);
    else if (!openUrl(url))
        why = QStringLiteral(
                  "No application on this desktop opens %1. Installing xdg-utils and a file manager or web "
                  "browser usually mends this.")
                  .arg(shown);
    if (why.isEmpty()) return true;
    mkLog(QStringLiteral("%1 could not be opened: %2").arg(what, why));
    Alert alert;
    alert.messageText = QStringLiteral("%1 could not be opened").arg(what);
    alert.informativeText = why;
    presenter.runModal(alert);
    return false;
}

}  // namespace mk
