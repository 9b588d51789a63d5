#pragma once
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace mk {

// What a finished run did, for the terminal's summary and the tray's tooltip.
struct RunTotals {
    int accounts = 0;  // accounts whose copy ran
    qint64 stored = 0;
    qint64 alreadyThere = 0;
    qint64 foldersUnchanged = 0;  // not listed: nothing changed on the server since the last run
    qint64 bytes = 0;
    qint64 milliseconds = 0;
    QString backupFolder;
    QStringList failures;  // every cause, first first
    QStringList notes;     // what the run found worth saying that is no failure (a folder gone)
    bool cancelled = false;
    bool interrupted = false;  // stopped at the server's daily limit; the next run continues
};

enum class RunKind { Backup, Snapshot, Restore };

// The steps of a run, in the order they come.
enum class RunPhase {
    Started,         // past its checks; nothing copied yet
    Connecting,      // an account's turn: its connection opens
    AccountSkipped,  // an account was passed over (its last sign-in check failed)
    FolderListed,    // a folder's messages are listed: folderTotal is known
    FolderStarted,   // the folder's first message is in (again, after a note)
    Progress,        // counts moved on: at a folder's start and end, else a few times a second
    Note,            // a passing note (trying again after a fault, the index rebuilt): `cause`
    Cancelling,      // a confirmed cancel winds the run down
    Finished,        // every account was backed up
    Failed,          // `cause` is the first reason
    Cancelled,
    Interrupted,   // stopped at the server's daily limit; the next run goes on from there
    RetryPlanned,  // after an interruption, another run starts by itself at `when`
};

// One step of a run, as every view of it reads it: the tray, the windows,
// the notifications and the terminal. Filled in as far as the step knows.
struct RunStatus {
    RunKind kind = RunKind::Backup;
    RunPhase phase = RunPhase::Started;
    QString account;
    QString folder;
    qsizetype folderIndex = 0;
    qsizetype folderCount = 0;
    qint64 folderDone = 0;   // messages of the folder handled so far
    qint64 folderTotal = 0;  // messages of the folder
    qint64 folderStored = 0;
    qint64 folderAlreadyThere = 0;
    qint64 folderFailed = 0;
    qint64 runDone = 0;    // messages of the whole run dealt with so far (a restore)
    qint64 runTotal = 0;   // messages of the whole run; 0 when not known ahead (a backup)
    qint64 runStored = 0;  // new messages of the whole run so far
    qint64 runBytes = 0;   // bytes downloaded by the whole run so far
    QString cause;
    // What the run's status line says at this step, as users read it; empty
    // when the step leaves the line as it is.
    QString line;
    QDateTime when;  // Finished: the end; RetryPlanned: the next start
    // Failed, but the last run's recorded outcome stands (another backup was
    // running, there was nothing to back up): the status line is left as it is.
    bool outcomeKept = false;
    RunTotals totals;  // the end phases: what the run did

    bool folderComplete() const { return folderDone >= folderTotal; }
    bool ended() const;
    bool succeeded() const { return phase == RunPhase::Finished; }
};

// The status menu's two items as the runs leave them: the backup command
// (its title and whether it acts) and the status line (its text and check
// mark). The tray shows one; tests read one the same way.
struct StatusMenu {
    QString command;
    bool commandEnabled = true;
    QString line;
    bool lineOn = false;

    StatusMenu();
    void follow(const RunStatus& status);
};

namespace run_status {

// A backup's status line at this step; nothing when the step leaves it.
std::optional<QString> statusLine(const RunStatus& status);
// The desktop notification of a backup's step (when notifications are on).
std::optional<QString> notification(const RunStatus& status);

}  // namespace run_status

// Where the runs of the process publish their status, for the windows that
// do not own a run. Publishing also posts the named events that listeners of
// the settings domain know ("BackupStatusChange", "ToolBarStatusChnage",
// "ToolBarEnableChange", "TranactionLogUpdated"), made from the status here
// and nowhere else.
class RunStatusChannel : public QObject {
    Q_OBJECT
  public:
    static RunStatusChannel& shared();
    void publish(const RunStatus& status);

  signals:
    void changed(const mk::RunStatus& status);
};

}  // namespace mk

Q_DECLARE_METATYPE(mk::RunStatus)
