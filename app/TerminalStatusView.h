#pragma once
#include <QElapsedTimer>

#include "engine/BackupController.h"

namespace mk {

// The backup run's status on a terminal: status texts as lines, and on an
// interactive terminal a progress line (messages done of total) redrawn in place.
class TerminalStatusView : public BackupStatusView {
  public:
    TerminalStatusView();
    void setBackupCommandTitle(const QString&) override {}
    void setBackupCommandEnabled(bool) override {}
    QString statusTitle() const override { return title_; }
    void setStatusTitle(const QString& title) override;
    void setStatusOn(bool) override {}
    void showProgress(qint64 done, qint64 total, const QString& folder) override;

  private:
    void endProgressLine();

    bool interactive_;
    bool progressShown_ = false;
    QString title_;
    QString lastFolder_;
    QElapsedTimer sinceRedraw_;
};

}  // namespace mk
