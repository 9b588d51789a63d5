#pragma once
#include <optional>

#include "engine/RunReport.h"
#include "engine/RunStatus.h"
#include "platform/CommandOutput.h"

namespace mk {

// The backup run on a terminal, by the rules of command_output: one line per
// folder (new messages stored, already there) and at the end the run's
// summary on standard output; notes and the folder in hand on the progress
// line; the causes of a run that did not complete as errors.
class TerminalStatusView {
  public:
    void follow(const RunStatus& status);
    // The status line's text as the run left it, for the log.
    QString statusTitle() const { return title_; }

  private:
    void showProgress(const RunStatus& progress);
    void settleFolder();
    // The run has ended: the last folder's line, the summary, then the causes.
    void showSummary(const RunTotals& totals, bool succeeded);

    QString title_;
    std::optional<RunStatus> folder_;  // the folder in hand, not yet given its line
    command_output::ProgressLine progress_;
};

}  // namespace mk
