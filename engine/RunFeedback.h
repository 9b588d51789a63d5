#pragma once
#include <QString>
#include <QStringList>

namespace mk {

class Presenter;

// What a restore or a snapshot shows while it runs and asks before it stops,
// the same in the window, the notifications and on the terminal.
namespace run_feedback {

// "INBOX: 120 of 600"
QString folderCount(const QString& folder, qint64 done, qint64 total);

// Asks "Are you sure you want to cancel the <what>?" (Yes / No), as the
// backup asks before it is cancelled. True when the answer is Yes.
bool confirmCancel(Presenter& presenter, const QString& what);

// Asks whether to quit while `running` ("a backup", "a restore", ...) goes
// on: quitting stops it. True when the answer is Quit.
bool confirmQuit(Presenter& presenter, const QStringList& running);

}  // namespace run_feedback
}  // namespace mk
