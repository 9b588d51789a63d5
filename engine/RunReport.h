#pragma once
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <optional>

#include "engine/RunStatus.h"

namespace mk {

struct CopyProgress;
struct CopyResult;

namespace run_report {

// "INBOX: 150 of 1500, 320 new messages"
QString progressText(const RunStatus& p);
// "alice@example.com INBOX: 12 new, 140 already there[, 1 failed]"
QString folderLine(const RunStatus& p);
// "Gone: alice@example.com Work/Old is no longer on the server; its 12 files stay"
QString goneText(const QString& account, const QString& folder, qint64 files);
// "4.2 MB", "812 KB", "93 bytes"
QString sizeText(qint64 bytes);
// "1 min 12 s", "4 s"
QString durationText(qint64 milliseconds);
// The end of a run in one line: "Backup complete: ..." / "Backup failed: ..." /
// "Backup cancelled: ...", then the backup folder and the notes.
QStringList summary(const RunTotals& totals, bool succeeded);
// Why a run did not complete, one line per cause (the first few), or the
// daily limit's text for a run stopped by it; nothing for a cancelled run
// without a cause (whoever cancelled it knows).
QStringList causes(const RunTotals& totals);
// The end of a run in a few words: "Backup complete: 12 new messages (1.2 MB) in 4.0 s",
// "Backup failed: <first cause>", "Backup cancelled".
QString outcomeText(const RunTotals& totals, bool succeeded);

}  // namespace run_report

// Counts a run as its copy jobs report, and says when the progress is worth
// showing again: at a folder's start and end, and otherwise at most a few
// times a second, so a fast run is not slowed down by its own display.
class RunTally {
  public:
    void start(const QString& backupFolder);
    void setBackupFolder(const QString& folder) { totals_.backupFolder = folder; }
    void folderListed(const QString& account, const CopyResult& sofar);
    // Nothing when the progress need not be shown now.
    std::optional<RunStatus> progress(const QString& account, const CopyProgress& p, const CopyResult& sofar);
    void jobFinished(const CopyResult& result);
    void failure(const QString& cause);
    void note(const QString& line);
    QString firstFailure() const { return totals_.failures.value(0); }
    RunTotals finish(bool cancelled);

  private:
    RunTotals totals_;
    QElapsedTimer clock_;
    QElapsedTimer sinceShown_;
    qint64 folderStoredBase_ = 0, folderThereBase_ = 0, folderFailedBase_ = 0;
    qint64 jobBytes_ = 0;  // the job in hand's downloads so far
    QString shownFolder_;
    bool shownFolderDone_ = false;
};

}  // namespace mk
