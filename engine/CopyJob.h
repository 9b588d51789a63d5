#pragma once
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

#include "engine/CopyPlan.h"
#include "engine/Destination.h"
#include "engine/FolderReconcile.h"
#include "engine/StoreWriter.h"
#include "mail/ImapSession.h"
#include "search/IndexFiller.h"

namespace mk {

class TreeStamps;

// What to copy and where.
struct CopyRequest {
    QString host;  // "host" or "host:port"
    QString address;
    QString password;
    // Set when the password is still to be asked for (the secret store): it is
    // asked once the first connection is on its way, so the lookup and the TLS
    // set-up overlap. Returns it, empty when none is stored, with the store's
    // refusal in `error`. Wins over `password`.
    std::function<QString(QString* error)> lookUpPassword;
    // The server folders to copy, in order. Nothing: the account's folder
    // list is not known, so the folders the server lists are taken.
    std::optional<QStringList> folders;
    // The account's stored folder list. When given, the job first asks the
    // server's folders (one LIST) and copies the stored folders still there,
    // in stored order, then those new on the server; a stored folder the
    // server no longer offers is passed over, its files and records kept. It
    // tells the comparison (foldersReconciled) and keeps it in its result.
    // Wins over `folders`.
    std::optional<QList<FolderEntry>> storedList;
    std::shared_ptr<Destination> destination;
    QString indexPath;  // the message index file
    // The search index the stored messages go into as they are recorded
    // (the backup tree's); empty: none.
    QString searchIndexPath;

    // How much of each folder is listed. EveryMessage: all of it, every time
    // (snapshots, verify). Changes: one STATUS per folder first; a folder
    // whose UIDVALIDITY, UIDNEXT and HIGHESTMODSEQ are as the last run left
    // them is not listed, one that grew is listed from the stored UIDNEXT on,
    // and a folder not listed whole for `wholeListingDays` days is listed
    // whole again. Every folder is, when files the index records are gone
    // from the tree (with rememberFolderState: see TreeStamps).
    enum class Listing { EveryMessage, Changes };
    Listing listing = Listing::EveryMessage;
    int wholeListingDays = 7;
    // Keep each folder's state in the index once all of it is stored (for
    // the backup tree only: a snapshot has no later run to spare work for).
    bool rememberFolderState = false;
    // Check each file already in place against its record: size and digest.
    // One that differs is downloaded again into its place, the damaged file
    // kept aside (see StoreWriter); one that cannot be is named in
    // `differences` and told as a failure.
    bool checkFiles = false;
    // The pauses before trying again after a passing fault (a dropped
    // connection, a time-out, a server that says to try later): one try
    // after each. Counted afresh once a message arrives whole.
    QList<std::chrono::milliseconds> retryPauses = {std::chrono::seconds(2), std::chrono::seconds(10),
                                                    std::chrono::seconds(30)};
};

struct CopyProgress {
    QString folder;
    qsizetype folderIndex = 0;
    qsizetype folderCount = 0;
    qint64 done = 0;   // messages of the folder handled so far
    qint64 total = 0;  // messages of the folder
    qint64 bytes = 0;  // bytes downloaded by the job so far
};

struct CopyResult {
    qint64 stored = 0;          // new files
    qint64 alreadyThere = 0;    // files (or copies met earlier in the run) already in place
    qint64 recorded = 0;        // files in place that had no record and got one
    qint64 goneFromServer = 0;  // deleted on the server between listing and download
    qint64 failed = 0;          // messages or folders that could not be copied
    QStringList failures;       // why, one line each
    bool cancelled = false;
    // The server said the account used up its bandwidth or command quota
    // (Gmail's daily limits): what is stored stays, the next run goes on.
    bool interrupted = false;
    QString interruption;       // with `interrupted`: what the server said, in the job's words
    qint64 listed = 0;          // messages listed
    qint64 foldersSkipped = 0;  // folders not listed: unchanged since the last run
    qint64 missingFiles = 0;    // recorded, but the file was gone: stored again
    qint64 checked = 0;         // files whose size and digest were checked
    qint64 retries = 0;         // tries again after passing faults
    QStringList alerts;         // what the server asked to show the user ([ALERT]), in its own words
    // checkFiles: files that differed from their records and were
    // downloaded again, one line each, naming where the damaged copy is kept.
    QStringList repaired;
    QStringList differences;  // files that differ from their records and were not repaired, one line each
    // With a stored folder list: how the server's folders differ from it.
    struct GoneFolder {
        QString folder;
        qint64 records = 0;  // index records of the folder: its files, which stay
    };
    QList<GoneFolder> foldersGone;  // newly gone from the server; passed over, not a failure
    QStringList foldersAdded;       // new on the server, copied from this run on
    QStringList foldersBack;        // marked gone before, on the server again
    bool complete() const { return !cancelled && !interrupted && failed == 0 && failures.isEmpty(); }
};

// Copies every message of an account's folders into a destination: lists
// each folder, plans from the listing which messages are not there yet,
// downloads those in batches, and has the writer store each as one file with
// its index record. Shows nothing, writes no setting, posts no event: it
// reports through its signals. Main thread only.
class CopyJob : public QObject {
    Q_OBJECT
  public:
    explicit CopyJob(CopyRequest request, QObject* parent = nullptr);
    ~CopyJob() override;

    void start();
    // Stops at once; no signal is emitted afterwards.
    void cancel();

    const CopyResult& result() const { return result_; }
    const QString& address() const { return request_.address; }
    // checkFiles: the files checked against their records so far, relative
    // to the destination's root.
    const QSet<QString>& checkedFiles() const { return checkedSlots_; }

  signals:
    // The stored folder list compared with the server's (with a stored list
    // only; told once, before the first listing). The job's result already holds
    // the gone, added and returned folders.
    void foldersReconciled(const FolderReconciliation& reconciliation);
    // A folder was listed; its messages are next.
    void folderListed(qsizetype folderIndex, const QString& folder, qint64 messages);
    void progress(const CopyProgress& progress);
    // Something was not copied; the job goes on where it can.
    void failure(const QString& cause);
    // A passing fault: the job goes on from where it was after `pause`.
    void retrying(const QString& cause, std::chrono::milliseconds pause);
    void finished(const CopyResult& result);

  private:
    enum class Work { Skip, Since, Whole };
    struct FolderTask {
        Work work = Work::Whole;
        quint32 fromUid = 1;
        // With CONDSTORE: the stored HIGHESTMODSEQ, when the folder's changed
        // (flags or labels of the messages below the stored UIDNEXT, `flagsBelow`,
        // to bring into the index: a listing finds only messages not stored yet).
        quint64 flagsSince = 0;
        quint32 flagsBelow = 0;
        mail::FolderStatus status;  // `known` false when there was no STATUS
        QDateTime listedWhole;      // of the stored state
    };
    template <class Result>
    struct Pending {
        std::shared_ptr<mail::ImapResultOperation<Result>> op;
        bool done = false;
        mail::ImapError error;
        Result result;
    };

    void fetchServerFolders();
    void reconcileFolders(const QList<mail::ImapFolder>& folders);
    void fetchFlagChanges(qsizetype position);
    bool applyFlagChanges(qsizetype position, const mail::MessageListing& changes);
    void beginCopy();
    void fetchStatus();
    void decide(const QList<mail::FolderStatus>& statuses);
    void nextFolder(bool again = false);
    void startUids(qsizetype position);
    void startFoldersAhead();
    void takeFolderOrder(const QList<mail::ImapFolder>& server);
    void takeUids();
    void startSlices();
    void listSlice(qsizetype position, qsizetype k, const mail::UidRuns& uids);
    void listFirstSliceAhead(qsizetype position, const mail::UidListing& uids);
    Pending<mail::MessageListing>* sliceListing(qsizetype position, qsizetype k);
    void takeSlice();
    bool listingFailed(const mail::ImapError& error);
    bool retryLater(const mail::ImapError& error, const QString& cause);
    void keepAlert(const mail::ImapError& error);
    void dropWorkInFlight();
    void plan();
    // A message planned in this run, until the writer has it in the index.
    struct PlannedCopy {
        QString messageId;  // the key into planned_; empty for none
        QString folder;
        quint32 uid = 0;
        // A download that replaces a damaged file: its record (path relative
        // to the root) and how it differed.
        std::optional<FolderInfo> repair;
        QString difference;
        FolderFileFacts facts = {};  // what the folder's metadata says of it once stored
    };
    copy_plan::Step stepFor(const mail::ImapMessage& m, const Placement& p, QList<FolderInfo>* stored);
    bool inPlace(const mail::ImapMessage& m, const FolderInfo& record, QString* difference);
    void unplan(const PlannedCopy& copy);
    QString checkFile(const FolderInfo& file);
    void notRepaired(const PlannedCopy& copy, const QString& why);
    void repaired(const PlannedCopy& copy, const StoreOutcome& outcome);
    bool ensureWriter();
    search_filling::Feeder* searchFeeder();
    void push(StoreItem item, const PlannedCopy& planned);
    void received(quint32 uid, const QByteArray& bytes, bool missing);
    void downloadsDone(const mail::ImapError& error);
    void stored(const QList<StoreOutcome>& outcomes, const QString& indexError);
    void folderMaybeDone();
    void reportProgress();
    void noteFailure(const QString& cause);
    enum class Ending { Done, Failed, Interrupted, Cancelled };
    void stop(Ending how, const QString& cause = QString());
    void fail(const QString& cause);
    void interrupt(const QString& cause);
    void finish();
    bool settleTree();
    void noteWhetherWorkWasFound();
    FolderInfo recordFor(const mail::ImapMessage& message, const Placement& placement) const;
    // A file of the folder in hand is in place (path relative to the root):
    // its facts go into the folder's metadata, for a destination that keeps one.
    void describe(const QString& path, const FolderFileFacts& facts);
    bool metadataMaybeSaved();
    void saveMetadataNow();

    CopyRequest request_;
    std::unique_ptr<mail::ImapAsyncSession> session_;
    // Declared before the writer, so it outlives it: the writer hands records to it to the end.
    std::unique_ptr<search_filling::Feeder> searchFeeder_;
    std::unique_ptr<StoreWriter> writer_;
    std::unique_ptr<MessageIndex> lookup_;  // main thread's own connection to the index
    std::unique_ptr<TreeStamps> tree_;      // rememberFolderState: files removed from the tree by hand
    std::shared_ptr<mail::FetchFoldersOperation> foldersOp_;
    std::shared_ptr<mail::FetchFolderStatusOperation> statusOp_;
    CopyResult result_;
    bool running_ = false;
    bool settling_ = false;  // the job has ended; the writer's last outcomes are counted
    QObject outcomes_;       // receives the writer's outcomes on the main thread

    QStringList folders_;
    QList<FolderTask> tasks_;  // one per folder, known once STATUS answered
    QHash<QString, FolderState> storedStates_;
    qsizetype folderIndex_ = 0;

    // Listing in slices: a folder's UIDs first, then their fields a slice at
    // a time, a few slices ahead on the other connections. Nothing of a
    // message outlives its slice but what the index keeps.
    static constexpr qint64 kSlice = 2000;
    static constexpr qsizetype kSlicesAhead = 1;
    // Folders whose UIDs (and first slice) are asked for ahead of the one in
    // hand, each on a connection of its own: the server opens them at once.
    static constexpr qsizetype kFoldersAhead = 2;
    QMap<qsizetype, Pending<mail::UidListing>> uidListings_;                      // by folder position
    QMap<qsizetype, std::shared_ptr<mail::FetchMessagesOperation>> flagChanges_;  // by folder position
    bool waitingForUids_ = false;
    QList<mail::UidRuns> slices_;  // of the folder in hand
    qsizetype sliceIndex_ = 0;
    QMap<qsizetype, Pending<mail::MessageListing>> sliceListings_;  // by slice
    // The first slice of the next folder, listed while this one downloads, so
    // no round trips are waited between folders. By folder position.
    QMap<qsizetype, Pending<mail::MessageListing>> firstSlicesAhead_;
    bool waitingForSlice_ = false;
    quint32 uidValidity_ = 0;
    qint64 folderTotal_ = 0;
    qint64 folderFailures_ = 0;
    bool stateSaving_ = false;
    bool stateSaved_ = false;
    // The folder in hand's metadata, for a destination that keeps one, with its directory.
    std::optional<FolderMetadata> metadata_;
    QString metadataDirectory_;
    bool metadataSaving_ = false;
    bool metadataSaved_ = false;
    int faultsInARow_ = 0;          // passing faults since a message last arrived whole
    bool pausing_ = false;          // waiting to try again
    bool decided_ = false;          // tasks_ are known
    bool fetchingFolders_ = false;  // the server's folder list is asked for

    // The slice in hand.
    QList<mail::ImapMessage> messages_;
    QList<qsizetype> downloadOrder_;       // indexes into messages_, in request order
    QList<PlannedCopy> downloadsPlanned_;  // of each download, in request order
    qsizetype nextDownload_ = 0;
    std::shared_ptr<mail::FetchContentsOperation> contentOp_;
    bool downloading_ = false;
    qint64 pendingWrites_ = 0;
    qint64 done_ = 0;
    qint64 bytes_ = 0;

    // Messages planned in this run whose records are not in the index yet, by
    // Message-ID, and what each item in the writer's hands was planned as, in order.
    QHash<QString, QList<FolderInfo>> planned_;
    QList<PlannedCopy> pushed_;
    QSet<QString> checkedSlots_;  // checkFiles: each file once, though listed in several folders
    // Damaged files whose repair is planned or in the writer's hands, by path.
    QHash<QString, PlannedCopy> repairs_;
};

}  // namespace mk
