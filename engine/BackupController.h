#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "engine/CopyJob.h"
#include "engine/IndexRepair.h"
#include "engine/RunReport.h"
#include "platform/Presenter.h"
#include "platform/RunLock.h"

namespace mk {

class Presenter;
class Notifier;

struct BackupAccount {
    QString address;
    QString password;
    bool status = false;
    // The stored accounts' password, asked for at the account's turn (see
    // CopyRequest::lookUpPassword); unset when `password` is the password.
    std::function<QString(QString* error)> lookUpPassword = {};
};

// Who started a run. Nobody may be there to answer a question when the
// schedule, the login start or the command line started it.
enum class BackupTrigger { User, Unattended };

// One backup at a time over every account, one copy job per account into the
// dated backup tree. Tells where the run stands as one typed status (see
// RunStatus), which the tray, the windows, the terminal and the named events
// follow; asks the alerts of a run started by the user, sends the
// notifications, and keeps the last backup's text and state in the settings.
class BackupController : public QObject {
    Q_OBJECT
  public:
    BackupController(Presenter& presenter, Notifier& notifier, QObject* parent = nullptr);
    ~BackupController() override;

    // Starts a run; while one runs, asks the user whether to cancel it.
    void getBackUpNow(BackupTrigger trigger = BackupTrigger::User);
    // Cancels a running run as a confirmed cancel does, without the question
    // and without the pause before its end (the process is ending); `why`
    // goes to the log. Nothing happens when no run is going.
    void cancelNow(const QString& why);

    bool isRunning() const { return state_ != State::Idle; }
    // Why the last run failed (its first cause); empty after a success.
    QString lastFailure() const { return lastFailure_; }
    // The last start found another process backing up the same data.
    bool lastStartFoundBackupRunning() const { return foundBackupRunning_; }
    // The last run was cancelled by the user (it did not fail).
    bool lastRunCancelled() const { return lastRunCancelled_; }
    // What the last run did, once it has ended.
    const RunTotals& lastRun() const { return lastRun_; }
    // The last run stopped at the server's daily limit of an account; the
    // next one continues.
    bool lastRunInterrupted() const { return interrupted_; }
    // Says that another run starts by itself at `when` (after an interruption).
    void announceRetry(const QDateTime& when);

    // Where accounts and their folder lists come from (the stored lists by
    // default). A folder list of nothing means the account has none stored.
    void setAccountsProvider(std::function<QList<BackupAccount>()> provider) {
        accounts_ = std::move(provider);
    }
    // The list as bare folder paths, standing in for the stored one. A list
    // from elsewhere is not the stored list: it is written back nowhere
    // unless setFolderListWriter is called after this.
    void setFolderArrayProvider(std::function<std::optional<QStringList>(const QString&)> provider);
    // The list as it is kept (entries with "title", "Parent", "path"); as
    // above, written back nowhere unless a writer is set after this.
    void setFolderListProvider(std::function<std::optional<QList<FolderEntry>>(const QString&)> provider) {
        folderList_ = std::move(provider);
        writeFolderList_ = nullptr;
    }
    // Where a run writes an account's list back once the server's folders
    // changed (a folder new, gone or back; a list given its paths): the
    // stored list by default. False when it could not be written.
    void setFolderListWriter(std::function<bool(const QString&, const QList<FolderEntry>&)> writer) {
        writeFolderList_ = std::move(writer);
    }
    // The pauses before trying again after a passing fault (CopyRequest's by default).
    void setRetryPauses(QList<std::chrono::milliseconds> pauses) { retryPauses_ = std::move(pauses); }
    // The pause between a confirmed cancel and its finish (ten seconds).
    void setCancelFinishDelay(std::chrono::milliseconds delay) { cancelDelay_ = delay; }

  signals:
    // Each step of a run, the same as the process's RunStatusChannel gets.
    void status(const mk::RunStatus& status);
    // After the run's last step: its bookkeeping, a failed end, or a cancel's finish.
    void runEnded(bool succeeded);

  private:
    enum class State { Idle, Running, Cancelling };

    void start(BackupTrigger trigger);
    std::optional<QString> backupFolder();
    void checkIndex();
    void indexChecked(const index_repair::Repair& repair);
    void stopIndexCheck();
    void nextAccount();
    void startAccount(const BackupAccount& account);
    void foldersReconciled(const FolderReconciliation& reconciliation);
    void folderListed(qsizetype folderIndex, const QString& folder, qint64 messages);
    void progress(const CopyProgress& progress);
    void jobFailure(const QString& cause);
    void jobRetrying(const QString& cause, std::chrono::milliseconds pause);
    void jobFinished(const CopyResult& result);
    void askToCancel();
    void beginCancel(const QString& why);
    void cancelBackup();
    void endOfRunBookkeeping();
    enum class Outcome { Record, Keep };
    void endFailed(const QString& reason, Outcome outcome = Outcome::Record);
    void endInterrupted();
    void returnToStartState(RunPhase end, bool outcomeKept = false);
    void recordOutcome(const QString& text, bool on);
    void tell(const Alert& alert, const QString& reason);
    void publish(RunStatus status);
    void publishEnd(RunPhase phase, bool outcomeKept = false);
    void logLine(const QString& text);
    void announce(const QString& text);
    bool notificationsOn() const;
    void logIfLogging(const QString& text);
    void settleTotals(bool cancelled);

    Presenter& presenter_;
    Notifier& notifier_;
    std::function<QList<BackupAccount>()> accounts_;
    std::function<std::optional<QList<FolderEntry>>(const QString&)> folderList_;
    std::function<bool(const QString&, const QList<FolderEntry>&)> writeFolderList_;
    std::chrono::milliseconds cancelDelay_{10000};
    std::optional<QList<std::chrono::milliseconds>> retryPauses_;

    State state_ = State::Idle;
    BackupTrigger trigger_ = BackupTrigger::User;
    quint64 runId_ = 0;
    std::optional<RunLock> lock_;  // held from the start of a run to its end
    std::unique_ptr<CopyJob> job_;
    // The index is looked at (and, when damaged, rebuilt) off the main
    // thread before the first account; a cancel or the end of the process
    // stops a rebuild early.
    std::thread indexCheck_;
    std::shared_ptr<std::atomic_bool> stopIndexCheck_;

    QString hostName_;
    QString backupFolder_;
    QList<BackupAccount> accountArray_;
    qsizetype accountIndex_ = -1;
    bool lastAccountPassedOver_ = false;
    RunStatus listed_;          // the folder in hand, as listed
    bool folderShown_ = false;  // FolderStarted was said for the folder in hand
    QString lastFailure_;
    bool foundBackupRunning_ = false;
    RunTally tally_;
    RunTotals lastRun_;
    bool lastRunCancelled_ = false;
    bool interrupted_ = false;
};

}  // namespace mk
