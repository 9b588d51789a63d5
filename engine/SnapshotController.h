#pragma once
#include <QChar>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "engine/BackupController.h"
#include "engine/CopyJob.h"
#include "engine/FolderTree.h"

namespace mk {

class Notifier;
class Presenter;
class SnapshotTree;

// What one snapshot copies.
struct SnapshotRequest {
    QString address;
    // The chosen folder as the browser shows its path ("[Gmail]/Sent Mail").
    QString folder;
    // The server folders to copy, in order, each exactly as the server names it.
    QStringList folders;
    // The chosen folder's sub-folders are copied (and the folder itself when
    // it holds messages), rather than the folder alone.
    bool subFolders = false;
    QChar delimiter = QLatin1Char('/');  // the server's, to split folder paths into directories
};

// The snapshot of a node of the account's folder tree: the folder alone, or,
// when it has sub-folders, the folder (if it holds messages) and each of its
// direct sub-folders that does.
SnapshotRequest snapshotRequest(const FolderTree& tree, qsizetype node, const QString& address);
// The same for a folder named by its server path, as the stored folder list
// knows it; a folder the list does not know is copied alone.
SnapshotRequest snapshotRequest(const QString& address, const QString& folder);

// The texts a snapshot shows; exact, as users see them.
namespace snapshot_texts {
QString creating(const QString& folder);        // "Creating snapshot of <last component>..."
QString creatingFolder(const QString& folder);  // "Creating a SnapShot of <folder>..." (sub-folder run)
QString finished(const SnapshotRequest& request);
QString failed(const SnapshotRequest& request, const QString& cause);
QString cancelled(const SnapshotRequest& request);
// ": 3 new messages, 12 already there" (what a run ended with, after its first text)
QString counts(const CopyResult& result);
}  // namespace snapshot_texts

// One snapshot at a time: a copy job of the chosen server folders into the
// snapshot tree of the current backup folder. Asks its questions before the
// job starts, tells its steps as a RunStatus (kind Snapshot), and ends with "Finished snapshot of
// ..." only when every message is in place with its record; anything less
// ends with the failure text and the causes in the transaction log. No
// widgets: the utility window and the command line each show it their way.
class SnapshotController : public QObject {
    Q_OBJECT
  public:
    explicit SnapshotController(Presenter& presenter, QObject* parent = nullptr);
    ~SnapshotController() override;

    // Starts a snapshot. False when none started (the reason was told, or
    // logged for an unattended one, and is lastFailure()).
    bool takeSnapshotOfFolder(const SnapshotRequest& request, BackupTrigger trigger = BackupTrigger::User);

    // Stops a running snapshot between messages, keeping every file already
    // in place with its record (never a part of one); it ends failed, `why`
    // being its cause.
    void cancel(const QString& why);
    // The user stops it: asks first (Yes / No), then it ends cancelled. False
    // when the answer was No or the snapshot ended meanwhile.
    bool askToCancel();
    // Stops it without asking (the application quits); it ends cancelled.
    void cancelNow(const QString& why);
    // Whether the last snapshot was cancelled by the user.
    bool lastRunCancelled() const { return cancelled_; }
    // Whether a snapshot of any controller of the process is running.
    static bool anyRunning();

    bool isRunning() const { return job_ != nullptr; }
    QString statusText() const { return status_; }
    // Why the last snapshot failed or did not start; empty after a success.
    QString lastFailure() const { return lastFailure_; }
    const CopyResult& lastResult() const { return result_; }

    // Where accounts and their passwords come from (the stored list by default).
    void setAccountsProvider(std::function<QList<BackupAccount>()> provider) {
        accounts_ = std::move(provider);
    }
    // Where the end of a run is told when notifications are on; none by default.
    void setNotifier(Notifier* notifier) { notifier_ = notifier; }

  signals:
    // Each step, from Started to its end, the same as the process's RunStatusChannel gets.
    void status(const mk::RunStatus& status);
    void ended(bool succeeded);

  private:
    std::optional<QString> backupFolder();
    bool makeFolderDirectory(const SnapshotTree& tree, const QString& folder);
    void refuse(const Alert& alert, const QString& reason);
    void publish(RunStatus status);
    void jobFailure(const QString& cause);
    void stopJob();
    void jobFinished(const CopyResult& result);

    Presenter& presenter_;
    Notifier* notifier_ = nullptr;
    bool cancelled_ = false;
    std::function<QList<BackupAccount>()> accounts_;
    BackupTrigger trigger_ = BackupTrigger::User;
    SnapshotRequest request_;
    QString backupFolder_;
    std::unique_ptr<CopyJob> job_;
    quint64 runId_ = 0;
    CopyResult result_;
    QString status_;
    QString lastFailure_;
};

}  // namespace mk
