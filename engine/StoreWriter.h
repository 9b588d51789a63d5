#pragma once
#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/MessageIndex.h"
#include "engine/Destination.h"

namespace mk {

// One message for the writer: its bytes to store under a planned name, or
// (for a file already in place that has no record) only its record.
// A folder's state goes in (Kind::FolderState) once every message of the
// folder before it is stored and recorded, so the index never claims a
// message that is not in the tree. A recorded file whose bytes no longer
// agree with its record (Kind::Replace) gets the downloaded bytes in its
// place; the damaged file is kept aside under a name no walk of the tree
// takes for a message (see damagedName).
// A folder's metadata (Kind::FolderMetadata) goes in after the folder's
// files, so it never describes a file that is not there.
struct StoreItem {
    enum class Kind { Write, RecordOnly, FolderState, Replace, FolderMetadata };
    Kind kind = Kind::Write;
    QString directory;  // relative to the root
    QString name;       // the planned file name (the record's slot)
    QByteArray bytes;
    FolderInfo
        record;  // path, slot and digest are filled in by the writer (Replace: the file's record, kept)
    FolderState folderState;  // for Kind::FolderState, of `record.account`
    FolderMetadata metadata;  // for Kind::FolderMetadata, kept in `directory`
};

struct StoreOutcome {
    enum class Kind { Stored, AlreadyThere, Recorded, Failed, StateSaved, Replaced, MetadataSaved };
    Kind kind = Kind::Failed;
    QString path;   // relative path of the file the message is in
    QString slot;   // the planned name's relative path
    QString error;  // for Failed, and for MetadataSaved when it could not be
    // Replaced: where the damaged file was kept (relative path), and whether
    // the downloaded bytes differ from the digest the record had.
    QString keptAside;
    bool digestChanged = false;
};

// The name a damaged file is kept aside under: "<name>.damaged", then
// "<name>.damaged-2" and on while those are taken. Never ".eml": later runs
// and restores do not take it for a message.
QString damagedName(const QString& name, int attempt);
// Whether a file name is one damagedName gives.
bool isDamagedName(const QString& name);

// Writes message files and their index records on a thread of its own, so
// fsync and SQLite never hold up the main thread. Items are handled in the
// order they were pushed; the items found waiting together form one group:
// the group's files are all written before any is synced (they share the
// journal's commit), each is renamed into place only once synced, and every
// file of a group is complete under its final name before the group's
// records go into the index in one transaction. A name that is taken by a
// different message gets a short digest of the bytes added, so no message is
// ever dropped for its name.
class StoreWriter {
  public:
    // `deliver` runs on the writer's thread after each group, with the
    // outcomes and, when the index refused the records, why (the writer then
    // stops taking items).
    using Deliver = std::function<void(QList<StoreOutcome> outcomes, QString indexError)>;
    StoreWriter(QString root, std::unique_ptr<MessageIndex> index, Deliver deliver);
    // Stops: items not started are dropped, the group in hand is finished.
    ~StoreWriter();
    // Writes every item pushed so far, then stops taking items: messages that
    // arrived whole before a run ended are kept.
    void finishQueued();
    StoreWriter(const StoreWriter&) = delete;
    StoreWriter& operator=(const StoreWriter&) = delete;

    // Called in main thread. Blocks while more than kMaxQueuedBytes wait, so a
    // disk slower than the network cannot fill the memory.
    void push(StoreItem item);

    // Runs on the writer's thread with each group's records once the index
    // holds them (the search index is filled from here). Set before the first push.
    void onRecorded(std::function<void(const QList<FolderInfo>&)> recorded) {
        recorded_ = std::move(recorded);
    }

    static constexpr qint64 kMaxQueuedBytes = 4 * 1024 * 1024;
    static constexpr int kMaxGroup = 200;

  private:
    void run();
    void writeGroup(std::vector<StoreItem>& group, QList<StoreOutcome>& outcomes, QList<FolderInfo>& records,
                    QList<std::pair<QString, FolderState>>& states);
    void settleTakenName(StoreItem& item, StoreOutcome& outcome);
    void replaceDamaged(StoreItem& item, StoreOutcome& outcome);
    bool ensureDirectory(const QString& absolute, QString* error);

    const QString root_;
    std::unique_ptr<MessageIndex> index_;
    Deliver deliver_;
    std::function<void(const QList<FolderInfo>&)> recorded_;

    std::mutex mutex_;
    std::condition_variable wake_;     // items arrived or stopping
    std::condition_variable drained_;  // queued bytes went down
    std::deque<StoreItem> queue_;
    qint64 queuedBytes_ = 0;
    bool stopping_ = false;
    bool finishing_ = false;          // finishQueued: the queue is written, then the thread ends
    bool failed_ = false;             // the index refused a group: nothing more is taken
    QSet<QString> knownDirectories_;  // writer thread only
    std::thread thread_;
};

}  // namespace mk
