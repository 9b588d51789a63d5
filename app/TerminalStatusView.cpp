#include "app/TerminalStatusView.h"

#include "engine/StatusTexts.h"

namespace mk {

namespace out = command_output;

void TerminalStatusView::setStatusTitle(const QString& title) {
    if (title == title_) return;
    title_ = title;
    // The folder lines say more than "Processing ..."; the outcome is in the summary.
    if (title.startsWith(QLatin1String("Processing "))) return;
    progress_.show(title);
}

void TerminalStatusView::showRunProgress(const RunProgress& p) {
    if (folder_ && (folder_->account != p.account || folder_->folderIndex != p.folderIndex)) settleFolder();
    folder_ = p;
    if (p.folderDone()) {
        settleFolder();
        return;
    }
    progress_.show(QStringLiteral("%1 %2").arg(p.account, run_report::progressText(p)));
}

void TerminalStatusView::showNotice(const QString& text) { progress_.show(text); }

void TerminalStatusView::settleFolder() {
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
