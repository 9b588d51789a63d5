/*
 * Turns the statuses of a run into terminal output. A folder in progress is kept in folder_ and
 * rewritten on the progress line until it is complete, another folder begins or the run ends; then
 * it gets its lasting line.
 */
#include "app/TerminalStatusView.h"

namespace mk {

namespace out = command_output;

void TerminalStatusView::follow(const RunStatus& s) {
    if (!s.line.isEmpty()) title_ = s.line;
    switch (s.phase) {
        case RunPhase::Progress:
            showProgress(s);
            return;
        // The folder lines say more than the folder's status line.
        case RunPhase::AccountSkipped:
        case RunPhase::Note:
        case RunPhase::Cancelling:
            progress_.show(s.line);
            return;
        case RunPhase::Finished:
        case RunPhase::Failed:
        case RunPhase::Cancelled:
        case RunPhase::Interrupted:
            showSummary(s.totals, s.succeeded());
            return;
        default:
            return;
    }
}

void TerminalStatusView::showProgress(const RunStatus& p) {
    // The account is compared too, since two accounts can have the same folder index. This must
    // precede the assignment below, which overwrites the old folder's counts.
    if (folder_ && (folder_->account != p.account || folder_->folderIndex != p.folderIndex)) settleFolder();
    folder_ = p;
    if (p.folderComplete()) {
        settleFolder();
        return;
    }
    progress_.show(QStringLiteral("%1 %2").arg(p.account, run_report::progressText(p)));
}

void TerminalStatusView::settleFolder() {
    // With no folder in hand this does nothing, so callers need not check.
    if (!folder_) return;
    progress_.settle(run_report::folderLine(*folder_));
    folder_.reset();
}

void TerminalStatusView::showSummary(const RunTotals& totals, bool succeeded) {
    settleFolder();
    for (const QString& line : run_report::summary(totals, succeeded)) out::printLine(line);
    if (succeeded) return;
    for (const QString& cause : run_report::causes(totals)) out::printError(cause);
}

}  // namespace mk
