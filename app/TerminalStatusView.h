#pragma once
#include "engine/BackupController.h"
#include "platform/CommandOutput.h"

namespace mk {

// The backup run on a terminal, by the rules of command_output: one line per
// folder (new messages stored, already there) and at the end the run's
// summary on standard output; the status texts and the folder in hand on the
// progress line; the causes of a run that did not complete as errors.
class TerminalStatusView : public BackupStatusView {
  public:
    void setBackupCommandTitle(const QString&) override {}
    void setBackupCommandEnabled(bool) override {}
    QString statusTitle() const override { return title_; }
    void setStatusTitle(const QString& title) override;
    void setStatusOn(bool) override {}
    void showRunProgress(const RunProgress& progress) override;
    // On the progress line: the folder goes on once the note is over.
    void showNotice(const QString& text) override;

    // The run has ended: the last folder's line, the summary, then the causes.
    void showSummary(const RunTotals& totals, bool succeeded);

  private:
    void settleFolder();

    QString title_;
    std::optional<RunProgress> folder_;  // the folder in hand, not yet given its line
    command_output::ProgressLine progress_;
};

}  // namespace mk
