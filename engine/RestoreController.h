#pragma once
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <memory>
#include <optional>

#include "engine/FolderMetadata.h"
#include "engine/RunStatus.h"
#include "mail/ImapSession.h"
#include "platform/RunLock.h"

class QDirIterator;

namespace mk {

class MessageIndex;
class Notifier;
class Presenter;
class SnapshotTree;

// The restore's texts. Users see them in the window, the terminal and
// notifications, so they stay exactly as they are.
namespace restore_texts {
inline const QString Starting = QStringLiteral("starting restore...");
inline const QString Finished = QStringLiteral("Finished restore...");
inline const QString Started = QStringLiteral("Restore started");
inline const QString Completed = QStringLiteral("Restore completed");
inline const QString Resume = QStringLiteral("Resume restore");
inline const QString Interrupted = QStringLiteral("Restore interrupted");
inline const QString InterruptedStatus =
    QStringLiteral("Restore Account Task \nInterrupted Restore operation");
inline const QString NoBackup = QStringLiteral("There is no any backup available for restore into account");
}  // namespace restore_texts

struct RestoreCounts {
    qint64 total = 0;  // message files of the snapshot; known once the snapshot was walked
    qint64 uploaded = 0;
    qint64 alreadyThere = 0;
    qint64 failed = 0;
    qint64 damaged = 0;  // of the failed: files whose bytes are not the message they should hold
    qint64 done() const { return uploaded + alreadyThere + failed; }
    // "3 uploaded, 2 already there, 0 failed"; "..., 1 failed (1 damaged)"
    QString summary() const;
    // "120 of 600 messages (118 uploaded, 2 already there, 0 failed)"
    QString progress() const;
};

struct RestoreOutcome {
    enum class Kind {
        Completed,    // every message of the snapshot is in the account
        Failed,       // something could not be restored; the causes are in the log
        Interrupted,  // stopped before the end (quit, quota, throttling, connection): a resume continues
        Cancelled,    // the user stopped it; a resume continues
    };
    Kind kind = Kind::Failed;
    RestoreCounts counts;
    QString cause;        // the first failure, or why the run stopped; empty when completed
    QStringList damaged;  // the damaged files, not uploaded (relative to the backup folder)
    bool resumed = false;
    bool succeeded() const { return kind == Kind::Completed; }
};

// The restore that "Interrupted" refers to.
struct InterruptedRestore {
    QString address;
    QString backupFolder;    // the backup folder whose snapshot was being restored
    QString snapshotFolder;  // <backup folder>/SnapShot/<address>
    // What the "Resume from:" pop-up says of it; unknown (invalid, -1) for a
    // record written before these were kept.
    QDateTime snapshotDate = {};  // the newest file of the snapshot
    QDateTime stoppedAt = {};     // invalid: cut off with its process, when is not known
    qint64 done = -1;             // messages dealt with
    qint64 total = -1;            // messages of the snapshot
    // "alice@example.com — snapshot 01/12/2026 10:00 — stopped 02/12/2026 14:03, 120 of 600"
    QString description() const;
};

// Puts an account's snapshot (<backup folder>/SnapShot/<address>) back into
// the account: walks the snapshot once, takes each file's place from its
// index record (or, without one, from the metadata file of its snapshot
// folder, or from the folder its path names), lists each
// target folder once, and uploads each file with its flags and internal date,
// a few at a time, each file read when its upload starts. Every upload is
// recorded in the index until the restore completes, so a restore begun
// again skips exactly the files already uploaded; of the others, a file is
// taken as already there when the folder holds a message with its Message-ID
// (or, without one, its size and date) that no other file was matched to. A
// file whose bytes differ from its record's digest, or that is no message,
// is not uploaded; identical files are uploaded once. One instance serves the
// utility window, the preferences' utility pane and the command line; it
// observes "RestoreBeforeQuit" itself. Main thread only.
class RestoreController : public QObject {
    Q_OBJECT
  public:
    RestoreController(Presenter& presenter, Notifier& notifier, QObject* parent = nullptr);
    ~RestoreController() override;

    // Restores the snapshot of `address` from the current backup folder.
    // True when the run began; `finished` follows. False when it could not
    // begin: a restore is already running (nothing is emitted), or a
    // precondition failed (no backup folder or snapshot: the alert is shown,
    // then status and finished tell the failure).
    bool start(const QString& address, const QString& password);
    // Continues the interrupted restore (same account, backup folder and
    // snapshot). The password is the one given, else the secret store's.
    // Returns and emits as start().
    bool resume(const std::optional<QString>& password = std::nullopt);
    // "RestoreBeforeQuit": stops a running restore. Once an upload has
    // completed, the restore is recorded as interrupted for a later resume.
    void interrupt();
    // The user stops the restore: it ends cancelled, recorded for a resume
    // as interrupt() records it.
    void cancel();
    // Asks first (Yes / No), then cancels; false when the answer was No or
    // the run ended while the question was open.
    bool askToCancel();

    bool isRunning() const { return state_ != State::Idle; }
    QString address() const { return target_.address; }
    const RestoreCounts& counts() const { return counts_; }

    // The process's restore engine: the first one made, while it lives. The
    // utility views bind to it, so every view drives and shows the same run.
    static RestoreController* processInstance();

    // The recorded interrupted restore, when "Interrupted" is set and says which.
    static std::optional<InterruptedRestore> interruptedRestore();
    // A "RestoreRunning" left set by a process that ended without ending its
    // restore (killed, a power cut) is recorded as quitting records an
    // interruption, so the restore can be resumed, and cleared. Called at
    // start, before a restore of this process begins; a restore that another
    // process is running (it holds the restore lock) is left alone.
    void settleCutOffRestore();

    // The message index to read (the app's own by default).
    void setIndexPath(const QString& path) { indexPath_ = path; }
    // Uploads in flight at once (3 by default, one per connection).
    void setUploadsInFlight(int count) { maxInFlight_ = std::max(1, count); }

  signals:
    // Each step (kind Restore), the same as the process's RunStatusChannel
    // gets: Started, the status line ("starting restore...", "Finished
    // restore...", or the failure or interruption with its cause), and the
    // counts as they move (runDone of runTotal; folderDone of the
    // folderTotal files of folder).
    void status(const mk::RunStatus& status);
    void finished(const RestoreOutcome& outcome);

  private:
    enum class State { Idle, Planning, Restoring };
    struct Entry {
        QString path;       // relative to the backup folder
        QString messageId;  // as recorded or read from the file; empty when it has none
        int flags = 0;
        QDateTime internalDate;  // invalid: the file's Date header is taken at upload
        qint64 size = 0;
        QStringList keywords = {};
    };
    struct Unrecorded {
        QString path;
        QString directory;
        qint64 size = 0;
    };
    struct FolderWork {
        QString folder;
        QList<Entry> entries;
    };

    bool begin(const InterruptedRestore& target, const QString& password, bool resumed);
    bool refuse(const QString& cause, bool alert);
    void planSome();
    void planFile(const QString& absolutePath, qint64 size);
    void stopBeforeFirstUpload(RestoreOutcome::Kind kind, const QString& cause);
    void planningDone();
    void addToFolder(const QString& folder, Entry entry);
    QString folderNamedBy(const QString& directory);
    const FolderMetadata* metadataOf(const QString& directory);
    void forgetFolderState();
    void nextFolder();
    void listed(const mail::ImapError& error, const mail::MessageListing& listing);
    // A file read for its upload.
    struct Prepared {
        QByteArray bytes;
        QString digest;
        QDateTime date;  // the internal date it is uploaded with
        QString key;     // what the folder's listing knows it by
    };
    void skipRecordedUploads(const QString& folder, const QList<Entry>& entries);
    void matchPresent(const QList<Entry>& entries);
    bool takePresent(const QString& messageId, qint64 size, const QDateTime& date, bool sameSize);
    std::optional<Prepared> prepare(const Entry& entry);
    void pump();
    void startUpload(const Entry& entry, Prepared prepared);
    void uploaded(const Entry& entry, const Prepared& upload, const mail::ImapError& error,
                  const mail::AppendResult& result);
    void messageFailed(const Entry& entry, const QString& cause);
    void fileDamaged(const Entry& entry, const QString& why);
    void end(RestoreOutcome::Kind kind, const QString& cause);
    void recordInterrupted();
    void markRunning(bool running);
    void clearInterruptedIfOurs();
    void publish(RunPhase phase, const QString& line = QString());
    void notify(const QString& text);
    void reportProgress();

    Presenter& presenter_;
    Notifier& notifier_;
    QString indexPath_;
    int maxInFlight_ = 3;

    State state_ = State::Idle;
    quint64 runId_ = 0;
    std::optional<RunLock> lock_;  // held from the start of a run to its end
    InterruptedRestore target_;
    bool resumed_ = false;
    bool uploadStarted_ = false;  // "Restore started" was posted
    bool uploadDone_ = false;     // an upload completed: quitting now leaves something to resume
    RestoreCounts counts_;
    QDateTime snapshotDate_;        // the newest file walked
    QElapsedTimer sinceCountKept_;  // the running record last took the count; invalid before it is written
    QString firstFailure_;

    std::unique_ptr<mail::ImapAsyncSession> session_;
    std::unique_ptr<MessageIndex> index_;
    std::unique_ptr<SnapshotTree> tree_;
    std::unique_ptr<QDirIterator> walk_;
    QList<Unrecorded> unrecorded_;
    QHash<QString, QString> directoryFolders_;  // snapshot directory -> server folder, from records
    // Snapshot directory -> what its metadata file says, read once; nothing when it has none to trust.
    QHash<QString, std::optional<FolderMetadata>> directoryMetadata_;

    QList<FolderWork> folders_;
    QHash<QString, qsizetype> folderPositions_;
    qsizetype folderIndex_ = 0;
    qsizetype nextEntry_ = 0;
    int inFlight_ = 0;
    std::shared_ptr<mail::FetchMessagesOperation> listing_;
    // What the folder in hand holds and no file was matched to yet: the
    // sizes of the messages of each Message-ID, and for messages without one
    // their sizes with their arrival times (seconds; -1 unknown).
    QHash<QString, QList<qint64>> presentIds_;
    QHash<qint64, QList<qint64>> presentWithoutId_;
    // Of the folder in hand: files an earlier run recorded as uploaded, files
    // matched to a message the folder holds, the digests of the files dealt
    // with in this run, the keys of the messages being uploaded, and the next
    // file once read, waiting for its turn.
    QSet<QString> recordedUploads_;
    QSet<QString> presentFiles_;
    QSet<QString> handledDigests_;
    QSet<QString> keysInFlight_;
    std::optional<Prepared> head_;
    QStringList damaged_;
};

}  // namespace mk
