#pragma once
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

namespace mk {

// One indexed message file: where it came from, its flags, and since the
// index tracks files, which file it is and what the server said of it.
struct FolderInfo {
    FolderInfo() = default;
    FolderInfo(QString account_, QString folderName_, QString messageId_, qint64 messageFlag_)
        : account(std::move(account_)),
          folderName(std::move(folderName_)),
          messageId(std::move(messageId_)),
          messageFlag(messageFlag_) {}

    QString account;
    QString folderName;
    QString messageId;
    qint64 messageFlag = 0;

    // The stored file relative to the backup root; empty in records made
    // before files were tracked.
    QString path;
    // The name the message was planned under. Equal to `path` except for a
    // second, different message that wanted the same name.
    QString slot;
    quint32 uid = 0;
    quint32 uidValidity = 0;
    QDateTime internalDate;
    qint64 size = -1;  // as the server listed it; -1 when unknown
    quint64 gmailMessageId = 0;
    QStringList gmailLabels;
    // SHA-256 of the stored file's bytes, hex; empty in records made before
    // digests were kept.
    QString digest;
    // The message's IMAP keywords besides the flag bits ("$label1", "Junk");
    // empty in records made before keywords were kept.
    QStringList keywords;
};

// What the last backup knew of one server folder: every message below
// `uidNext` (under this `uidValidity`) is in the backup tree with its record.
struct FolderState {
    QString folder;
    quint32 uidValidity = 0;
    quint32 uidNext = 0;
    quint64 highestModSeq = 0;  // 0 when the server keeps none
    QDateTime listedWhole;      // when the folder was last listed whole
};

// What one folder of the backup tree looked like when a run last left it in
// step with the index: any file added, removed or renamed in it since moves
// its times on.
struct DirectoryStamp {
    QString directory;      // relative to the backup root
    qint64 modifiedNs = 0;  // mtime, nanoseconds since the epoch
    qint64 changedNs = 0;   // ctime: no one can set it back by hand
};

// A file indexed under a planned name (slot).
struct StoredFile {
    QString path;
    qint64 size = -1;
    quint64 gmailMessageId = 0;
    QString digest;
    QStringList gmailLabels;
};

// A snapshot file that a restore not yet completed has put into an account.
struct RestoredFile {
    QString path;    // relative to the backup folder
    QString folder;  // the server folder it went into
    QString digest;  // of the bytes uploaded (ContentDigest)
    // The server's APPENDUID for it; 0 when the server gave none.
    quint32 uidValidity = 0;
    quint32 uid = 0;
};

// Why an index file could not be used.
enum class IndexProblem {
    None,
    Unusable,  // it cannot be opened or read now (permissions, a lock, a link): it may be fine
    Damaged,   // not SQLite, a database of another shape, or pages that fail their check
    Newer,     // written by a newer version of Morrowkeep
};

// One connection to the index file, for one thread at a time. The backup's
// writer thread holds its own; WAL lets readers go on meanwhile.
class MessageIndex {
  public:
    static constexpr int kSchemaVersion = 6;

    // Opens the index, creating it (0600) when absent and upgrading an older
    // layout in place. A file that is not an index, or one written by a newer
    // version, is left untouched: nothing is returned, `error` says why and
    // `problem` (when given) what kind of trouble it is.
    static std::unique_ptr<MessageIndex> open(const QString& path, QString* error,
                                              IndexProblem* problem = nullptr);

    // Reads every page of the file (SQLite's quick_check): Damaged when any
    // fails, with the first faults in `why`; Unusable when it cannot be read now.
    IndexProblem checkPages(QString* why) const;
    ~MessageIndex();
    MessageIndex(const MessageIndex&) = delete;
    MessageIndex& operator=(const MessageIndex&) = delete;

    // Saves the records in one transaction, all or none. A record for a file
    // already indexed (same account and path) replaces it; a record for a
    // file indexed before paths were kept takes that record over.
    bool addRecords(const QList<FolderInfo>& records, QString* error);

    // Every record with this Message-ID (exact), oldest first.
    QList<FolderInfo> recordsWithMessageId(const QString& messageId) const;

    // The files indexed for an account: path, slot, listed size and Gmail's id.
    using StoredFileVisitor =
        std::function<void(const QString& path, const QString& slot, qint64 size, quint64 gmailMessageId)>;
    bool forEachStoredFile(const QString& account, const StoredFileVisitor& visit, QString* error) const;

    // The files indexed for an account under one planned name: nearly always
    // one, more when different messages wanted the same name.
    QList<StoredFile> filesInSlot(const QString& account, const QString& slot, QString* error) const;

    // An account's file records of one Message-ID, wherever they are filed
    // (a changed time zone files a message under another day's name).
    QList<FolderInfo> recordsOfMessageId(const QString& account, const QString& messageId,
                                         QString* error) const;
    // An account's file records of one UID of a folder (any UIDVALIDITY).
    QList<FolderInfo> recordsOfUid(const QString& account, const QString& folder, quint32 uid,
                                   QString* error) const;

    // Every file record of an account, in path order (the whole record).
    bool forEachRecord(const QString& account, const std::function<void(const FolderInfo&)>& visit,
                       QString* error) const;
    // Sets the Gmail labels of a file's record: a label given to the message later.
    bool setLabels(const QString& account, const QString& path, const QStringList& labels, QString* error);
    // Flags and keywords (and, when given, Gmail labels) the server changed since the last
    // run, for the records of messages stored from `folder` under these UIDs.
    struct FlagChange {
        quint32 uid = 0;
        qint64 flags = 0;
        std::optional<QStringList> gmailLabels;
        QStringList keywords = {};  // the whole set: replaces the stored one
    };
    bool updateFlags(const QString& account, const QString& folder, quint32 uidValidity,
                     const QList<FlagChange>& changes, QString* error);
    // Sets the digest of a file's record (one kept before digests were).
    bool setDigest(const QString& account, const QString& path, const QString& digest, QString* error);

    // The folder states of an account's backup into one backup folder (`root`),
    // by folder path.
    QList<FolderState> folderStates(const QString& account, const QString& root, QString* error) const;
    // Whether the last run of an account's backup into `root` found new
    // messages or changed flags on the server; nothing when no run said so.
    std::optional<bool> lastRunFoundWork(const QString& account, const QString& root) const;
    bool setLastRunFoundWork(const QString& account, const QString& root, bool found, QString* error);
    // Saves folder states in one transaction; an empty list changes nothing.
    bool saveFolderStates(const QString& account, const QString& root, const QList<FolderState>& states,
                          QString* error);

    // The stamps of an account's folders in one backup folder (`root`).
    QList<DirectoryStamp> directoryStamps(const QString& account, const QString& root, QString* error) const;
    // Replaces all of them in one transaction (an empty list keeps none).
    bool replaceDirectoryStamps(const QString& account, const QString& root,
                                const QList<DirectoryStamp>& stamps, QString* error);
    // The paths of an account's files recorded anywhere below `directory`
    // (relative to the backup root), in path order.
    bool forEachFileUnder(const QString& account, const QString& directory,
                          const std::function<void(const QString& path)>& visit, QString* error) const;
    // Removes the records of these files of an account, in one transaction.
    bool removeFileRecords(const QString& account, const QStringList& paths, QString* error);

    int count() const;
    // The records of an account's messages stored from one server folder.
    qint64 recordCount(const QString& account, const QString& folder, QString* error) const;
    QString filePath() const { return path_; }

    // The record of one of an account's files (path relative to the backup root).
    std::optional<FolderInfo> recordOfFile(const QString& account, const QString& path) const;
    // An account's records of a Message-ID that name no file (made before files were tracked).
    QList<FolderInfo> untrackedRecords(const QString& account, const QString& messageId) const;

    // A restore's record of one uploaded file, for the account restored into
    // and the backup folder (`root`) restored from; it replaces an earlier one.
    bool addRestoredFile(const QString& account, const QString& root, const RestoredFile& file,
                         QString* error);
    // The record of one file (path relative to `root`), if a restore made one.
    std::optional<RestoredFile> restoredFile(const QString& account, const QString& root, const QString& path,
                                             QString* error) const;
    // Forgets every record of restores of `root` into the account.
    bool clearRestoredFiles(const QString& account, const QString& root, QString* error);

  private:
    MessageIndex(sqlite3* db, QString path);
    bool exec(const char* sql, QString* error) const;
    QString lastError() const;
    // Sets the "could not be saved" error of the last statement; false.
    bool saveFailed(QString* error) const;
    bool setOfPath(const char* sql, const QString& account, const QString& path, const QString& value,
                   QString* error);

    sqlite3* db_;
    mutable sqlite3_stmt* slotQuery_ = nullptr;       // prepared once: asked once per listed message
    mutable sqlite3_stmt* messageIdQuery_ = nullptr;  // the same
    mutable sqlite3_stmt* uidQuery_ = nullptr;
    // Runs a prepared query of whole records, preparing it on first use.
    QList<FolderInfo> recordsOf(sqlite3_stmt** query, const char* where, const QStringList& texts,
                                qint64 number, QString* error) const;
    QString path_;
    bool hasUntrackedRecords_ = false;  // records from before paths were kept
};

// Unsaved records on top of the shared index, used on the main thread only.
class PendingRecords {
  public:
    void insertFolderInfo(const FolderInfo& info) { pending_.append(info); }
    bool hasChanges() const { return !pending_.isEmpty(); }
    // Every record with this Message-ID, stored ones first, then unsaved ones.
    QList<FolderInfo> fetchFolderInfos(const QString& messageId) const;
    int storedCount() const;

  private:
    friend class SharedIndex;
    std::unique_ptr<MessageIndex> index_;  // null when the store could not be opened
    QList<FolderInfo> pending_;
};

// The process's message index: one SQLite file, Documents/Morrowkeep.sqlite,
// shared by the windows through one set of unsaved records. Opened on first
// use, not at start-up.
class SharedIndex {
  public:
    static SharedIndex& shared();
    // Closes the store so the next shared() starts afresh (tests).
    static void resetSharedInstance();
    ~SharedIndex();

    QString storeFilename() const { return QStringLiteral("Morrowkeep.sqlite"); }
    QString documentsDir() const;
    QString storePath() const { return documentsDir() + QLatin1Char('/') + storeFilename(); }

    PendingRecords* pendingRecords();

    // Saves the unsaved records in one transaction. A failure is logged and
    // they stay unsaved; saved records are never touched.
    bool savePending(PendingRecords* records);

  private:
    SharedIndex() = default;
    void openStore();
    std::unique_ptr<PendingRecords> records_;
};

}  // namespace mk
