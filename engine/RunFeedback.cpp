/*
 * Words a folder's progress and puts the two questions asked before a run stops. Both questions go
 * through the presenter's modal alert and count as agreed when the first button comes back, so the
 * order of the button lists decides what a click means.
 */
#include "engine/RunFeedback.h"

#include "platform/Presenter.h"

namespace mk::run_feedback {

QString folderCount(const QString& folder, qint64 done, qint64 total) {
    return QStringLiteral("%1: %2 of %3").arg(folder).arg(done).arg(total);
}

bool confirmCancel(Presenter& presenter, const QString& what) {
    Alert question;
    question.messageText = QStringLiteral("Cancel the %1?").arg(what);
    question.informativeText = QStringLiteral("Are you sure you want to cancel the %1?").arg(what);
    question.buttons = {QStringLiteral("Yes"), QStringLiteral("No")};
    question.style = AlertStyle::Warning;
    return presenter.runModal(question).response == kAlertFirstButtonReturn;
}

// `running` must hold at least one name: the last one is taken off before the rest are joined.
bool confirmQuit(Presenter& presenter, const QStringList& running) {
    QStringList named = running;
    const QString last = named.takeLast();
    // "a backup", "a restore" and "a snapshot" end up as "A backup, a restore and a snapshot are
    // in progress".
    QString what = named.isEmpty() ? last : named.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
    what[0] = what.at(0).toUpper();
    Alert question;
    question.messageText = QStringLiteral("Quit Morrowkeep?");
    question.informativeText =
        QStringLiteral("%1 %2 in progress; quitting stops it. Are you sure you want to quit?")
            .arg(what, named.isEmpty() ? QStringLiteral("is") : QStringLiteral("are"));
    question.buttons = {QStringLiteral("Quit"), QStringLiteral("Cancel")};
    question.style = AlertStyle::Warning;
    return presenter.runModal(question).response == kAlertFirstButtonReturn;
}

}  // namespace mk::run_feedback
