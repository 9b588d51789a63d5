#pragma once
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "engine/Destination.h"
#include "engine/StoreWriter.h"
#include "mail/ImapSession.h"

namespace mk {

// What to copy and where.
struct CopyRequest {
    QString host;  // "host" or "host:port"
    QString address;
    QString password;
    // The server folders to copy, in order. Nothing: the account's folder
    // list is not known, so the folders the server lists are taken.
    std::optional<QStringList> folders;
    std::shared_ptr<Destination> destination;
    QString indexPath;  // the message index file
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
    // The server said the account's IMAP access is switched off.
    bool imapNotEnabled = false;
    bool complete() const { return !cancelled && failed == 0 && failures.isEmpty(); }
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

  signals:
    // The folders the job will copy (told once, before the first listing).
    void foldersKnown(const QStringList& folders);
    // A folder was listed; its messages are next.
    void folderListed(qsizetype folderIndex, const QString& folder, qint64 messages);
    void progress(const CopyProgress& progress);
    // Something was not copied; the job goes on where it can.
    void failure(const QString& cause);
    void finished(const CopyResult& result);

  private:
    struct Listing {
        std::shared_ptr<mail::FetchMessagesOperation> op;
        bool done = false;
        mail::ImapError error;
        mail::MessageListing result;
    };
    // What is known of one planned name: the listed size of its recorded
    // file, of a copy planned earlier in this run, and of recorded files that
    // carry the name with a digest added.
    // Gmail's own message id tells two messages apart for sure; elsewhere
    // the listed size has to do.
    struct Copy {
        qint64 size = -1;  // -1: none
        quint64 gmailId = 0;
        bool sameMessage(const mail::ImapMessage& m) const {
            if (size < 0) return false;
            return gmailId && m.gmailMessageId ? gmailId == m.gmailMessageId : size == qint64(m.size);
        }
    };
    struct Slot {
        Copy recorded;
        Copy planned;
        QList<QPair<Copy, QString>> alternatives;  // (copy, file name); rare
    };

    void fetchServerFolders();
    void beginCopy();
    bool loadStoredFiles(const MessageIndex& index, QString* error);
    void nextFolder();
    void startListing(qsizetype position);
    void takeListing(qsizetype position);
    void listed(const mail::ImapError& error, mail::MessageListing listing);
    void plan();
    void received(quint32 uid, const QByteArray& bytes, bool missing);
    void downloadsDone(const mail::ImapError& error);
    void stored(const QList<StoreOutcome>& outcomes, const QString& indexError);
    void folderMaybeDone();
    void reportProgress();
    void noteFailure(const QString& cause);
    void fail(const QString& cause);
    void finish();
    const QSet<QString>& namesIn(const QString& directory);
    FolderInfo recordFor(const mail::ImapMessage& message, const Placement& placement) const;

    CopyRequest request_;
    std::unique_ptr<mail::ImapAsyncSession> session_;
    std::unique_ptr<StoreWriter> writer_;
    std::shared_ptr<mail::FetchFoldersOperation> foldersOp_;
    CopyResult result_;
    bool running_ = false;

    QStringList folders_;
    qsizetype folderIndex_ = 0;
    static constexpr qsizetype kListingsAhead = 2;  // with the downloads, one per connection
    QMap<qsizetype, Listing> listings_;
    bool waitingForListing_ = false;

    // The folder in hand.
    QList<mail::ImapMessage> messages_;
    quint32 uidValidity_ = 0;
    QList<qsizetype> downloadOrder_;  // indexes into messages_, in request order
    qsizetype nextDownload_ = 0;
    std::shared_ptr<mail::FetchContentsOperation> contentOp_;
    bool downloading_ = false;
    qint64 pendingWrites_ = 0;
    qint64 done_ = 0;
    qint64 bytes_ = 0;

    QHash<QString, Slot> slots_;                    // by relative path of the planned name
    QHash<QString, QSet<QString>> directoryNames_;  // read once per run; the job is the only writer
};

}  // namespace mk
